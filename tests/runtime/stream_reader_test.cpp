// The value stream reader: what it accepts, what it ignores, and that every
// malformed input is refused before anything is allocated for it, leaving the
// output nil and the state's memory where it was.
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/lgraph.h"
#include "runtime/lmatrix.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "stream_test_support.h"
#include "value_state_fixture.h"

namespace {

// Besides out, the fixture carries the memory accounting that the refusal and round-trip tests
// rely on: L.memBytes is compared before and after with the interned strings taken out, as these
// stay in the state.
class StreamReaderTest : public ValueStateTest {
protected:
    void TearDown() override {
        VRQ_FreeObjectContent(&L, &out);
        ValueStateTest::TearDown();
    }

    // Decoding must fail, leave out nil and keep nothing but the interned
    // strings it met (they live until the state's collection).
    void ExpectRefused(const Bytes& b) {
        // The strings are subtracted on both sides of the call, so a name interned before the
        // input turned out to be bad does not count as a leak. Callers must have released their
        // own tables first, because L.tables is expected to be empty at the end.
        const int64_t before = L.memBytes - InternedBytes();
        // Created before the decoding, so that Added covers what this call logs.
        LogWatch log;
        EXPECT_EQ(Decode(&L, &out, b), 0);
        EXPECT_EQ(out.tag, VT_NIL);
        EXPECT_EQ(L.memBytes - InternedBytes(), before);
        EXPECT_EQ(L.tables, nullptr);
        EXPECT_NE(log.Added().find("MemToObj Error: invalid buf"), std::string::npos);
    }

    int64_t InternedBytes() {
        int64_t bytes = 0;
        // Walks the chain in each bucket and adds up what vrqLstrBytes gives for the length of
        // each string.
        for (uint32_t i = 0; i < L.strSize; ++i)
            for (TLstr* s = L.strBuckets[i]; s; s = s->next) bytes += static_cast<int64_t>(vrqLstrBytes(s->len));
        return bytes;
    }

    // The state's memory other than its interned strings and their buckets.
    int64_t ValueBytes() {
        // The bucket array is taken out as well. Otherwise its growth while a test interns many
        // names would look like memory held by values.
        return L.memBytes - InternedBytes() - static_cast<int64_t>(L.strSize * sizeof(TLstr*));
    }

