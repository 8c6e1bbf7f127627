// The stream classes' members called by name: Read and Write by buffer
// kind, zero padding of a long Write, the memory stream's growth limit,
// Seek, Size, Position, CopyFrom, Clear, and loading and saving through
// the sandbox.
#include <cstring>
#include <filesystem>

#include "tests/library/native_class_fixture.h"
#include "textio/stream_classes.h"

namespace {

// Calls the members of the stream classes by name, mostly on one tmemorystream that is made anew
// for each test. Fill puts known bytes into it and rewinds, a test then calls a member through the
// fixture's Call, Get or Set, and Content or Size shows the outcome. Call and Set answer 1 when a
// request is taken and 0 when it is refused; several tests also check that a refusal left the
// stream as it was. The file tests go through the aliases "data" and "ro", and the modes asked of
// the sandbox are collected in native_test::g_modes.
class StreamMethods : public NativeClassTest {
protected:
    void SetUp() override {
        NativeClassTest::SetUp();
        mem = New("tmemorystream");
        ASSERT_NE(mem, nullptr);
    }
    // Makes the memory stream hold exactly these bytes, positioned at 0.
    void Fill(const std::string& bytes) {
        Get(mem, "Clear");
        // A failed ASSERT in a helper leaves only the helper, so the calling test would carry on
        // with a wrongly filled stream.
        ASSERT_EQ(VRQ_AsInt(Get(mem, "Write", {Str(bytes), Int(static_cast<int>(bytes.size()))})),
                  static_cast<int>(bytes.size()));
        Get(mem, "Seek", {Int(0)});
    }
    // Reads the bytes straight from the native object behind the cell, without moving the stream's
    // position. The casts are unchecked, so mem must hold a memory stream.
    std::string Content() {
        auto* m = static_cast<TMemoryStream*>(static_cast<TSafeClassStore*>(VRQ_GetAny(mem)->data)->Object);
        return std::string(static_cast<const char*>(m->Memory()), static_cast<std::size_t>(m->GetSize()));
    }
    i64 Size() { return VRQ_AsInt64(Get(mem, "Size")); }

