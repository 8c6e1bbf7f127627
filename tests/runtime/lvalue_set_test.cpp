// Setters of numbers, strings, binaries and interned strings.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/lvalue_access.h"
#include "value_state_fixture.h"

namespace {

// Overwrites one cell again and again with numbers, strings, binaries, interned and constant
// strings, and checks tag, length, ownership and the state's byte count after the setters. The
// fixture notes L.memBytes before a test and expects the same figure once the cell is released, so
// a block that is leaked or released twice shows up as a difference. A test that leaves counted
// memory in the state has to raise base itself. Error texts arrive through RecordErrors, which
// appends them to this vector.
std::vector<std::string> g_errors;

// Has the shape of the state's callback and takes effect once a test assigns it to L.callback. The
// text is copied into a std::string, so the record does not depend on how long p stays valid.
// Other codes are ignored.
int64_t RecordErrors(VRQ_State*, int code, void* p, void*) {
    if (code == VRQ_CB_ERROR) g_errors.emplace_back(static_cast<const char*>(p));
    return 0;
}

// Gives each test a cell and the byte count to return to. Since the cell is reused between
// setters, each setter also has to release what the one before it stored.
class LValueSetTest : public ValueStateTest {
protected:
    void SetUp() override {
        ValueStateTest::SetUp();
        // Has to follow the base SetUp, so that whatever that call allocates in L is already part
        // of the baseline.
        base = L.memBytes;
        g_errors.clear();
    }
    void TearDown() override {
        // The cell is released before the comparison and while L still exists; otherwise its own
        // content would count as a leak.
        VRQ_FreeObjectContent(&L, &cell);
        EXPECT_EQ(L.memBytes, base);
        ValueStateTest::TearDown();
    }

    // Takes the length from the cell and not from a terminator, so embedded zero bytes are part of
    // the comparison.
    std::string Bytes(const TObject& c) { return std::string(VRQ_AsString(&c), VRQ_StringLen(&c)); }