    TObject out;
};

TEST_F(StreamReaderTest, ReadsTheFirstValueAndIgnoresTheRest) {
    // 00 is the int32 tag and 2A000000 is 42; the two FF bytes behind it are left unread and are
    // no error.
    ASSERT_EQ(Decode(&L, &out, Hex("00 2A000000 FFFF")), 1);
    EXPECT_EQ(out.tag, VT_INT);
    EXPECT_EQ(+out.value.i, 42);
}

TEST_F(StreamReaderTest, BytesWithoutStreamFormDecodeToNil) {
    for (const char* hex : {"0A", "03", "10", "FF", "07 01020304"}) {
        SCOPED_TRACE(hex);
        // Starting from a number shows that decoding sets nil itself and does not just leave an
        // empty output as it was.
        SetInt(&out, 5);
        ASSERT_EQ(Decode(&L, &out, Hex(hex)), 1);
        EXPECT_EQ(out.tag, VT_NIL);
    }
}

TEST_F(StreamReaderTest, EmptyOrNegativeInputIsRefused) {
    ExpectRefused({});
    SetInt(&out, 5);
    LogWatch log;
    const uint8_t byte = 0;
    // Called directly, as a Bytes value can't carry a negative size. The pointer is valid, so the
    // refusal comes from the length.
    EXPECT_EQ(VRQ_MemToObj(&L, &out, &byte, -1), 0);
    EXPECT_EQ(out.tag, VT_NIL);
    EXPECT_NE(log.Added().find("MemToObj Error: invalid buf"), std::string::npos);
}

TEST_F(StreamReaderTest, MalformedInputIsRefused) {
    // Declared sizes are chosen to trip a check done too narrowly. With N = 0x2AAAAAAB, 6 x N + 4
    // is 2^32 + 6: in 32 bits that looks like 6 bytes, which the 9 after the tag would satisfy.
    // Likewise, two extents of 2^62 have a product far beyond 64 bits.
    const char* cases[] = {
        "00 2A00",                                     // int32 cut short
        "01 00000000",                                 // double cut short
        "02 0A000000 6162636465",                      // string of 10 with 5 bytes
        "02 FFFFFFFF 00",                              // negative length
        "18 01000000 2D4E",                            // UTF-16 without its terminator
        "0B 04000000 010203",                          // binary cut short
        "05 40420F00 00000000000000000000000000000000",  // 1,000,000 pairs in 21 bytes
        "05 ABAAAA2A 00000000 00",                     // 6 x N + 4 wraps to 6 in 32 bits
        "05 02000000 00 01000000 00 07000000 00 01000000 00 08000000",  // duplicate key
        "05 01000000 00 01000000",                     // pair without value
        "11 00000000 00000000",                        // matrix without columns
        "11 01000000 FFFFFFFF 0A",                     // negative rows
        "11 02000000 FFFFFF7F 0A 0A",                  // more cells declared than bytes
        "1B 02000000 01000000 0000000000000000",       // element type 2
        "1B 00000000 00000000",                        // no dimension
        "1B 00000000 41000000",                        // 65 dimensions
        "1B 00000000 01000000 FFFFFFFFFFFFFFFF",       // negative extent
        "1B 01000000 02000000 0000000000000040 0000000000000040",  // product overflows
        "1B 00000000 01000000 0300000000000000 0100000002000000",  // 12 bytes declared, 8 given
        "87 00 05000000",                              // native instance without a table
        "87 05 00000000",                              // native instance without type
        "87 05 01000000 06 04000000 7479706500 00 01000000",  // type that is no string
        "08 00000000",                                 // graph cut short
    };
    for (const char* hex : cases) {
        SCOPED_TRACE(hex);
        ExpectRefused(Hex(hex));
    }
}

TEST_F(StreamReaderTest, EveryTruncationOfAValidStreamIsRefused) {
    // The table mixes string and integer keys with a text, a UTF-16 text, a binary and a nested
    // table with a double, so cuts fall inside each of these encodings.
    TObject v;
    SetNewTable(&L, &v);
    SetText(&L, VRQ_HashSetSZString(&L, v.value.h, "name"), "text");
    SetWide(&L, VRQ_HashSetSZString(&L, v.value.h, "wide"), u"w");
    SetBinary(&L, VRQ_HashSetInt(&L, v.value.h, 3), "bin");
    SetNewTable(&L, VRQ_HashSetInt(&L, v.value.h, 4));
    VRQ_SetReal(&L, VRQ_HashSetInt(&L, VRQ_HashGetInt(v.value.h, 4)->value.h, 0), 0.5);
    const Bytes full = Encode(&L, &v);
    // ExpectRefused requires that the state holds no table, so both the source and the decoded
    // copy have to go before the loop.
    VRQ_FreeObjectContent(&L, &v);

    ASSERT_EQ(Decode(&L, &out, full), 1);
    VRQ_FreeObjectContent(&L, &out);
    // n runs from 0, the empty input, to one byte short of the whole.
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        ExpectRefused(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    }
}

TEST_F(StreamReaderTest, TextKeysOfEveryTextTagIndexTheTable) {
    // A key of tag 2 or 24 is the interned text of its GBK bytes, as a
    // host's lookup by name finds it: "a", "中文" (D6D0 CEC4) and a text
    // with a NUL inside, each written as tag 2, 24 and 6 in turn.
    struct Case {
        // The key as it stands in the stream and the GBK bytes under which it must be found. gbk
        // is a std::string because one of the texts has a NUL in the middle.
        const char* key;
        std::string gbk;
    };
    const Case cases[] = {
        {"02 01000000 6100", "a"},
        {"18 01000000 6100 0000", "a"},
        {"02 04000000 D6D0CEC4 00", "\xD6\xD0\xCE\xC4"},
        {"18 02000000 2D4E 8765 0000", "\xD6\xD0\xCE\xC4"},
        {"02 03000000 610062 00", std::string("a\0b", 3)},
        {"18 00000000 0000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = Hex(c.key);
        // Two pairs: the key under test with 1, and the int32 key 7 with 2. The second shows that
        // the reader continues at the right byte after the key.
        ASSERT_EQ(Decode(&L, &out, Concat({Hex("05 02000000"), key, Hex("00 01000000 00 07000000 00 02000000")})), 1);
        ASSERT_EQ(out.tag, VT_TABLE);
        Hash* t = out.value.h;
        EXPECT_EQ(t->count, 2u);
        ASSERT_EQ(t->strCount, 1u);
        // The tag in the table is the interned one, although the stream had 2 or 24; strIndex
        // holds the string keys alone, hence one entry out of two.
        EXPECT_EQ(t->strIndex[0]->key.tag, VT_LSTR);
        // The lookup is given the length, since one that stops at the first NUL would search for
        // "a" instead of the three bytes.
        EXPECT_EQ(+VRQ_HashGetSZStringEx(&L, t, c.gbk.data(), static_cast<int>(c.gbk.size()))->value.i, 1);
        EXPECT_EQ(+VRQ_HashGetInt(t, 7)->value.i, 2);
        // Must happen before ExpectRefused, which expects no table in the state.
        VRQ_FreeObjectContent(&L, &out);
        // The same text as an interned key as well is one key twice.
        Bytes interned{VT_LSTR, static_cast<uint8_t>(c.gbk.size()), 0, 0, 0};
        interned.insert(interned.end(), c.gbk.begin(), c.gbk.end());
        interned.push_back(0);
        ExpectRefused(Concat({Hex("05 02000000"), key, Hex("00 01000000"), interned, Hex("00 02000000")}));
    }
}

TEST_F(StreamReaderTest, PairWithAKeyThatIsNoTextOrIntegerIsDropped) {
    // A double, nil and a binary as keys; the int32 key 7 stays.
    ASSERT_EQ(Decode(&L, &out, Hex("05 04000000 01 000000000000F03F 00 01000000 0A 00 03000000"
                                   " 0B 01000000 61 00 04000000 00 07000000 00 02000000")),
              1);
    ASSERT_EQ(out.tag, VT_TABLE);
    // Four pairs are declared and one is kept. The keys and values of the dropped ones still have
    // to be read through, or the reader would not find the pair with 7 at its place.
    EXPECT_EQ(out.value.h->count, 1u);
    EXPECT_EQ(+VRQ_HashGetInt(out.value.h, 7)->value.i, 2);
}

TEST_F(StreamReaderTest, DuplicateKeyIsRefusedOnlyOverAValue) {
    // Both pairs carry the interned key "a", and the first one already has a value, so the second
    // can't take it over.
    ExpectRefused(Hex("05 02000000 06 01000000 6100 00 01000000 06 01000000 6100 00 02000000"));
    // The int32 5 and the int64 5 are one key.
    ExpectRefused(Hex("05 02000000 00 05000000 00 01000000 14 0500000000000000 00 02000000"));
    // A key seen first with nil is taken again.
    ASSERT_EQ(Decode(&L, &out, Hex("05 02000000 00 05000000 0A 00 05000000 00 02000000")), 1);
    // The first pair gave key 5 the value nil, which does not count as taken, so the value 2 of
    // the second pair is stored.
    EXPECT_EQ(+VRQ_HashGetInt(out.value.h, 5)->value.i, 2);
}

TEST_F(StreamReaderTest, LargeCountWithoutBytesAllocatesNothing) {
    // The whole of memBytes is compared here, interned strings included, as nothing at all may be
    // allocated for this input.
    const int64_t before = L.memBytes;
    Bytes b = Hex("05 40420F00");
    // A million pairs are declared in an input of 20 bytes, so the count must be refused before a
    // table is sized from it.
    b.resize(20, 0);
    EXPECT_EQ(Decode(&L, &out, b), 0);
    EXPECT_EQ(L.memBytes, before);
    EXPECT_EQ(L.tables, nullptr);
}

TEST_F(StreamReaderTest, NestingBeyondTheLimitIsRefused) {
    // Builds a chain of the given number of tables: all but the last hold one pair, key 0 with the
    // next table as its value, and the last is empty. The loop starts at 1 because that innermost
    // table counts too.
    auto nested = [](int tables) {
        Bytes b;
        for (int i = 1; i < tables; ++i) {
            Bytes level = Hex("05 01000000 00 00000000");
            b.insert(b.end(), level.begin(), level.end());
        }
        Bytes inner = Hex("05 00000000");
        b.insert(b.end(), inner.begin(), inner.end());
        return b;
    };
    // The two depths below are written for a limit of 200; if the default changes, this fails
    // first and says why.
    ASSERT_EQ(VRQ_GetMaxStreamDepth(), 200);
    EXPECT_EQ(Decode(&L, &out, nested(200)), 1);
    VRQ_FreeObjectContent(&L, &out);
    ExpectRefused(nested(201));
}

TEST_F(StreamReaderTest, MatrixWithNamedColumnsAndNoRows) {
    ASSERT_EQ(Decode(&L, &out, Hex("11 02000000 00000000 02 01000000 6100 00 07000000")), 1);
    ASSERT_EQ(out.tag, VT_MATRIX);
    auto* m = static_cast<TMatrix*>(out.value.p);
    EXPECT_EQ(m->cols, 2);
    EXPECT_EQ(m->rows, 0);
    // The column names sit at the front of cells, so they are there even with no rows. A name need
    // not be text: the second is the number 7.
    EXPECT_EQ(As<std::string>(&m->cells[0]).value_or("?"), "a");
    EXPECT_EQ(+m->cells[1].value.i, 7);
}

TEST_F(StreamReaderTest, TypedArrayRoundTripsContiguousAndViews) {
    const uint64_t dims[] = {2, 3};
    TObject v;
    TFixedMatrix* fm = VRQ_CreateFixedMatrixObj(&L, &v, 2, dims, FM_INT);
    ASSERT_NE(fm, nullptr);
    auto* p = reinterpret_cast<int32_t*>(VRQ_FMGetBuffer(fm));
    for (int i = 0; i < 6; ++i) p[i] = i + 1;
    const Bytes b = Encode(&L, &v);
    // Element type, number of dimensions, the extents as 64-bit numbers, then the elements row by
    // row: 2 x 3 int32 values in 24 bytes.
    EXPECT_EQ(HexOf(b), HexOf(Hex("1B 00000000 02000000 0200000000000000 0300000000000000"
                                  "01000000 02000000 03000000 04000000 05000000 06000000")));
    ASSERT_EQ(Decode(&L, &out, b), 1);
    ASSERT_EQ(out.tag, VT_FMARRAY);
    EXPECT_EQ(HexOf(Encode(&L, &out)), HexOf(b));

    // A view of the second row is written as its own elements.
    TObject ref, view;
    // Byte 12 is where the second row starts, one row being 3 x 4 bytes.
    VRQ_FMSetRef(&ref, fm, 1, 12);
    // The reference points into fm, which v owns, so it must not count as an owner itself.
    ref.own = OWN_BORROWED;
    ASSERT_EQ(VRQ_FMRefToFM(&L, &ref, &view), 1);
    // The view has one dimension of 3 and writes its own elements 4 to 6, not the buffer from its
    // start.
    EXPECT_EQ(HexOf(Encode(&L, &view)),
              HexOf(Hex("1B 00000000 01000000 0300000000000000 04000000 05000000 06000000")));
    // The view is released ahead of the array it was taken from.
    VRQ_FreeObjectContent(&L, &view);
    VRQ_FreeObjectContent(&L, &v);

    // Zero elements: extents are kept, no element bytes.
    ASSERT_EQ(Decode(&L, &out, Hex("1B 14000000 02000000 0000000000000000 0500000000000000")), 1);
    EXPECT_EQ(VRQ_FMGetBufSize(static_cast<TFixedMatrix*>(out.value.p)), 0u);
}

TEST_F(StreamReaderTest, GraphAndGraphGroupRoundTrip) {
    TObject g;
    g.tag = VT_GRAPH;
    // The name and the style 3 are read back below; prop and data are tables the graph comes with,
    // filled directly through their Hash pointers.
    g.value.p = VRQ_NewGraph(&L, "chart", 3);
    SetInt(VRQ_HashSetSZString(&L, static_cast<TGraph*>(g.value.p)->prop, "w"), 640);
    SetNewTable(&L, VRQ_HashSetInt(&L, static_cast<TGraph*>(g.value.p)->data, 0));
    SetInt(VRQ_HashSetSZString(&L, VRQ_HashGetInt(static_cast<TGraph*>(g.value.p)->data, 0)->value.h, "y"), 9);
    const Bytes b = Encode(&L, &g);
    ASSERT_EQ(Decode(&L, &out, b), 1);
    ASSERT_EQ(out.tag, VT_GRAPH);
    auto* back = static_cast<TGraph*>(out.value.p);
    EXPECT_EQ(back->style, 3u);
    EXPECT_STREQ(back->name, "chart");
    EXPECT_EQ(+VRQ_HashGetSZString(&L, back->prop, "w")->value.i, 640);
    EXPECT_EQ(+VRQ_HashGetSZString(&L, VRQ_HashGetInt(back->data, 0)->value.h, "y")->value.i, 9);
    // Writing the decoded graph again covers what the single checks above don't look at.
    EXPECT_EQ(HexOf(Encode(&L, &out)), HexOf(b));
    VRQ_FreeObjectContent(&L, &g);

    // A null graph is written as an empty one; a group as two table bodies.
    g.tag = VT_GRAPH;
    g.value.p = nullptr;
    // The graph made above is gone and the pointer is null, so g is marked as borrowed and owns
    // nothing.
    g.own = OWN_BORROWED;
    // The style 0, a name field of 32 zero bytes and two table bodies with a count of 0.
    EXPECT_EQ(Encode(&L, &g), Concat({Hex("08 00000000"), Bytes(32, 0), Hex("00000000 00000000")}));
    g.tag = VT_GRAPHGROUP;
    g.value.p = VRQ_NewBGraph(&L);
    // Set back from borrowed, so that freeing g below releases the group.
    g.own = OWN_OWNED;
    SetInt(VRQ_HashSetInt(&L, static_cast<TBIGGraph*>(g.value.p)->data, 1), 2);
    // The table bodies in a group have no tag of their own: a count of 0 for the first, then one
    // pair, 1 with 2, for the second.
    EXPECT_EQ(HexOf(Encode(&L, &g)), HexOf(Hex("09 00000000 01000000 00 01000000 00 02000000")));
    VRQ_FreeObjectContent(&L, &g);

    // A name without a terminator is cut to 31 characters.
    Bytes named = Concat({Hex("08 00000000"), Bytes(32, 'x'), Hex("00000000 00000000")});
    ASSERT_EQ(Decode(&L, &out, named), 1);
    // The name field has 32 bytes and one is needed for the terminator, so 31 of the 32 x remain.
    EXPECT_EQ(std::string(static_cast<TGraph*>(out.value.p)->name), std::string(31, 'x'));
}

TEST_F(StreamReaderTest, UnknownNativeTypeBecomesItsName) {
    ASSERT_EQ(Decode(&L, &out,
                     Hex("87 05 02000000 06 04000000 7479706500 02 03000000 466F6F00"
                         "06 07000000 636F6E74656E7400 00 01000000")),
              1);
    // The instance's table names the type "Foo", which is not registered here. The result is a
    // string with that name, and the content 1 is not part of it.
    EXPECT_EQ(As<std::string>(&out).value_or("?"), "<type:Foo>");
}

TEST_F(StreamReaderTest, StreamHandleIsCheckedAndFailuresAreThrown) {
    SetInt(&out, 5);
    // This stream was not handed out by VRQ_ObjToStrm, so it is turned down with 0 and no
    // exception, unlike a known stream with bad content further down.
    TStream unregistered;
    EXPECT_EQ(VRQ_StrmToObj(&L, &out, &unregistered), 0);
    EXPECT_EQ(out.tag, VT_NIL);

    TObject v;
    SetText(&L, &v, "abc");
    TStream* h = VRQ_ObjToStrm(&L, &v, 0, -1);
    // The stream has its own copy of the bytes, so the value can be released before it is read
    // back.
    VRQ_FreeObjectContent(&L, &v);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(VRQ_StrmToObj(&L, &out, h), 1);
    EXPECT_EQ(As<std::string>(&out).value_or("?"), "abc");

    // Takes away the last byte, the terminator of "abc"; length and text are still complete.
    h->SetSize(h->size - 1);
    try {
        VRQ_StrmToObj(&L, &out, h);
        // Reaching this line means that nothing was thrown. It records a failure without leaving
        // the test, so the stream is still released below.
        ADD_FAILURE() << "a cut stream must throw";
    } catch (int code) {
        EXPECT_EQ(code, VRQ_EXC_MALFORMED_STREAM);
    }
    EXPECT_EQ(out.tag, VT_NIL);
    VRQ_DelStrm(h);
}

// ---- Rows of a table of records: keys repeated from row to row -------------------

// Encoders of single values, written the way a peer would.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes IntValue(int32_t v) { return Concat({Hex("00"), Le32(static_cast<uint32_t>(v))}); }
// The length counts the text alone, the terminator comes on top: "a" under tag 6 is 06 01000000 61
// 00. Taking a string_view keeps a NUL inside a name.
Bytes TextOf(uint8_t tag, std::string_view s) {
    Bytes b{tag};
    const Bytes len = Le32(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), len.begin(), len.end());
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return b;
}
Bytes KeyValue(std::string_view s) { return TextOf(VT_LSTR, s); }
Bytes StringValue(std::string_view s) { return TextOf(VT_STRING, s); }
Bytes DoubleValue(double d) {
    Bytes b{VT_DOUBLE};
    uint8_t raw[8];
    // Copies the host's bytes as they are, which matches the stream's order on a little-endian
    // host, while Le32 gives that order anywhere.
    std::memcpy(raw, &d, 8);
    b.insert(b.end(), raw, raw + 8);
    return b;
}

// One field of a row: an interned or integer key, and its encoded value.
struct Field {
    // A std::string key is encoded as an interned text and an int32_t key as an integer, see
    // KeyBytes. The same choice decides how the test looks the field up.
    std::variant<std::string, int32_t> key;
    Bytes value;
    uint8_t tag;  // the decoded value's tag
};
using Row = std::vector<Field>;

// Writes the pairs as given and does not look for repeated keys, so it can also build the input
// that the reader must refuse.
Bytes Table(const std::vector<std::pair<Bytes, Bytes>>& pairs) {
    Bytes b = Concat({Hex("05"), Le32(static_cast<uint32_t>(pairs.size()))});
    for (const auto& [k, v] : pairs) b = Concat({b, k, v});
    return b;
}

Bytes KeyBytes(const Field& f) {
    if (const auto* s = std::get_if<std::string>(&f.key)) return KeyValue(*s);
    return IntValue(std::get<int32_t>(f.key));
}

// {0: row 0, 1: row 1, ...}
Bytes Rows(const std::vector<Row>& rows) {
    // Row r goes under the int32 key r, in order, so neighbours in the vector are neighbours in
    // the stream.
    std::vector<std::pair<Bytes, Bytes>> outer;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::pair<Bytes, Bytes>> pairs;
        for (const Field& f : rows[r]) pairs.emplace_back(KeyBytes(f), f.value);
        outer.emplace_back(IntValue(static_cast<int32_t>(r)), Table(pairs));
    }
    return Table(outer);
}

