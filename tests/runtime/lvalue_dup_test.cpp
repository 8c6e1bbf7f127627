// Copying values within a state and from one state into another.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/grid_compute.h"
#include "runtime/lany.h"
#include "runtime/lmatrix.h"
#include "value_state_fixture.h"

namespace {

// The last error text a state reported. It is global because the callback is a plain function
// pointer and cannot reach the fixture.
std::string gError;

// Copies the message, since the pointer belongs to the caller. Returning instead of throwing lets
// the failed copy carry on, so a test can look at what it left behind.
int64_t record_dup_error(VRQ_State*, int code, void* p, void*) {
    if (code == VRQ_CB_ERROR) gError = static_cast<const char*>(p);
    return 0;
}

// Tests here copy within state L or from L into state M.
class DupTest : public TwoStateTest {
protected:
    void SetUp() override {
        TwoStateTest::SetUp();
        // The global outlives each test, so an old message could otherwise satisfy a later check.
        gError.clear();
    }
};

// A copy that is not deep takes over the pointer and the ownership. The source keeps a usable
// pointer but only borrows it, so exactly one of the two cells frees the text.
TEST_F(DupTest, NonDeepCopyMovesOwnership) {
    TObject a, b;
    SetText(&L, &a, "moved");
    VRQ_DupObject(&L, &b, &a, false);
    // The unary plus makes a temporary copy of the field. Cells are packed, and the test macros
    // take their arguments by reference, which cannot bind to an unaligned field.
    EXPECT_EQ(+b.value.s, +a.value.s);
    EXPECT_EQ(b.own, OWN_OWNED);
    EXPECT_EQ(a.own, OWN_BORROWED);
    // Taken before the source is freed: an unchanged count proves that the text stayed with b.
    const int64_t held = L.memBytes;
    VRQ_FreeObjectContent(&L, &a);
    EXPECT_EQ(L.memBytes, held) << "the borrowing source frees nothing";
    EXPECT_EQ(As<std::string>(&b), "moved");
    VRQ_FreeObjectContent(&L, &b);

    // A truth value keeps its marker in a bit copy and loses it in a deep one.
    TObject t, bits, deep;
    SetInt(&t, 1);
    // The marker sits in the length field, which an integer has no other use for.
    t.aux.len = VRQ_BOOL_MARK;
    VRQ_DupObject(&L, &bits, &t, false);
    EXPECT_EQ(+bits.aux.len, VRQ_BOOL_MARK);
    VRQ_DupObject(&L, &deep, &t, true);
    EXPECT_EQ(deep.tag, VT_INT);
    EXPECT_EQ(+deep.value.i, 1);
    EXPECT_EQ(+deep.aux.len, 0);
}

TEST_F(DupTest, SharedConstantsStayBitCopiesInTheirState) {
    TObject a, same, other;
    SetText(&L, &a, "const");
    // Ownership set by hand to make the text a shared constant. Inside its state even a deep copy
    // then keeps the pointer.
    a.own = OWN_CONST;
    VRQ_DupObject(&L, &same, &a, true);
    EXPECT_EQ(same.own, OWN_CONST);
    EXPECT_EQ(+same.value.s, +a.value.s);
    // Destination state first, then the source state. M cannot rely on memory that L manages, so
    // it gets its own buffer.
    VRQ_DupObjectEx(&M, &L, &other, &a, true);  // another state: a real copy
    EXPECT_EQ(other.own, OWN_OWNED);
    EXPECT_NE(+other.value.s, +a.value.s);
    VRQ_FreeObjectContent(&M, &other);
    // Gives the text back to the cell; as a constant it would not be released by the next line.
    a.own = OWN_OWNED;
    VRQ_FreeObjectContent(&L, &a);
}

TEST_F(DupTest, DeepCopiesOfTextsAndBlocks) {
    TObject src, dst;
    // Each case is built in L and copied into M. The last field is what M must be charged: the
    // bytes plus a terminator, so "abc" costs 4, "unmeasured" 10 + 1 = 11, and two wide characters
    // 2 * 2 + 2 = 6.
    struct Case {
        const char* name;
        void (*build)(VRQ_State*, TObject*);
        std::string bytes;
        int64_t counted;
    };
    const Case cases[] = {
        {"string", [](VRQ_State* s, TObject* c) { SetText(s, c, "abc"); }, "abc", 4},
        {"string of unknown length",
         [](VRQ_State*, TObject* c) {
             // A static buffer that is only borrowed, with no length recorded. The copy has to
             // measure it and still end up owning its own block.
             static char text[] = "unmeasured";
             c->tag = VT_STRING;
             c->value.s = text;
             c->own = OWN_BORROWED;
         },
         "unmeasured", 11},
        {"wide", [](VRQ_State* s, TObject* c) { SetWide(s, c, u"ab"); }, std::string("a\0b\0", 4), 6},
        {"binary", [](VRQ_State* s, TObject* c) { SetBinary(s, c, std::string("a\0b", 3)); }, std::string("a\0b", 3), 4},
        {"null binary",
         [](VRQ_State*, TObject* c) {
             c->tag = VT_BINARY;
             // Owned, but with no block behind it: copying and freeing must both cope with the
             // null pointer and charge nothing.
             c->own = OWN_OWNED;
         },
         "", 0},
    };
    for (const Case& c : cases) {
        c.build(&L, &src);
        const int64_t before = M.memBytes;
        VRQ_DupObjectEx(&M, &L, &dst, &src, true);
        EXPECT_EQ(dst.tag, src.tag) << c.name;
        // Holds even where the source only borrowed its bytes.
        EXPECT_EQ(dst.own, OWN_OWNED) << c.name;
        EXPECT_EQ(As<std::string>(&dst), c.bytes) << c.name;
        EXPECT_EQ(M.memBytes - before, c.counted) << c.name;
        // The null binary is left out because there both pointers are null and would compare
        // equal.
        if (c.counted) {
            EXPECT_NE(+dst.value.p, +src.value.p) << c.name;
        }
        VRQ_FreeObjectContent(&M, &dst);
        // Freeing must credit exactly what the copy was charged, or the state's memory count would
        // drift.
        EXPECT_EQ(M.memBytes, before) << c.name;
        VRQ_FreeObjectContent(&L, &src);
    }
    // A binary copy carries the extra zero byte after its bytes.
    SetBinary(&L, &src, "xy");
    VRQ_DupObject(&L, &dst, &src, true);
    // Index 2 lies just behind the two data bytes, where the extra zero belongs.
    EXPECT_EQ(static_cast<char*>(dst.value.p)[2], '\0');
    VRQ_FreeObjectContent(&L, &dst);
    VRQ_FreeObjectContent(&L, &src);
}

TEST_F(DupTest, InternedStringsAndNumbersCrossStates) {
    TObject s, d;
    s.tag = VT_LSTR;
    s.value.ls = VRQ_SNew(&L, "key");
    VRQ_DupObjectEx(&M, &L, &d, &s, true);
    ASSERT_EQ(d.tag, VT_LSTR);
    EXPECT_EQ(d.value.ls->L, &M);
    // Interning the same text again in M gives the same pointer, so the copy really is M's own
    // entry and not one brought over from L.
    EXPECT_EQ(+d.value.ls, +VRQ_SNew(&M, "key"));

    for (uint8_t tag : {uint8_t(VT_DOUBLE), uint8_t(VT_INT64), uint8_t(VT_CFUNCTION)}) {
        TObject n, c;
        n.tag = tag;
        // Needs 33 bits, so a copy that went through a 32-bit field would lose the top one.
        n.value.i64 = 0x123456789;
        // A C function also uses the second field, so its 77 has to survive the copy; the plain
        // numbers leave it at 0.
        n.aux.word = tag == VT_CFUNCTION ? 77 : 0;
        VRQ_DupObjectEx(&M, &L, &c, &n, true);
        EXPECT_EQ(c.tag, tag);
        EXPECT_EQ(+c.value.i64, 0x123456789);
        EXPECT_EQ(+c.aux.word, tag == VT_CFUNCTION ? 77u : 0u);
    }
    // Tags without content of their own are borrowed bit copies.
    TObject odd, c;
    odd.tag = 31;
    odd.value.i64 = 5;
    VRQ_DupObjectEx(&M, &L, &c, &odd, true);
    EXPECT_EQ(c.tag, 31);
    EXPECT_EQ(c.own, OWN_BORROWED);
}

// These kinds refer to objects of one state. A copy into another gives nil plus an error, and must
// not take a reference on the way.
TEST_F(DupTest, KindsBoundToTheirStateAreNotCopiedAcross) {
    // This refusal is reported on the source state, so the callback goes on L and not on M.
    L.callback = record_dup_error;
    int host = 0;
    TReleaser rec{1, nullptr};
    TAny* any = VRQ_NewAnyWithDataEx(&L, nullptr, nullptr);
    for (uint8_t tag : {7, 12, 13, 16, 22, 23, 36, 37, 38, 39}) {
        TObject src, dst;
        src.tag = tag;
        // Each tag gets a payload of a suitable shape: a real object for VT_ANY, a counted record
        // for 22 and 39, and a plain address for the rest.
        src.value.p = tag == VT_ANY ? static_cast<void*>(any) : tag == 22 || tag == 39 ? static_cast<void*>(&rec) : &host;
        src.aux.p = nullptr;
        src.own = OWN_BORROWED;
        // Preset to an integer so that the nil expected below has to come from the call.
        SetInt(&dst, 4);
        gError.clear();
        VRQ_DupObjectEx(&M, &L, &dst, &src, true);
        EXPECT_EQ(dst.tag, VT_NIL) << int(tag);
        EXPECT_EQ(gError, "Cross duplicate type:" + std::to_string(tag) + " can not support");
    }
    // Still 1: a reference taken before the refusal would show here and would have no holder to
    // drop it.
    EXPECT_EQ(rec.uses, 1);
    EXPECT_EQ(any->uses, 1);
    // The source cell only borrowed the object, so it is freed by hand.
    VRQ_FreeAny(&L, any, 16);

    // Without a callback the language error is thrown.
    L.callback = nullptr;
    TObject src, dst;
    src.tag = VT_FUNCTION;
    src.own = OWN_BORROWED;
    // The message goes to stderr before the throw; capturing it keeps it out of the test output
    // and lets the text be compared.
    testing::internal::CaptureStderr();
    EXPECT_THROW(VRQ_DupObjectEx(&M, &L, &dst, &src, true), int);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: Cross duplicate type:7 can not support\n");
}

// Within one state a deep copy of these kinds does not clone the object but adds a reference, and
// the copy becomes an owner that must later drop it.
TEST_F(DupTest, SameStateCopiesOfObjectsShareThem) {
    int host = 0;
    int adds = 0;
    // The callback captures nothing, as it must convert to a plain function pointer, so it reaches
    // the counter through the state.
    L.reserved1[0] = &adds;
    L.callback = [](VRQ_State* s, int code, void*, void*) -> int64_t {
        if (code == VRQ_CB_ADDREF) ++*static_cast<int*>(s->reserved1[0]);
        return 0;
    };
    TReleaser rec{1, nullptr};
    // The use count is read from the start of the object, so a bare 32-bit integer can stand for
    // an expression here.
    int32_t exprUses = 1;
    TObject fn, ref, expr, c1, c2, c3;
    fn.tag = VT_FUNCTION;
    fn.value.p = &host;
    fn.aux.p = &rec;
    fn.own = OWN_BORROWED;
    // A function counts twice: the host is asked to add a reference, and the record in the second
    // field goes from 1 to 2. The copied reference below raises the same record to 3.
    VRQ_DupObject(&L, &c1, &fn, true);
    EXPECT_EQ(adds, 1);
    EXPECT_EQ(rec.uses, 2);
    EXPECT_EQ(c1.own, OWN_OWNED);
    ref.tag = VT_REF;
    ref.value.p = &rec;
    ref.aux.p = &fn;
    ref.own = OWN_BORROWED;
    VRQ_DupObject(&L, &c2, &ref, true);
    EXPECT_EQ(rec.uses, 3);
    EXPECT_EQ(+c2.aux.p, static_cast<void*>(&fn));
    expr.tag = VT_EXPRESSION;
    expr.value.p = &exprUses;
    expr.own = OWN_BORROWED;
    VRQ_DupObject(&L, &c3, &expr, true);
    EXPECT_EQ(exprUses, 2);
    for (TObject* c : {&c1, &c2, &c3}) c->own = OWN_BORROWED;  // the host's objects stay
    L.callback = nullptr;
    // The counter is a local variable, so its address must not stay in the state after the test.
    L.reserved1[0] = nullptr;
}

// Keys and nested tables have to be rebuilt in the target state. A key or child that still pointed
// into L would break once L released it.
TEST_F(DupTest, TableCopiedAcrossStatesInternsKeysInInsertionOrder) {
    TObject src, dst;
    SetNewTable(&L, &src);
    Hash* t = src.value.h;
    // Deliberately not in alphabetical order, so a copy that sorted the keys would be noticed.
    for (const char* k : {"zeta", "alpha", "mid"}) SetText(&L, VRQ_HashSetSZString(&L, t, k), k);
    SetInt(VRQ_HashSetInt(&L, t, 7), 70);
    // 2^33 does not fit 32 bits, so the copy must keep the wide key as it is.
    SetInt(VRQ_HashSetInt64(&L, t, int64_t{1} << 33), 1);
    TObject* nested = VRQ_HashSetSZString(&L, t, "nested");
    SetNewTable(&L, nested);
    SetWide(&L, VRQ_HashSetInt(&L, nested->value.h, 0), u"deep");

    VRQ_DupObjectEx(&M, &L, &dst, &src, true);
    ASSERT_EQ(dst.tag, VT_TABLE);
    Hash* c = dst.value.h;
    EXPECT_EQ(c->L, &M);
    // The first 22 characters cover the four string keys. They come ahead of the integer keys,
    // even though "nested" was added after those.
    EXPECT_EQ(IterationOrder(c).substr(0, 22), "zeta alpha mid nested ");
    // Lookups compare interned keys, so each one has to be M's own string.
    for (uint32_t i = 0; i < c->strCount; ++i) EXPECT_EQ(c->strIndex[i]->key.value.ls->L, &M);
    EXPECT_EQ(As<int>(VRQ_HashGetInt(c, 7)), 70);
    EXPECT_EQ(As<int>(VRQ_HashGetInt64(c, int64_t{1} << 33)), 1);
    TObject* n2 = VRQ_HashGetSZString(&M, c, "nested");
    ASSERT_EQ(n2->tag, VT_TABLE);
    EXPECT_NE(+n2->value.h, +nested->value.h);
    EXPECT_EQ(n2->value.h->L, &M);
    // The wide text read as bytes: four characters of two bytes, low byte first.
    EXPECT_EQ(As<std::string>(VRQ_HashGetInt(n2->value.h, 0)), std::string("d\0e\0e\0p\0", 8));

    // Within the state: an independent clone.
    TObject same;
    VRQ_DupObject(&L, &same, &src, true);
    EXPECT_NE(+same.value.h, t);
    // Writes to the clone only; the next line shows that the source table does not share the
    // entry.
    SetText(&L, VRQ_HashSetSZString(&L, same.value.h, "zeta"), "changed");
    EXPECT_EQ(As<std::string>(VRQ_HashGetSZString(&L, t, "zeta")), "zeta");

    VRQ_FreeObjectContent(&L, &same);
    VRQ_FreeObjectContent(&M, &dst);
    VRQ_FreeObjectContent(&L, &src);
}

TEST_F(DupTest, CopyHashIntoItselfChangesNothing) {
    TObject src;
    SetNewTable(&L, &src);
    SetInt(VRQ_HashSetInt(&L, src.value.h, 1), 1);
    // Source and destination are the same table. A copy that emptied its destination first would
    // lose the entries it was about to read.
    VRQ_DupHash(&L, src.value.h, +src.value.h);
    EXPECT_EQ(src.value.h->count, 1u);
    VRQ_FreeObjectContent(&L, &src);
}

TEST_F(DupTest, MatrixCopiesCellsAndColumnNames) {
    TObject names, src, dst;
    SetNewTable(&L, &names);
    SetText(&L, VRQ_HashSetInt(&L, names.value.h, 0), "open");
    SetText(&L, VRQ_HashSetInt(&L, names.value.h, 1), "close");
    // Two columns and three data rows, with the names from the table in the header row.
    ASSERT_EQ(VRQ_CreateMatrix(&L, &src, 2, 3, +names.value.h), 1);
    auto* m = static_cast<TMatrix*>(src.value.p);
    // The row index is one higher than the data row because of the header: data row 0, column 1 is
    // cell 1 * 2 + 1 = 3, and data row 2, column 0 is cell 3 * 2 = 6.
    SetText(&L, &m->cells[1 * 2 + 1], "r0c1");
    SetInt(&m->cells[3 * 2 + 0], 30);

    // The same checks within the state and across states: unlike functions or references, a matrix
    // is cloned in both cases.
    for (VRQ_State* target : {&L, &M}) {
        VRQ_DupObjectEx(target, &L, &dst, &src, true);
        ASSERT_EQ(dst.tag, VT_MATRIX);
        auto* c = static_cast<TMatrix*>(dst.value.p);
        ASSERT_NE(c, m);
        EXPECT_EQ(c->owner, target);
        EXPECT_EQ(c->rows, 3);
        EXPECT_EQ(c->cols, 2);
        EXPECT_EQ(As<std::string>(&c->cells[0]), "open");
        EXPECT_EQ(As<std::string>(&c->cells[3]), "r0c1");
        EXPECT_NE(+c->cells[3].value.s, +m->cells[3].value.s);
        EXPECT_EQ(As<int>(&c->cells[6]), 30);
        ASSERT_NE(c->colIndex, nullptr);
        // The map from name to column must be a separate table owned by the target, or freeing one
        // matrix would take the map from the other.
        EXPECT_NE(c->colIndex, m->colIndex);
        EXPECT_EQ(c->colIndex->L, target);
        EXPECT_EQ(As<int>(VRQ_HashGetSZString(target, c->colIndex, "close")), 1);
        VRQ_FreeObjectContent(target, &dst);
    }

    // Only the shape and the names.
    ASSERT_TRUE(DupMatrixStruct(&M, &dst, &src));
    auto* s = static_cast<TMatrix*>(dst.value.p);
    EXPECT_EQ(s->rows, 3);
    EXPECT_EQ(As<std::string>(&s->cells[1]), "close");
    // Data cells are nil, although the source holds a text at this very index.
    EXPECT_EQ(s->cells[3].tag, VT_NIL);
    EXPECT_EQ(As<int>(VRQ_HashGetSZString(&M, s->colIndex, "open")), 0);
    VRQ_FreeObjectContent(&M, &dst);
    // A table is no matrix, so the call refuses it.
    EXPECT_FALSE(DupMatrixStruct(&L, &dst, &names));

    VRQ_FreeObjectContent(&L, &src);
    VRQ_FreeObjectContent(&L, &names);
}

TEST_F(DupTest, TypedArrayCopyHasItsOwnElements) {
    TObject src, dst;
    const uint64_t dims[2] = {2, 2};
    TFixedMatrix* fm = VRQ_CreateFixedMatrixObj(&L, &src, 2, dims, FM_INT);
    ASSERT_NE(fm, nullptr);
    // Element 3 of four 32-bit integers; the read below names it by its byte offset, 3 * 4 = 12.
    reinterpret_cast<int32_t*>(VRQ_FMGetBuffer(fm))[3] = 9;
    VRQ_DupObjectEx(&M, &L, &dst, &src, true);
    ASSERT_EQ(dst.tag, VT_FMARRAY);
    auto* c = static_cast<TFixedMatrix*>(dst.value.p);
    EXPECT_NE(c, fm);
    EXPECT_EQ(VRQ_FMGetInt(c, 12), 9);
    VRQ_FreeObjectContent(&M, &dst);
    VRQ_FreeObjectContent(&L, &src);
}

// Computes the value on request, straight into the destination cell. It also hands back a heap
// text, which becomes the caller's to free.
int32_t compute_seven(VRQ_State* L, TGridCompute*, TObject* dst, int32_t flag, int32_t*, char** text) {
    EXPECT_EQ(flag, 1);
    SetText(L, dst, "seven");
    *text = VRQ_Strdup("a text the copy must free");
    return 1;
}

// Nothing is computed in advance, so "seven" can appear in a cell only through a call of
// compute_seven.
const GridDescriptor kSevenGrid = {nullptr, compute_seven, [](VRQ_State*, TGridCompute* rec) { rec->uses = 1; }};

TEST_F(DupTest, DeferredGridValueIsComputedIntoTheCopy) {
    TObject src, dst;
    src.tag = VT_GRIDCOMPUTE;
    src.value.p = VRQ_NewGridCompute(&L, &kSevenGrid);
    // Both modes compute. The shallow one does not move ownership here, unlike with a string, so
    // the source stays owned and can be computed again.
    for (bool deep : {true, false}) {
        VRQ_DupObject(&L, &dst, &src, deep);
        EXPECT_EQ(As<std::string>(&dst), "seven");
        EXPECT_EQ(src.tag, VT_GRIDCOMPUTE);
        EXPECT_EQ(src.own, OWN_OWNED);
        VRQ_FreeObjectContent(&L, &dst);
    }
    VRQ_FreeObjectContent(&L, &src);
}

// Following the cycle would recurse without end, so the copy stops at a depth limit. Both ways out
// are covered: a callback that returns, and a throw.
TEST_F(DupTest, DeepCopyOfACycleIsStoppedAndReported) {
    TObject a, b;
    SetNewTable(&L, &a);
    SetNewTable(&L, &b);
    // a[1] = b and b[1] = a, both shared: a cycle.
    VRQ_DupObjectHashRef(&L, VRQ_HashSetInt(&L, a.value.h, 1), &b, true);
    VRQ_DupObjectHashRef(&L, VRQ_HashSetInt(&L, b.value.h, 1), &a, true);
    // Reported on the destination state; a callback that returns lets the
    // copy end as a finite chain.
    M.callback = record_dup_error;
    TObject copy;
    VRQ_DupObjectEx(&M, &L, &copy, &a, true);
    EXPECT_EQ(gError, "Value nesting too deep to duplicate");
    EXPECT_EQ(copy.tag, VT_TABLE);
    // The chain is cut at the limit and no longer loops, so an ordinary release takes it apart.
    VRQ_FreeObjectContent(&M, &copy);
    // Without a callback the error is thrown and the partial copy released.
    M.callback = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_THROW(VRQ_DupObjectEx(&M, &L, &copy, &a, true), int);
    testing::internal::GetCapturedStderr();
    // The failed copy leaves nil and no table behind in M, so nobody has to clean up after the
    // throw.
    EXPECT_EQ(copy.tag, VT_NIL);
    EXPECT_EQ(M.tables, nullptr);
    // Breaking the cycle lets both tables go.
    VRQ_FreeObjectContent(&L, VRQ_HashSetInt(&L, b.value.h, 1));
    VRQ_FreeObjectContent(&L, &a);
    VRQ_FreeObjectContent(&L, &b);
}

}  // namespace