    TObject cell;
    int64_t base = 0;
};

TEST_F(LValueSetTest, NumberSettersReleaseContentAndMarkBooleans) {
    SetText(&L, &cell, "text");
    VRQ_SetBool(&L, &cell, 1);
    EXPECT_EQ(L.memBytes, base) << "the string was released";
    EXPECT_EQ(cell.tag, VT_INT);
    // The unary plus yields a temporary copy of the field, so EXPECT_EQ does not bind a reference
    // to the field itself.
    EXPECT_EQ(+cell.value.i, 1);
    // A boolean shares the tag VT_INT with plain integers; the mark in aux.len is what tells them
    // apart, so VRQ_SetInt has to clear it.
    EXPECT_EQ(+cell.aux.len, VRQ_BOOL_MARK);
    VRQ_SetInt(&L, &cell, 1);
    EXPECT_EQ(+cell.aux.len, 0) << "a plain int carries no boolean mark";

    // Ownership is set by hand to a leftover value, to show that a number setter puts it back to
    // OWN_OWNED.
    cell.own = OWN_BORROWED;
    VRQ_SetReal(&L, &cell, 2.5);
    EXPECT_EQ(cell.tag, VT_DOUBLE);
    EXPECT_EQ(+cell.value.d, 2.5);
    EXPECT_EQ(cell.own, OWN_OWNED);

    // The values sit on both sides of the 32-bit limits: 2147483647 and -2147483648 still fit
    // VT_INT, one step further needs VT_INT64.
    struct Case {
        int64_t v;
        uint8_t tag;
    } autos[] = {{2147483648LL, VT_INT64}, {-2147483648LL, VT_INT}, {2147483647LL, VT_INT}, {-2147483649LL, VT_INT64}};
    for (const Case& c : autos) {
        VRQ_SetIntAuto(&L, &cell, c.v);
        EXPECT_EQ(cell.tag, c.tag) << c.v;
        EXPECT_EQ(VRQ_AsInt64(&cell), c.v);
    }
    // Unlike VRQ_SetIntAuto this setter does not look at the size of the value: -5 would fit
    // VT_INT but is stored as VT_INT64.
    VRQ_SetIntPtr(&L, &cell, -5);
    EXPECT_EQ(cell.tag, VT_INT64);
    EXPECT_EQ(+cell.value.i64, -5);
}

TEST_F(LValueSetTest, StringSettersCopyAndCount) {
    VRQ_SetString(&L, &cell, "abc");
    EXPECT_EQ(cell.tag, VT_STRING);
    // For strings aux.len includes the terminator, so "abc" gives 4, and the same 4 bytes are
    // charged to the state.
    EXPECT_EQ(+cell.aux.len, 4);
    EXPECT_EQ(L.memBytes, base + 4);
    EXPECT_EQ(Bytes(cell), "abc");

    // A null source is a valid way to store the empty string, which still takes one byte for its
    // terminator.
    ASSERT_EQ(VRQ_SetString(&L, &cell, nullptr), 1);
    EXPECT_EQ(Bytes(cell), "");
    EXPECT_EQ(+cell.aux.len, 1);
    EXPECT_EQ(L.memBytes, base + 1);

    // The given length rules: the zero inside is kept, "cd" is cut off, and a terminator is added
    // at index 3.
    ASSERT_EQ(VRQ_SetStringEx(&L, &cell, "a\0bcd", 3), 1);
    EXPECT_EQ(Bytes(cell), std::string("a\0b", 3));
    EXPECT_EQ(cell.value.s[3], '\0');

    // A null source with a length gives that many zero bytes.
    ASSERT_EQ(VRQ_SetStringEx(&L, &cell, nullptr, 3), 1);
    EXPECT_EQ(Bytes(cell), std::string(3, '\0'));

    // Mode 2 allocates without a source. The terminator at index 10 is already in place, so the
    // caller fills in ten characters and leaves the last byte alone.
    ASSERT_EQ(VRQ_SetStringEx2(&L, &cell, nullptr, 10, 2), 1);
    EXPECT_EQ(+cell.aux.len, 11) << "a block of 11 bytes for the caller to fill";
    EXPECT_EQ(cell.value.s[10], '\0');
    std::memcpy(cell.value.s, "0123456789", 10);
    EXPECT_EQ(VRQ_AsInt64(&cell), 123456789);
    EXPECT_EQ(L.memBytes, base + 11);

    // The cell takes over this block instead of copying it, so the test must not free it. Its 7
    // characters and terminator are charged to the state from then on.
    char* owned = VRQ_DupString("adopted");
    ASSERT_EQ(VRQ_SetString2(&L, &cell, owned, true), 1);
    EXPECT_EQ(Copied(cell.value.s), owned);
    EXPECT_EQ(L.memBytes, base + 8);

    // Mode 1 is the adopting form with an explicit length; 3 characters give a stored length of 4.
    char* block = VRQ_DupStringEx("xyz", 3);
    ASSERT_EQ(VRQ_SetStringEx2(&L, &cell, block, 3, 1), 1);
    EXPECT_EQ(Copied(cell.value.s), block);
    EXPECT_EQ(+cell.aux.len, 4);
}

TEST_F(LValueSetTest, WideStringAndBinarySetters) {
    ASSERT_EQ(VRQ_SetWString(&L, &cell, u"wide"), 1);
    EXPECT_EQ(cell.tag, VT_WSTRING);
    // Wide lengths count 16-bit units with the terminator, memory counts bytes: 5 units are 10
    // bytes.
    EXPECT_EQ(+cell.aux.len, 5);
    EXPECT_EQ(L.memBytes, base + 10);
    EXPECT_EQ(std::u16string(VRQ_AsWString(&cell)), u"wide");

    ASSERT_EQ(VRQ_SetWStringEx(&L, &cell, u"abcdef", 2), 1);
    EXPECT_EQ(std::u16string(VRQ_AsWString(&cell)), u"ab");
    EXPECT_EQ(L.memBytes, base + 6);
    ASSERT_EQ(VRQ_SetWString(&L, &cell, nullptr), 1);
    EXPECT_EQ(VRQ_WStringLen(&cell), 0);

    ASSERT_EQ(VRQ_SetBin(&L, &cell, "b\0n", 3), 1);
    EXPECT_EQ(cell.tag, VT_BINARY);
    // For binaries aux.ulen leaves out the extra zero byte, unlike strings: 3 is stored while 4
    // bytes are charged.
    EXPECT_EQ(+cell.aux.ulen, 3u);
    EXPECT_EQ(Bytes(cell), std::string("b\0n", 3));
    EXPECT_EQ(cell.value.s[3], '\0') << "a zero byte follows the data";
    EXPECT_EQ(L.memBytes, base + 4);

    ASSERT_EQ(VRQ_SetBin(&L, &cell, nullptr, 4), 1);
    EXPECT_EQ(Bytes(cell), std::string(4, '\0'));
    ASSERT_EQ(VRQ_SetBin2(&L, &cell, nullptr, 6, 2), 1);
    EXPECT_EQ(+cell.aux.ulen, 6u);
    EXPECT_EQ(L.memBytes, base + 7);
}

// The source pointer lies inside the block that the setter is about to release. The setter must
// therefore copy the new text before it frees the old one, or it would read freed memory.
TEST_F(LValueSetTest, CellCanBeSetFromItsOwnText) {
    VRQ_SetString(&L, &cell, "Mixed Case");
    VRQ_SetString(&L, &cell, VRQ_AsString(&cell));
    EXPECT_EQ(Bytes(cell), "Mixed Case");
    // The offset 6 skips "Mixed ", so the source starts in the middle of the cell's own block.
    VRQ_SetStringEx(&L, &cell, VRQ_AsString(&cell) + 6, 4);
    EXPECT_EQ(Bytes(cell), "Case");
    VRQ_SetStringToUper(&L, &cell, VRQ_AsString(&cell));
    EXPECT_EQ(Bytes(cell), "CASE");
    // The last argument keeps the letters as they are when true and turns them to lower case when
    // false.
    VRQ_SetStringSymbol(&L, &cell, "AbC\xB0\xA1", false);
    EXPECT_EQ(Bytes(cell), "abc\xB0\xA1") << "only ASCII letters change";
    VRQ_SetStringSymbol(&L, &cell, "AbC", true);
    EXPECT_EQ(Bytes(cell), "AbC");
    VRQ_SetStringToLower(&L, &cell, nullptr);
    EXPECT_EQ(Bytes(cell), "");
    VRQ_SetBin(&L, &cell, "0123456789", 10);
    VRQ_SetBin(&L, &cell, VRQ_AsString(&cell) + 2, 3);
    EXPECT_EQ(Bytes(cell), "234");
}

TEST_F(LValueSetTest, LengthsOverTheLimitFailCleanly) {
    L.callback = RecordErrors;
    // The buffer has 16 bytes while the lengths passed are far larger or negative, so a setter
    // that read before checking would run past its end. It is static so that the lambdas can name
    // it without a capture, as a function pointer requires.
    static const char small[16] = "not read at all";
    // The first lengths over the limits, as the int a host passes.
    static constexpr int kBytesOver = static_cast<int>(VRQ_MAX_STRING_BYTES + 1);
    static constexpr int kUnitsOver = static_cast<int>(VRQ_MAX_WSTRING_UNITS + 1);
    // A null error means the length is refused without a report, as for negative ones. The 64-bit
    // rows use 2^33 and 2^32, whose low 32 bits are 0; narrowing before the check would make them
    // look like length zero.
    struct Case {
        const char* what;
        int (*set)(VRQ_State*, TObject*);
        const char* error;
    } cases[] = {
        {"string", [](VRQ_State* s, TObject* c) { return VRQ_SetStringEx(s, c, small, kBytesOver); },
         "string size too long"},
        {"string beyond 32 bits",
         [](VRQ_State* s, TObject* c) { return lvalue::SetStringEx(s, c, small, int64_t{1} << 33); },
         "string size too long"},
        {"binary", [](VRQ_State* s, TObject* c) { return VRQ_SetBin(s, c, small, kBytesOver); }, "bin size too long"},
        {"binary beyond 32 bits",
         [](VRQ_State* s, TObject* c) { return lvalue::SetBin(s, c, small, int64_t{1} << 32); }, "bin size too long"},
        {"wide", [](VRQ_State* s, TObject* c) { return VRQ_SetWStringEx(s, c, u"x", kUnitsOver); },
         "string size too long"},
        {"interned", [](VRQ_State* s, TObject* c) { return VRQ_SetStringIndexEx(s, c, small, kBytesOver); },
         "string size too long"},
        {"const", [](VRQ_State* s, TObject* c) { return VRQ_SetConstStringEx(s, c, small, 0x7FFFFFFF); },
         "string size too long"},
        {"const wide", [](VRQ_State* s, TObject* c) { return VRQ_SetConstWStringEx(s, c, u"x", kUnitsOver); },
         "string size too long"},
        {"negative", [](VRQ_State* s, TObject* c) { return VRQ_SetStringEx(s, c, small, -1); }, nullptr},
        {"negative binary", [](VRQ_State* s, TObject* c) { return VRQ_SetBin(s, c, small, -5); }, nullptr},
        {"negative, 64-bit form", [](VRQ_State* s, TObject* c) { return lvalue::SetStringEx(s, c, small, -1); },
         nullptr},
    };
    for (const Case& c : cases) {
        g_errors.clear();
        // Each case starts with an owned string, so the checks below show that a refused set still
        // releases the old content and leaves the cell nil.
        VRQ_SetString(&L, &cell, "old");
        EXPECT_EQ(c.set(&L, &cell), 0) << c.what;
        EXPECT_EQ(cell.tag, VT_NIL) << c.what;
        EXPECT_EQ(cell.own, OWN_OWNED) << c.what;
        EXPECT_EQ(L.memBytes, base) << c.what;
        if (c.error) {
            ASSERT_EQ(g_errors.size(), 1u) << c.what;
            EXPECT_EQ(g_errors[0], c.error);
        } else {
            EXPECT_TRUE(g_errors.empty()) << c.what;
        }
    }
    // Without a state nothing is reported, and the length is still refused.
    TObject loose;
    EXPECT_EQ(lvalue::SetStringEx(nullptr, &loose, small, int64_t{1} << 32), 0);
    EXPECT_EQ(loose.tag, VT_NIL);
}

TEST_F(LValueSetTest, SettersWithoutStateReleaseWithoutCounting) {
    TObject loose;
    ASSERT_EQ(VRQ_SetString(nullptr, &loose, "outside any state"), 1);
    ASSERT_EQ(VRQ_SetBin(nullptr, &loose, "bytes", 5), 1) << "the text is released, not leaked";
    // Ending on an integer releases the binary, so loose holds no block when it goes out of scope.
    VRQ_SetInt(nullptr, &loose, 3);
    EXPECT_EQ(L.memBytes, base);
    EXPECT_EQ(VRQ_SetStringIndex(nullptr, &loose, "x"), 0) << "interning needs a state";
}

TEST_F(LValueSetTest, GetBinBorrowsHandsOverOrCopies) {
    VRQ_SetBin(&L, &cell, "data", 4);
    void* p = nullptr;
    uint32_t n = 0;
    // With true the caller just borrows the pointer: the cell stays the owner and nothing is to be
    // freed.
    ASSERT_EQ(VRQ_GetBin(&L, &cell, &p, &n, true), 1);
    EXPECT_EQ(p, Copied(cell.value.p));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(cell.own, OWN_OWNED);

    // With false the caller becomes the owner and has to call VRQ_Free. The cell turns to borrowed
    // so that its own release does not free the block a second time.
    ASSERT_EQ(VRQ_GetBin(&L, &cell, &p, &n, false), 1);
    EXPECT_EQ(p, Copied(cell.value.p)) << "the cell keeps pointing at the handed-over block";
    EXPECT_EQ(cell.own, OWN_BORROWED);
    EXPECT_EQ(L.memBytes, base) << "the block left the state's count";

    void* copy = nullptr;
    ASSERT_EQ(VRQ_GetBin(&L, &cell, &copy, &n, false), 1);
    EXPECT_NE(copy, p) << "a borrowed block is copied";
    EXPECT_EQ(std::memcmp(copy, "data", 4), 0);
    VRQ_Free(copy);
    // The cell goes first, while the block it points at is still valid; being borrowed, it leaves
    // the freeing to the next line.
    VRQ_FreeObjectContent(&L, &cell);
    VRQ_Free(p);

    VRQ_SetString(&L, &cell, "no binary");
    EXPECT_EQ(VRQ_GetBin(&L, &cell, &p, &n, true), 0);
}

TEST_F(LValueSetTest, ConstantStringsAreSharedUntilDetached) {
    // The cell stores this address itself, so the text has to live longer than the cell.
    static const char text[] = "constant text";
    ASSERT_EQ(VRQ_SetConstString(&L, &cell, text), 1);
    EXPECT_EQ(Copied(cell.value.s), text);
    EXPECT_EQ(cell.own, OWN_CONST);
    EXPECT_EQ(+cell.aux.len, 14);
    EXPECT_EQ(L.memBytes, base) << "constants are not counted";

    // Returns 1 when it replaced the constant by an owned copy, whose 13 characters and terminator
    // are then counted, and 0 when there was nothing to do.
    EXPECT_EQ(VRQ_StaticToVariable(&L, &cell), 1);
    EXPECT_NE(Copied(cell.value.s), text);
    EXPECT_EQ(cell.own, OWN_OWNED);
    EXPECT_EQ(Bytes(cell), text);
    EXPECT_EQ(L.memBytes, base + 14);
    EXPECT_EQ(VRQ_StaticToVariable(&L, &cell), 0) << "an owned string stays";

    ASSERT_EQ(VRQ_SetConstWStringEx(&L, &cell, u"wide text", 4), 1);
    // The text goes on after the fourth unit, so the length has to come from the cell and not from
    // a search for a terminator.
    EXPECT_EQ(VRQ_WStringLen(&cell), 4);
    EXPECT_EQ(cell.own, OWN_CONST);
    ASSERT_EQ(VRQ_SetConstString(&L, &cell, nullptr), 1);
    EXPECT_EQ(VRQ_StringLen(&cell), 0);
}

TEST_F(LValueSetTest, InternedStringsAndDuplicates) {
    ASSERT_EQ(VRQ_SetStringIndex(&L, &cell, "key"), 1);
    EXPECT_EQ(cell.tag, VT_LSTR);
    // Interning the same text again yields the same object, so comparing pointers is enough.
    EXPECT_EQ(Copied(cell.value.ls), VRQ_SNew(&L, "key"));
    ASSERT_EQ(VRQ_SetStringIndexEx(&L, &cell, "k\0y", 3), 1);
    EXPECT_EQ(VRQ_StringLen(&cell), 3);

    char* a = VRQ_DupString(nullptr);
    char* b = VRQ_DupStringEx("abcdef", 3);
    // A length of 0 means up to the terminator, not an empty copy; a negative length gives null.
    char* c = VRQ_DupStringEx("abc", 0);
    EXPECT_STREQ(a, "");
    EXPECT_STREQ(b, "abc");
    EXPECT_STREQ(c, "abc");
    EXPECT_EQ(VRQ_DupStringEx("abc", -1), nullptr);
    char16_t* w = VRQ_DupWStringEx(u"wxyz", 2);
    char16_t* e = VRQ_DupWString(nullptr);
    EXPECT_EQ(std::u16string(w), u"wx");
    EXPECT_EQ(std::u16string(e), u"");
    for (void* p : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(c), static_cast<void*>(w),
                    static_cast<void*>(e)})
        VRQ_Free(p);
    base = L.memBytes;  // interned strings stay until the state's collection
}