Field F(std::string key, Bytes value, uint8_t tag = VT_INT) { return Field{std::move(key), std::move(value), tag}; }
Field F(int32_t key, Bytes value, uint8_t tag = VT_INT) { return Field{key, std::move(value), tag}; }

// All rows get the same names, field0, field1 and so on, with the field's number as its value.
std::vector<Row> WideRows(int fields, int rows) {
    std::vector<Row> out(static_cast<size_t>(rows));
    for (Row& row : out)
        for (int f = 0; f < fields; ++f) row.push_back(F("field" + std::to_string(f), IntValue(f)));
    return out;
}

// name becomes part of the test's name, so it must be unique in the suite and consist of letters,
// digits or underscores.
struct RowsCase {
    const char* name;
    std::vector<Row> rows;
};

class RepeatedKeysTest : public StreamReaderTest, public ::testing::WithParamInterface<RowsCase> {};

// Every row holds exactly its own fields, under the state's one record for
// each name, with its own value; decoding again, where every name is met
// in the previous row, counts the same memory; all of it is given back.
TEST_P(RepeatedKeysTest, EveryRowHoldsItsOwnKeysAndValues) {
    const std::vector<Row>& rows = GetParam().rows;
    const Bytes b = Rows(rows);
    int64_t decoded = 0;
    // The first round may have to intern the names, the second finds them all in the state. What
    // the rows hold and what they cost must be the same both times.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int64_t before = ValueBytes();
        ASSERT_EQ(Decode(&L, &out, b), 1);
        ASSERT_EQ(out.tag, VT_TABLE);
        ASSERT_EQ(out.value.h->count, rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE(r);
            TObject* cell = VRQ_HashGetInt(out.value.h, static_cast<int32_t>(r));
            ASSERT_EQ(cell->tag, VT_TABLE);
            Hash* row = cell->value.h;
            EXPECT_EQ(row->count, rows[r].size());
            uint32_t named = 0;
            for (const Field& f : rows[r]) {
                TObject* v;
                if (const auto* s = std::get_if<std::string>(&f.key)) {
                    SCOPED_TRACE(*s);
                    // The name is passed with its length, so an empty one or one with a NUL inside
                    // gets its exact record.
                    TLstr* record = VRQ_SGetLstr(&L, s->data(), s->size(), nullptr);
                    ASSERT_NE(record, nullptr);
                    // Names keep the order of the stream.
                    ASSERT_LT(named, row->strCount);
                    // named counts the string keys passed so far. Integer keys don't advance it,
                    // so it stays in step with strIndex when the two kinds are mixed.
                    TLstr* held = row->strIndex[named++]->key.value.ls;
                    // Compares pointers, not text: a row must refer to the state's one record,
                    // since the lookup that follows takes that record as its key.
                    EXPECT_EQ(held, record);
                    v = VRQ_HashGetString(row, record);
                } else {
                    v = VRQ_HashGetInt(row, std::get<int32_t>(f.key));
                }
                EXPECT_EQ(v->tag, f.tag);
            }
            // Together with the check on count above, this shows that no name from the row before
            // has slipped into this one.
            EXPECT_EQ(row->strCount, named);
        }
        if (round == 0) decoded = ValueBytes() - before;
        // Trivially true in the first round; in the second it catches a row that is charged
        // differently when its names are already known.
        EXPECT_EQ(ValueBytes() - before, decoded);
        VRQ_FreeObjectContent(&L, &out);
        EXPECT_EQ(ValueBytes(), before);
        EXPECT_EQ(L.tables, nullptr);
    }
}

