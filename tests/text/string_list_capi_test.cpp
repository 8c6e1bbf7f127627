/*
 * Drives the string list through its two outer faces: C functions that take the list as a void*
 * handle, and the operator function that indexes a list held in a state's value. In the handle
 * tests each created list is freed at the end, and texts the caller owns go through Take. The
 * operator tests share a fixture that wraps a TStringList in a value, calls the operator with key
 * and result cells, and looks at the list directly to see what a write did. Its teardown also
 * checks that the state's byte counter returns to zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/alloc.h"
#include "runtime/lany.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/lvalue_access.h"
#include "runtime/ltable.h"
#include "tests/text/temp_dir.h"
#include "text/stringlist/string_list.h"
#include "text/stringlist/string_list_capi.h"
#include "tests/text/heap_text.h"

namespace {

using heap_text::Take;

// One list is carried through the whole test, so each expectation builds on the calls before it; a
// call inserted in the middle can change the indexes and texts expected further down.
TEST(StringListCApi, Basics) {
    VRQ_StringListFree(nullptr);
    void* l = VRQ_StringListCreate(nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(VRQ_StringListAdd(l, "b=2"), 0);
    EXPECT_EQ(VRQ_StringListAppend(l, "a=1"), 1);
    // A null text is refused with -1 and adds nothing, so the count stays 2.
    EXPECT_EQ(VRQ_StringListAdd(l, nullptr), -1);
    EXPECT_EQ(VRQ_StringListCount(l), 2);
    EXPECT_STREQ(VRQ_StringListStrings(l, 1), "a=1");
    EXPECT_EQ(VRQ_StringListStrings(l, 2), nullptr);
    // An absent name gives a static "", an absent index a new "" to free.
    const char* none = VRQ_StringListValues(l, "zz");
    EXPECT_STREQ(none, "");
    EXPECT_EQ(none, VRQ_StringListValues(l, "yy"));
    EXPECT_EQ(Take(VRQ_StringListNames(l, 7)), "");
    EXPECT_EQ(Take(VRQ_StringListValueFromIndex(l, 7)), "");
    EXPECT_EQ(Take(VRQ_StringListNames(l, 0)), "b");
    EXPECT_STREQ(VRQ_StringListValues(l, "a"), "1");
    EXPECT_EQ(VRQ_StringListIndexOfName(l, "a"), 1);
    // No item is named "c" yet, so setting its value appends "c=3" as the third item.
    VRQ_StringListSetValues(l, "c", "3");
    EXPECT_EQ(Take(VRQ_StringListText(l)), "b=2\r\na=1\r\nc=3");
    EXPECT_EQ(Take(VRQ_StringListCommaText(l)), "b=2,a=1,c=3");
    VRQ_StringListSetDelimiter(l, ';');
    EXPECT_EQ(VRQ_StringListDelimiter(l), ';');
    EXPECT_EQ(Take(VRQ_StringListDelimitedText(l)), "b=2;a=1;c=3");
    EXPECT_EQ(Take(VRQ_StringListDelimitedTextCall(l, '/')), "b=2/a=1/c=3");
    // Without case sensitivity the sort is descending: c=3, b=2, a=1. Hence the index 2 for "A=1"
    // and 1 for "B=2" below.
    VRQ_StringListSort(l);
    EXPECT_TRUE(VRQ_StringListSorted(l));
    i64 index = -5;
    EXPECT_TRUE(VRQ_StringListFind(l, "A=1", &index));
    EXPECT_EQ(index, 2);
    // The item is there, but without a place to store its index the search reports false.
    EXPECT_FALSE(VRQ_StringListFind(l, "A=1", nullptr));
    EXPECT_EQ(VRQ_StringListIndexOf(l, "B=2"), 1);
    VRQ_StringListSetCaseSensitive(l, true);
    EXPECT_TRUE(VRQ_StringListCaseSensitive(l));
    EXPECT_EQ(VRQ_StringListIndexOf(l, "B=2"), -1);
    VRQ_StringListSetDuplicates(l, 1);
    EXPECT_EQ(VRQ_StringListDuplicates(l), 1);
    VRQ_StringListSetNameValueSeparator(l, ':');
    EXPECT_EQ(VRQ_StringListNameValueSeparator(l), ':');
    VRQ_StringListSetQuoteChar(l, '"');
    EXPECT_EQ(VRQ_StringListQuoteChar(l), '"');

    void* other = VRQ_StringListCreate(nullptr);
    VRQ_StringListAssign(other, l);
    EXPECT_TRUE(VRQ_StringListEquals(other, l));
    VRQ_StringListAddStrings(other, l);
    EXPECT_EQ(VRQ_StringListCount(other), 6);
    // This content is not checked: the next call replaces it, as each of these setters drops the
    // old items before the new ones count.
    VRQ_StringListSetCommaText(other, "x,y");
    VRQ_StringListSetDelimitedTextCall(other, "p/q", '/');
    EXPECT_EQ(Take(VRQ_StringListText(other)), "p\r\nq");
    VRQ_StringListSetDelimitedText(other, "m;n");
    VRQ_StringListSetText(other, "1\r\n2");
    // From "1", "2" the list goes to 0,1,2 by the insert, 0,1 by the delete, 1,0 by the move, 0,1
    // by the exchange, and "1" is then overwritten with "one".
    VRQ_StringListInsert(other, 0, "0");
    VRQ_StringListDelete(other, 2);
    VRQ_StringListMove(other, 0, 1);
    VRQ_StringListExchange(other, 0, 1);
    VRQ_StringListSetStrings(other, 1, "one");
    EXPECT_EQ(Take(VRQ_StringListText(other)), "0\r\none");
    VRQ_StringListSetValueFromIndex(other, 1, "v");  // no separator: ignored
    EXPECT_EQ(Take(VRQ_StringListValueFromIndex(other, 1)), "");
    VRQ_StringListClear(other);
    EXPECT_EQ(VRQ_StringListCount(other), 0);
    VRQ_StringListSetSorted(other, true);
    EXPECT_TRUE(VRQ_StringListSorted(other));
    VRQ_StringListFree(other);
    VRQ_StringListFree(l);
}

// No exception leaves the C functions: bad indexes change nothing, a
// capacity beyond the limit leaves the list as it was.
TEST(StringListCApi, BadArgumentsChangeNothing) {
    void* l = VRQ_StringListCreate(nullptr);
    VRQ_StringListSetText(l, "a=1\r\nb");
    const std::string before = Take(VRQ_StringListText(l));
    // The same Exchange and Move calls on a TStringList throw an int; here the C functions must
    // swallow it and leave both items in place.
    VRQ_StringListExchange(l, 0, 5);
    VRQ_StringListExchange(l, -1, 0);
    VRQ_StringListMove(l, 0, 2);
    VRQ_StringListMove(l, 9, 0);
    VRQ_StringListSetStrings(l, 2, "x");
    VRQ_StringListSetValueFromIndex(l, -1, "x");
    // Index 1 is valid, but its item "b" has no separator, so there is no value to replace.
    VRQ_StringListSetValueFromIndex(l, 1, "x");
    // Insert accepts an index equal to the count as an append, so with two items 3 is the first
    // bad one, while SetStrings above already fails at 2.
    VRQ_StringListInsert(l, 3, "x");
    VRQ_StringListDelete(l, -1);
    VRQ_StringListSetCapacity(l, ~u64{0});
    VRQ_StringListSetCapacity(l, u64{1} << 40);
    EXPECT_EQ(Take(VRQ_StringListText(l)), before);
    EXPECT_LT(VRQ_StringListCapacity(l), 1 << 20);

    // A null handle is ignored.
    EXPECT_EQ(VRQ_StringListCount(nullptr), 0);
    EXPECT_EQ(VRQ_StringListAdd(nullptr, "x"), -1);
    EXPECT_EQ(VRQ_StringListStrings(nullptr, 0), nullptr);
    // On a null handle the text is null rather than a new empty text, while Values still gives "",
    // so a caller may read that result without a check.
    EXPECT_EQ(VRQ_StringListText(nullptr), nullptr);
    EXPECT_STREQ(VRQ_StringListValues(nullptr, "a"), "");
    VRQ_StringListExchange(nullptr, 0, 1);
    VRQ_StringListFree(l);
}

TEST(StringListCApi, Files) {
    TempDir dir;
    void* l = VRQ_StringListCreate(nullptr);
    VRQ_StringListSetText(l, "x\r\ny");
    EXPECT_TRUE(VRQ_StringListSaveToFile(l, dir.File("a.txt").c_str()));
    void* r = VRQ_StringListCreate(nullptr);
    EXPECT_TRUE(VRQ_StringListLoadFromFile(r, dir.File("a.txt").c_str()));
    EXPECT_TRUE(VRQ_StringListEquals(l, r));
    const std::string d = dir.Dir();
    // Widening byte by byte is right only for an ASCII directory name; the file name itself is
    // beyond ASCII to exercise the wide path.
    const std::u16string wide = std::u16string(d.begin(), d.end()) + u"表.txt";
    EXPECT_TRUE(VRQ_StringListSaveToFileW(l, wide.c_str()));
    EXPECT_TRUE(VRQ_StringListLoadFromFileW(r, wide.c_str()));
    EXPECT_TRUE(VRQ_StringListEquals(l, r));
    EXPECT_FALSE(VRQ_StringListLoadFromFile(r, dir.File("missing").c_str()));
    // A failed load still empties the list, which held "x" and "y" before.
    EXPECT_EQ(VRQ_StringListCount(r), 0);
    VRQ_StringListFree(l);
    VRQ_StringListFree(r);
}

// The operator on a native string-list object of a state.
class StringListOperator : public ::testing::Test {
protected:
    void SetUp() override {
        VRQ_SInit(&L);
        man = VRQ_NewAnyMan("tstringlist", nullptr, &freeTStringList, nullptr, &TStringListOperator, nullptr);
        // The list is built on the state, so its memory is charged to L. Nothing in the fixture
        // deletes it: the value in self takes it over, and freeTStringList, given to the manager,
        // is there to release it.
        list = new TStringList(&L);
        list->SetText("k=1\r\nb\r\nc");
        VRQ_SetTypeAny(&L, &self, VRQ_NewAnyWithDataEx(&L, man, list));
    }
    void TearDown() override {
        // The cells go first, while the manager that knows how to free the list still exists. The
        // counter is read only after VRQ_SFreeAll, because the state's own tables are charged to
        // it too.
        for (TObject* cell : {&self, &key, &value, &result, &cells[0], &cells[1]}) VRQ_FreeObjectContent(&L, cell);
        VRQ_FreeAnyMan(man);
        VRQ_GCCollect(&L, 0);
        VRQ_SFreeAll(&L);
        EXPECT_EQ(L.memBytes, 0) << "the list's charges were not given back";
    }

    // The operator returns 1 when it handled the access and 0 when it refused. A read takes the
    // key cell and fills result; a write takes key and value side by side in cells and has no
    // result.
    int Read(TObject* k) { return TStringListOperator(&L, 101, &self, k, &result); }
    int Write() { return TStringListOperator(&L, 102, &self, cells, nullptr); }

    VRQ_State L{};
    _TAnyMan* man = nullptr;
    // Borrowed from self for looking at the content; it is valid only until TearDown frees that
    // cell.
    TStringList* list = nullptr;
    TObject self;
    TObject key;
    TObject value;
    TObject result;
    TObject cells[2];
};

// The type of the key picks both the lookup and the type of the result: an int or a byte string
// gives a byte string, an int64 or a wide string gives a wide one. Numbers select an item, strings
// the value of a name.
TEST_F(StringListOperator, IndexRead) {
    VRQ_SetInt(&L, &key, 0);
    ASSERT_EQ(Read(&key), 1);
    EXPECT_EQ(result.tag, VT_STRING);
    EXPECT_STREQ(VRQ_AsString(&result), "k=1");
    VRQ_SetInt64(&L, &key, 0);
    ASSERT_EQ(Read(&key), 1);
    EXPECT_EQ(result.tag, VT_WSTRING);
    EXPECT_EQ(std::u16string(VRQ_AsWString(&result)), u"k=1");
    VRQ_SetInt(&L, &key, 3);
    EXPECT_EQ(Read(&key), 0);
    VRQ_SetInt(&L, &key, -1);
    EXPECT_EQ(Read(&key), 0);
    VRQ_SetString(&L, &key, "k");
    ASSERT_EQ(Read(&key), 1);
    EXPECT_STREQ(VRQ_AsString(&result), "1");
    // An absent name is a successful read of "", unlike an index outside the list, which is
    // refused.
    VRQ_SetString(&L, &key, "absent");
    ASSERT_EQ(Read(&key), 1);
    EXPECT_STREQ(VRQ_AsString(&result), "");
    VRQ_SetWString(&L, &key, u"k");
    ASSERT_EQ(Read(&key), 1);
    EXPECT_EQ(std::u16string(VRQ_AsWString(&result)), u"1");
    VRQ_SetReal(&L, &key, 0.0);
    EXPECT_EQ(Read(&key), 0);
    EXPECT_EQ(TStringListOperator(&L, 7, &self, &key, &result), 0);
    // A value that is no string list.
    EXPECT_EQ(TStringListOperator(&L, 101, &key, &key, &result), 0);
}

TEST_F(StringListOperator, IndexWrite) {
    VRQ_SetString(&L, &cells[0], "k");
    VRQ_SetString(&L, &cells[1], "2");
    ASSERT_EQ(Write(), 1);
    EXPECT_STREQ(list->Strings(0), "k=2");
    VRQ_SetWString(&L, &cells[0], u"z");
    VRQ_SetWString(&L, &cells[1], u"9");
    ASSERT_EQ(Write(), 1);
    EXPECT_STREQ(list->Strings(3), "z=9");
    // A number as key replaces the whole item, not its value. cells[1] still holds the wide "9",
    // so "b" becomes "9".
    VRQ_SetInt64(&L, &cells[0], 1);
    ASSERT_EQ(Write(), 1);
    EXPECT_STREQ(list->Strings(1), "9");
    const std::string before = list->Text();
    VRQ_SetInt(&L, &cells[0], 5);
    EXPECT_EQ(Write(), 0);
    // The index is valid here; it is the integer value that makes the operator refuse.
    VRQ_SetInt(&L, &cells[0], 0);
    VRQ_SetInt(&L, &cells[1], 7);
    EXPECT_EQ(Write(), 0);
    VRQ_SetReal(&L, &cells[0], 1.0);
    VRQ_SetString(&L, &cells[1], "x");
    EXPECT_EQ(Write(), 0);
    EXPECT_EQ(list->Text(), before);
}

}  // namespace