TEST_F(LValueSetTest, NumberSettersWriteThroughElementReferences) {
    // Values are converted to the element type: 2^32 + 9 keeps its low 32 bits and becomes 9, -3.9
    // is cut towards zero to -3, and 1e300 ends as the smallest 32-bit integer.
    struct Case {
        int32_t type;
        void (*set)(VRQ_State*, TObject*);
        double expected;
    } cases[] = {
        {FM_DOUBLE, [](VRQ_State* s, TObject* c) { VRQ_SetInt(s, c, 7); }, 7.0},
        {FM_INT, [](VRQ_State* s, TObject* c) { VRQ_SetInt64(s, c, (int64_t{1} << 32) + 9); }, 9.0},
        {FM_INT64, [](VRQ_State* s, TObject* c) { VRQ_SetReal(s, c, -3.9); }, -3.0},
        {FM_INT, [](VRQ_State* s, TObject* c) { VRQ_SetReal(s, c, 1e300); }, -2147483648.0},
    };
    for (const Case& c : cases) {
        TObject array;
        uint64_t dims[] = {4};
        TFixedMatrix* fm = VRQ_CreateFixedMatrixObj(&L, &array, 1, dims, c.type);
        ASSERT_NE(fm, nullptr);
        TObject ref;
        // Offsets count bytes, so two element sizes lead to the third of the four elements.
        uint64_t offset = 2 * vrqFMElementSize(c.type);
        VRQ_FMSetRef(&ref, fm, 1, offset);
        c.set(&L, &ref);
        EXPECT_EQ(VRQ_FMGetDouble(fm, offset), c.expected) << c.type;
        EXPECT_EQ(ref.tag, VT_FMREF) << "the reference still refers to the element";
        EXPECT_EQ(VRQ_AsDouble(&ref), c.expected);
        VRQ_FreeObjectContent(&L, &array);
    }
}

}  // namespace