// The cases vary how a row resembles the one before it. In LastByteDiffers, "ab" is followed by
// "ac" in the same place, which a comparison of length and first byte would mistake for the same
// name. In NulInsideName, a comparison that stops at the NUL would do so. Others move names to new
// places, drop fields, leave a row empty or put nested tables with names of their own in between.
INSTANTIATE_TEST_SUITE_P(
    Rows, RepeatedKeysTest,
    ::testing::Values(
        RowsCase{"SameNames", {{F("a", IntValue(1)), F("bc", IntValue(2))},
                               {F("a", IntValue(3)), F("bc", IntValue(4))},
                               {F("a", IntValue(5)), F("bc", IntValue(6))}}},
        RowsCase{"LastByteDiffers", {{F("ab", IntValue(1)), F("cd", IntValue(2))},
                                     {F("ac", IntValue(3)), F("ce", IntValue(4))},
                                     {F("ab", IntValue(5)), F("cd", IntValue(6))}}},
        RowsCase{"LengthsDiffer", {{F("ab", IntValue(1))}, {F("abc", IntValue(2))}, {F("a", IntValue(3))},
                                   {F("ab", IntValue(4))}}},
        RowsCase{"EmptyName", {{F("", IntValue(1)), F("x", IntValue(2))},
                               {F("", IntValue(3)), F("x", IntValue(4))},
                               {F("x", IntValue(5)), F("", IntValue(6))}}},
        RowsCase{"NulInsideName", {{F(std::string("a\0b", 3), IntValue(1))},
                                   {F(std::string("a\0c", 3), IntValue(2))},
                                   {F(std::string("a\0b", 3), IntValue(3))}}},
        RowsCase{"SameNameOtherKindOfValue", {{F("a", IntValue(1)), F("b", IntValue(2))},
                                              {F("a", StringValue("text"), VT_STRING), F("b", Hex("0A"), VT_NIL)},
                                              {F("a", DoubleValue(1.5), VT_DOUBLE), F("b", KeyValue("b"), VT_LSTR)}}},
        RowsCase{"FewerAndMoreFields", {{F("a", IntValue(1)), F("b", IntValue(2)), F("c", IntValue(3))},
                                        {F("a", IntValue(4))},
                                        {},
                                        {F("a", IntValue(5)), F("b", IntValue(6)), F("c", IntValue(7))}}},
        RowsCase{"NamesChangePlaces", {{F("a", IntValue(1)), F("b", IntValue(2))},
                                       {F("b", IntValue(3)), F("a", IntValue(4))}}},
        RowsCase{"IntegerAndNamedKeysChangePlaces", {{F(7, IntValue(1)), F("a", IntValue(2))},
                                                     {F("a", IntValue(3)), F(7, IntValue(4))},
                                                     {F(8, IntValue(5)), F("a", IntValue(6))}}},
        RowsCase{"NestedRecordsBetweenNames",
                 {{F("a", IntValue(1)), F("sub", Table({{KeyValue("x"), IntValue(2)}, {KeyValue("a"), IntValue(3)}}), VT_TABLE),
                   F("b", IntValue(4))},
                  {F("a", IntValue(5)), F("sub", Table({{KeyValue("a"), IntValue(6)}}), VT_TABLE), F("b", IntValue(7))}}},
        RowsCase{"MoreNamesThanAreRemembered", WideRows(70, 3)}),
    [](const ::testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });

TEST_F(StreamReaderTest, NameRepeatedInsideARowIsRefusedWhenTheRowBeforeHadIt) {
    // The second "a" stands where the previous row had "b", so taking a name from the row before
    // must not skip the check for duplicates.
    ExpectRefused(Rows({{F("a", IntValue(1)), F("b", IntValue(2))}, {F("a", IntValue(3)), F("a", IntValue(4))}}));
    // Here the name is repeated from a place where it did not match to the one where it does.
    ExpectRefused(Rows({{F("a", IntValue(1)), F("b", IntValue(2))}, {F("b", IntValue(3)), F("b", IntValue(4))}}));
}

TEST_F(StreamReaderTest, RowCutInsideARepeatedNameIsRefused) {
    const Bytes full = Rows({{F("name", IntValue(1))}, {F("name", IntValue(2))}});
    // The second row's name: its tag, its length and its bytes.
    const size_t at = full.size() - 5 - 10;
    // The cuts run on past the name through the value, up to one byte short of the whole.
    for (size_t n = at; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        ExpectRefused(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    }
}

}  // namespace