    TObject* mem = nullptr;
};

// Numbers take fixed counts, and text takes no more than it can hold: two UTF-16 units accept 4
// bytes but not 5. The stream holds 8 bytes, enough for the largest count, so a refusal comes from
// the buffer and not from a lack of data.
TEST_F(StreamMethods, ReadAcceptsCountsByBufferKind) {
    const struct {
        const char* what;
        TObject* buffer;
        int count;
        int handled;
        int got;
    } cases[] = {
        {"int 4", Int(-1), 4, 1, 4},
        {"int 5", Int(0), 5, 0, 0},
        {"int 0", Int(0), 0, 0, 0},
        {"double 8", Real(0), 8, 1, 8},
        {"double 4", Real(0), 4, 1, 4},
        {"double 6", Real(0), 6, 0, 0},
        {"string within", Str("xxxx"), 3, 1, 3},
        {"string beyond", Str("xx"), 3, 0, 0},
        {"binary", Cell(), 2, 1, 2},
        {"wide", Wide(u"ab"), 4, 1, 4},
        {"wide beyond", Wide(u"ab"), 5, 0, 0},
        {"int64", Int64(0), 4, 0, 0},
        {"negative", Str("xxxx"), -1, 0, 0},
    };
    // Index 8 is the "binary" row; a row added above it shifts the index.
    SetBinary(&L, cases[8].buffer, "zz");
    for (const auto& c : cases) {
        Fill("12345678");
        TObject* r = Cell();
        EXPECT_EQ(Call(mem, "Read", {c.buffer, Int(c.count)}, r), c.handled) << c.what;
        if (c.handled) {
            EXPECT_EQ(VRQ_AsInt(r), c.got) << c.what;
        } else {
            EXPECT_EQ(r->tag, VT_NIL) << c.what;
            EXPECT_EQ(VRQ_AsInt64(Get(mem, "Position")), 0) << c.what << ": nothing read";
        }
        // Gives the next row a stream of its own, so that nothing carries over from this one.
        VRQ_FreeObjectContent(&L, mem);
        mem = New("tmemorystream");
    }
}

TEST_F(StreamMethods, ReadFillsTheBufferInPlace) {
    // The explicit length keeps the NUL bytes, which would otherwise end the string after two
    // bytes.
    Fill(std::string("\x34\x12\0\0\0\0\xF0\x3F", 8));
    TObject* i = Int(-1);
    Get(mem, "Read", {i, Int(2)});
    // The bytes 34 12 are little-endian. Had the old upper bytes of -1 stayed, the result would be
    // 0xFFFF1234.
    EXPECT_EQ(VRQ_AsInt(i), 0x1234) << "the upper bytes become 0";
    Get(mem, "Seek", {Int(0)});
    TObject* d = Real(0);
    Get(mem, "Read", {d, Int(8)});
    EXPECT_EQ(std::memcmp(&d->value, "\x34\x12\0\0\0\0\xF0\x3F", 8), 0);

    const float f = 2.5f;
    // A count of 4 into a double reads a 32-bit float and widens it. 2.5 is exact in both types,
    // so plain equality holds.
    Fill(std::string(reinterpret_cast<const char*>(&f), 4));
    TObject* d4 = Real(0);
    Get(mem, "Read", {d4, Int(4)});
    EXPECT_EQ(VRQ_AsDouble(d4), 2.5);

    Fill("abcdef");
    TObject* s = Str("wxyz");
    Get(mem, "Read", {s, Int(2)});
    EXPECT_EQ(TextOf(s), "abyz") << "the text keeps its length";
}

// Integers go out low byte first, so two bytes of 0x41424344 are 44 43, "DC". A double written
// with count 4 is narrowed to a float, where 1.0 is 00 00 80 3F. Text may be asked for beyond its
// length, which Read refuses, and the rest is zeros.
TEST_F(StreamMethods, WriteByKindAndPadsAShortTextWithZeros) {
    const struct {
        const char* what;
        TObject* buffer;
        int count;
        int handled;
        std::string bytes;
    } cases[] = {
        {"int 2", Int(0x41424344), 2, 1, "DC"},
        {"int 5", Int(1), 5, 0, ""},
        {"double 4", Real(1.0), 4, 1, std::string("\0\0\x80\x3F", 4)},
        {"double 8", Real(1.0), 8, 1, std::string("\0\0\0\0\0\0\xF0\x3F", 8)},
        {"double 2", Real(1.0), 2, 0, ""},
        {"text part", Str("abc"), 2, 1, "ab"},
        {"text padded", Str("abc"), 5, 1, std::string("abc\0\0", 5)},
        {"empty padded", Str(""), 3, 1, std::string(3, '\0')},
        {"wide", Wide(u"A"), 2, 1, std::string("A\0", 2)},
        {"negative", Str("abc"), -2, 0, ""},
        {"table", Cell(), 1, 0, ""},
    };
    // Index 10 is the "table" row, which must stay in step with the list above.
    SetNewTable(&L, cases[10].buffer);
    for (const auto& c : cases) {
        // A fresh stream for each row lets Content show this row's bytes alone, and nothing at all
        // after a refusal.
        VRQ_FreeObjectContent(&L, mem);
        mem = New("tmemorystream");
        TObject* r = Cell();
        EXPECT_EQ(Call(mem, "Write", {c.buffer, Int(c.count)}, r), c.handled) << c.what;
        EXPECT_EQ(Content(), c.bytes) << c.what;
        if (c.handled) {
            EXPECT_EQ(VRQ_AsInt(r), static_cast<int>(c.bytes.size())) << c.what;
        }
    }
}

TEST_F(StreamMethods, LongPaddingIsWrittenWhole) {
    // 12305 bytes, not a multiple of 4096, so padding that dropped a short last piece would show.
    const int count = 3 * 4096 + 17;
    EXPECT_EQ(VRQ_AsInt(Get(mem, "Write", {Str("ab"), Int(count)})), count);
    const std::string c = Content();
    ASSERT_EQ(c.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(c.substr(0, 2), "ab");
    EXPECT_EQ(c.find_first_not_of('\0', 2), std::string::npos);
}

TEST_F(StreamMethods, MemoryStreamDoesNotGrowBeyondTheMaximumStringLength) {
    // 150,000,000 bytes is the built-in maximum; nothing of that size is
    // allocated when the request is refused.
    const int beyond = 150000001;
    TObject* r = Cell();
    EXPECT_EQ(Call(mem, "Write", {Str(""), Int(beyond)}, r), 0);
    EXPECT_EQ(Size(), 0);
    EXPECT_EQ(Set(mem, "Size", Int64(beyond)), 0);
    EXPECT_EQ(Size(), 0);
    Fill("abc");
    Get(mem, "Seek", {Int(0), Int(2)});
    // The position is 3 after the seek to the end, and 3 + 149999998 is 150000001, one above the
    // maximum, although the count alone would fit.
    EXPECT_EQ(Call(mem, "Write", {Str(""), Int(150000000 - 2)}, r), 0) << "position plus count counts";
    EXPECT_EQ(Set(mem, "Size", Int64(10)), 1);
    EXPECT_EQ(Size(), 10);
}

TEST_F(StreamMethods, SeekPositionSizeAndClear) {
    Fill("0123456789");
    EXPECT_EQ(VRQ_AsInt64(Get(mem, "Seek", {Int(4)})), 4) << "one argument seeks from the start";
    // Origin 1 counts from the current position, 4 + 2 = 6, and origin 2 from the end, 10 - 1 = 9.
    EXPECT_EQ(VRQ_AsInt64(Get(mem, "Seek", {Int(2), Int(1)})), 6);
    EXPECT_EQ(VRQ_AsInt64(Get(mem, "Seek", {Int(-1), Int(2)})), 9);
    TObject* r = Cell();
    EXPECT_EQ(Call(mem, "Seek", {Int(0), Int(3)}, r), 0) << "unknown origin";
    EXPECT_EQ(Call(mem, "Seek", {}, r), 0);
    EXPECT_EQ(Set(mem, "Position", Int(3)), 1);
    EXPECT_EQ(VRQ_AsInt64(Get(mem, "position")), 3) << "names ignore case";
    // Position takes no index argument, and on the next line Read is a method, so neither can be
    // assigned.
    EXPECT_EQ(Set(mem, "Position", Int(3), {Int(1)}), 0);
    EXPECT_EQ(Set(mem, "Read", Int(3)), 0);
    EXPECT_EQ(Call(mem, "Clear", {Int(1), Int(2)}, r), 1) << "Clear ignores its arguments";
    EXPECT_EQ(Size(), 0);
    EXPECT_EQ(Call(mem, "NoSuchMember", {}, r), 0);
}

TEST_F(StreamMethods, CopyLoadAndSaveBetweenStreams) {
    TObject* other = New("tmemorystream");
    Fill("hello");
    EXPECT_EQ(VRQ_AsInt64(Get(other, "CopyFrom", {mem, Int(0)})), 5) << "a count below 1 copies all";
    // From position 1 the two bytes are "el"; they are added after "hello", so the other stream
    // now holds 7 bytes.
    Get(mem, "Seek", {Int(1)});
    EXPECT_EQ(VRQ_AsInt64(Get(other, "CopyFrom", {mem, Int(2)})), 2);
    TObject* r = Cell();
    EXPECT_EQ(Call(other, "CopyFrom", {Int(1), Int(2)}, r), 0);
    EXPECT_EQ(Call(other, "LoadFromStream", {Int(1)}, r), 0);
    TObject* list = New("tstringlist");
    // A string list is a native object too, but not a stream, so its class must be checked before
    // use.
    EXPECT_EQ(Call(other, "LoadFromStream", {list}, r), 0);
    EXPECT_EQ(Call(other, "LoadFromStream", {mem}, r), 1);
    // Loading replaces the 7 bytes held before, and takes the source whole although its position
    // stood at 3.
    EXPECT_EQ(VRQ_AsInt64(Get(other, "Size")), 5);
    TObject* third = New("tmemorystream");
    EXPECT_EQ(Call(other, "SaveToStream", {third}, r), 1);
    EXPECT_EQ(VRQ_AsInt64(Get(third, "Size")), 5);
}

TEST_F(StreamMethods, FilesGoThroughTheSandbox) {
    Fill("file body");
    TObject* r = Cell();
    EXPECT_EQ(Call(mem, "SaveToFile", {Str("data"), Str("out.bin")}, r), 1);
    EXPECT_EQ(TempDir::Read(dir.File("out.bin")), "file body");
    EXPECT_EQ(Call(mem, "SaveToFile", {Str("ro"), Str("no.bin")}, r), 0) << "read-only alias";
    EXPECT_FALSE(std::filesystem::exists(dir.File("no.bin")));
    TObject* back = New("tmemorystream");
    // Both aliases lead to the same directory, so the file saved through "data" can be loaded
    // through "ro".
    EXPECT_EQ(Call(back, "loadfromfile", {Str("ro"), Wide(u"out.bin")}, r), 1);
    EXPECT_EQ(VRQ_AsInt64(Get(back, "Size")), 9);
    EXPECT_EQ(Call(back, "LoadFromFile", {Str("data"), Str("missing.bin")}, r), 0);
    EXPECT_EQ(Call(back, "LoadFromFile", {Str("data"), Int(1)}, r), 0);
    // Saves ask for mode 1 and loads for mode 0. The refused save to "ro" and the load of the
    // missing file are recorded too, but the call with a number for a name stops before the
    // sandbox.
    EXPECT_EQ(native_test::g_modes, (std::vector<int>{1, 1, 0, 0}));
}

// A UTF-16 name reaches the file it names, whatever GBK holds; a name or
// alias that would change on the way is refused before the sandbox.
TEST_F(StreamMethods, Utf16NamesTakeTheUtf16Route) {
    Fill("body");
    TObject* r = Cell();
    EXPECT_EQ(Call(mem, "SaveToFile", {Str("data"), Wide(u"Espa\u00F1a.bin")}, r), 1);
    // The name on disk is UTF-8. The literal is split because the "a" would otherwise be read as
    // part of the hex escape.
    EXPECT_EQ(TempDir::Read(dir.File("Espa\xC3\xB1" "a.bin")), "body");
    TObject* back = New("tmemorystream");
    EXPECT_EQ(Call(back, "LoadFromFile", {Wide(u"ro"), Wide(u"Espa\u00F1a.bin")}, r), 1);
    EXPECT_EQ(VRQ_AsInt64(Get(back, "Size")), 4);
    // Drops the modes recorded by the two successful calls, so the check at the end sees only the
    // refused ones.
    native_test::g_modes.clear();
    // The same letter that is accepted in a file name above is refused in an alias.
    EXPECT_EQ(Call(mem, "SaveToFile", {Wide(u"d\u00F1"), Str("x.bin")}, r), 0);
    EXPECT_EQ(Call(mem, "SaveToFile", {Str("data"), Wide(std::u16string(u"x") + char16_t(0xDC00))}, r), 0);
    // The length of 3 keeps the embedded NUL, at which a C string would be cut to "x".
    EXPECT_EQ(Call(mem, "SaveToFile", {Str("data"), Wide(std::u16string(u"x\0y", 3))}, r), 0);
    EXPECT_EQ(Call(mem, "SaveToFile", {Str("\xFF"), Wide(u"x.bin")}, r), 0) << "not GBK";
    EXPECT_TRUE(native_test::g_modes.empty()) << "refused before the sandbox";
}

TEST_F(StreamMethods, FileStreamServesTheCommonMembers) {
    dir.Write("f.bin", "abcdef");
    // Mode 2 opens the existing file for both reading and writing, as the calls below need.
    TObject* f = New("tfilestream", {Str("data"), Str("f.bin"), Int(2)});
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(VRQ_AsInt64(Get(f, "Size")), 6);
    TObject* s = Str("..");
    EXPECT_EQ(VRQ_AsInt(Get(f, "Read", {s, Int(2)})), 2);
    EXPECT_EQ(TextOf(s), "ab");
    // Reading moved the position to 2, so this overwrites "cd" and gives "abXYef"; setting the
    // size to 4 then cuts it to "abXY".
    EXPECT_EQ(VRQ_AsInt(Get(f, "Write", {Str("XY"), Int(2)})), 2);
    TObject* r = Cell();
    EXPECT_EQ(Call(f, "Clear", {}, r), 0) << "a memory-stream member";
    EXPECT_EQ(Set(f, "Size", Int(4)), 1);
    // The stream is released before the file is read back, so that its handle is closed and its
    // writes are complete.
    VRQ_FreeObjectContent(&L, f);
    EXPECT_EQ(TempDir::Read(dir.File("f.bin")), "abXY");
}

}  // namespace
