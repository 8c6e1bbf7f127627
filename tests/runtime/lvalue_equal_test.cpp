// Equality of cells, following references, and the GB18030 tests.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "runtime/lany.h"
#include "value_state_fixture.h"

namespace {

// Compares hand-made and setter-made cells in pairs through vrqO_equalObj, then checks how
// VRQ_GetObjectRef resolves references and which byte pairs the GB18030 tests accept. Cells filled
// by the fixture's setters hold memory of the state L and have to be released by the test that
// made them. Cells built by the helper Cell are borrowed by default and are not passed to a
// release, so their payloads may be plain numbers. The GB18030 test needs no state and stands
// outside the fixture.
class EqualTest : public ValueStateTest {};

// Writes the payload as 64 raw bits and the second word through aux.word. A caller that needs a
// double, an int or a pointer overwrites the matching member afterwards.
TObject Cell(uint8_t tag, uint64_t value, uint64_t aux = 0, uint8_t own = OWN_BORROWED) {
    TObject c;
    c.tag = tag;
    c.value.i64 = static_cast<int64_t>(value);
    c.aux.word = aux;
    c.own = own;
    return c;
}

TEST_F(EqualTest, TextsByValueBlocksAndContainersByIdentity) {
    TObject s1, s2, s3, w1, w2, b1, b2;
    SetText(&L, &s1, "same");
    SetText(&L, &s2, "same");
    // Differs from "same" only in the case of the last letter, so a comparison that ignored case
    // would fail below.
    SetText(&L, &s3, "samE");
    SetWide(&L, &w1, u"wide");
    SetWide(&L, &w2, u"wide");
    SetBinary(&L, &b1, "bytes");
    SetBinary(&L, &b2, "bytes");
    EXPECT_TRUE(vrqO_equalObj(&s1, &s2));
    EXPECT_FALSE(vrqO_equalObj(&s1, &s3));
    EXPECT_TRUE(vrqO_equalObj(&w1, &w2));
    EXPECT_FALSE(vrqO_equalObj(&b1, &b2)) << "equal bytes in two blocks";
    EXPECT_TRUE(vrqO_equalObj(&b1, &b1));
    EXPECT_FALSE(vrqO_equalObj(&s1, &b1)) << "tags differ";

    // Unknown length words are measured.
    static char text[] = "same";
    // The length word stays 0 here while the setter filled that of s1, so the two can only be
    // equal if the text itself is measured.
    TObject unmeasured = Cell(VT_STRING, 0);
    unmeasured.value.s = text;
    EXPECT_TRUE(vrqO_equalObj(&s1, &unmeasured));
    static char16_t wtext[] = u"wide";
    TObject wunmeasured = Cell(VT_WSTRING, 0);
    wunmeasured.value.ws = wtext;
    EXPECT_TRUE(vrqO_equalObj(&w1, &wunmeasured));

    // The two unmeasured cells point at static arrays and must stay out of this loop.
    for (TObject* c : {&s1, &s2, &s3, &w1, &w2, &b1, &b2}) VRQ_FreeObjectContent(&L, c);
}

TEST_F(EqualTest, CasesByTag) {
    struct Case {
        const char* what;
        TObject a, b;
        bool equal;
    };
    // The same cell goes on both sides of the NaN row, so the bits are identical. The expected
    // false shows that doubles are compared as numbers and not as bytes.
    TObject nan = Cell(VT_DOUBLE, 0);
    nan.value.d = std::nan("");
    TObject one = Cell(VT_DOUBLE, 0), oneAgain = Cell(VT_DOUBLE, 0);
    one.value.d = 1.5;
    oneAgain.value.d = 1.5;
    TObject i1 = Cell(VT_INT, 0), i2 = Cell(VT_INT, 0);
    i1.value.i = 7;
    i2.value.i = 7;
    i2.aux.len = VRQ_BOOL_MARK;
    // Each row isolates the words that count for its tag. The table row differs in aux (0 and 9)
    // and own (0 and 1) and is still equal, while the matrix row differs in own alone and is not.
    // Both weak rows share the record 0x50 in aux with payloads 1 and 2: that is enough for
    // VT_WEAKANY, but VT_WEAKFUNCTION needs the payload to match too. Numbers such as 0x1000 are
    // no real addresses, so the comparison must not follow them.
    const Case cases[] = {
        {"int32 ignores the truth marker", i1, i2, true},
        {"double", one, oneAgain, true},
        {"NaN", nan, nan, false},
        {"int64", Cell(VT_INT64, 1ull << 40), Cell(VT_INT64, 1ull << 40), true},
        {"table by payload, own ignored", Cell(VT_TABLE, 0x1000, 0, 0), Cell(VT_TABLE, 0x1000, 9, 1), true},
        {"graph", Cell(VT_GRAPH, 0x1000), Cell(VT_GRAPH, 0x2000), false},
        {"function needs the same aux", Cell(VT_FUNCTION, 0x1000, 1), Cell(VT_FUNCTION, 0x1000, 2), false},
        {"self", Cell(VT_SELF, 0x1000, 1), Cell(VT_SELF, 0x1000, 1), true},
        {"weak native object by record", Cell(VT_WEAKANY, 1, 0x50), Cell(VT_WEAKANY, 2, 0x50), true},
        {"weak function by record and payload", Cell(VT_WEAKFUNCTION, 1, 0x50), Cell(VT_WEAKFUNCTION, 2, 0x50), false},
        {"nil", Cell(VT_NIL, 1), Cell(VT_NIL, 2), true},
        {"no value", Cell(VT_NONE, 1), Cell(VT_NONE, 2), true},
        {"matrix by all bytes", Cell(VT_MATRIX, 0x1000, 0, 0), Cell(VT_MATRIX, 0x1000, 0, 1), false},
        {"reference by all bytes", Cell(VT_REF, 0x1000, 5), Cell(VT_REF, 0x1000, 5), true},
        {"tag 33 by all bytes", Cell(33, 1, 2), Cell(33, 1, 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(vrqO_equalObj(&c.a, &c.b), c.equal) << c.what;
}

TEST_F(EqualTest, NativeObjectsByTheirData) {
    int data = 0;
    // Two separate objects around the same data pointer compare equal, whereas z carries null data
    // and differs from both.
    TAny* x = VRQ_NewAnyWithDataEx(&L, nullptr, &data);
    TAny* y = VRQ_NewAnyWithDataEx(&L, nullptr, &data);
    TAny* z = VRQ_NewAnyWithDataEx(&L, nullptr, nullptr);
    TObject a = Cell(VT_ANY, 0), b = Cell(VT_ANY, 0), c = Cell(VT_ANY, 0), n = Cell(VT_ANY, 0);
    a.value.p = x;
    b.value.p = y;
    c.value.p = z;
    EXPECT_TRUE(vrqO_equalObj(&a, &b));
    EXPECT_FALSE(vrqO_equalObj(&a, &c));
    // The payload of n is null: it is unequal to a real object but equal to itself.
    EXPECT_FALSE(vrqO_equalObj(&a, &n));
    EXPECT_TRUE(vrqO_equalObj(&n, &n));
    // The cells only borrow these objects, so they are freed directly.
    for (TAny* o : {x, y, z}) VRQ_FreeAny(&L, o, 16);
}

TEST_F(EqualTest, ReferencesAreFollowedOneStep) {
    TObject target, ref, ref2, plain;
    SetInt(&target, 3);
    ref = Cell(VT_REF, 0, 0);
    // A reference keeps its target in aux and not in the payload, which stays 0 here.
    ref.aux.p = &target;
    ref2 = Cell(VT_REF2, 0, 0);
    ref2.aux.p = &ref;
    SetInt(&plain, 4);
    EXPECT_EQ(VRQ_GetObjectRef(&ref), &target);
    // ref2 leads to ref, itself a reference, and the result is ref and not target: a caller that
    // wants the final value has to repeat the call.
    EXPECT_EQ(VRQ_GetObjectRef(&ref2), &ref);
    EXPECT_EQ(VRQ_GetObjectRef(&plain), &plain);
    TObject dangling = Cell(VT_REF, 0, 0);
    EXPECT_EQ(VRQ_GetObjectRef(&dangling), &dangling) << "a reference to nothing stays itself";
}

TEST(GB18030, LeadAndTrailBytes) {
    struct Case {
        uint8_t b1, b2;
        bool ok;
    };
    // The rows sit on the edges of the ranges. Lead bytes run from 0x81 to 0xFE. Second bytes are
    // the digits 0x30 to 0x39 or 0x40 to 0xFE without 0x7F, so 0x2F and 0x3A fall just outside the
    // digits.
    for (Case c : {Case{0x81, 0x30, true}, Case{0x81, 0x39, true}, Case{0x81, 0x40, true}, Case{0xFE, 0xFE, true},
                   Case{0x81, 0x7F, false}, Case{0x81, 0xFF, false}, Case{0x80, 0x40, false}, Case{0xFF, 0x40, false},
                   Case{0x81, 0x2F, false}, Case{0x81, 0x3A, false}}) {
        EXPECT_EQ(VRQ_IsGB18030Char(c.b1, c.b2), c.ok) << std::hex << int(c.b1) << " " << int(c.b2);
    }
    // The string form judges the first two bytes, and null or empty text gives false.
    EXPECT_TRUE(VRQ_IsGB18030("\x81\x30"));
    EXPECT_FALSE(VRQ_IsGB18030("\x81\x7F"));
    EXPECT_FALSE(VRQ_IsGB18030("\x80\x40"));
    EXPECT_FALSE(VRQ_IsGB18030(""));
    EXPECT_FALSE(VRQ_IsGB18030(nullptr));
    EXPECT_FALSE(VRQ_IsGB18030("\x81")) << "a lone lead byte meets the NUL";
}

}  // namespace
