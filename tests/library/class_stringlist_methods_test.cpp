// The string-list classes' members called by name: a new list's answers,
// index checks, single-character settings, comma and delimited text, sort
// and capacity rules, UTF-16 forms, Find's index variable, files through
// the sandbox, and bracket access through the operator.
#include <filesystem>

#include "tests/library/native_class_fixture.h"

namespace {

// Each test gets a fresh tstringlist in list. Calls by name put argument kinds, result tags and
// refusals under test along with the list's contents.
class ListMethods : public NativeClassTest {
protected:
    void SetUp() override {
        NativeClassTest::SetUp();
        list = New("tstringlist");
        // A fatal failure here keeps the test body from running, so the tests need no null check
        // of their own.
        ASSERT_NE(list, nullptr);
    }
    void Add(std::initializer_list<const char*> items) {
        for (const char* s : items) Get(list, "Add", {Str(s)});
    }
    std::string Comma() { return TextOf(Get(list, "CommaText")); }
    // Calls a member that should turn the call down: the result cell must be nil afterwards, and
    // the handled code goes back to the caller, which compares it with 0.
    int Refused(const char* name, std::vector<TObject*> args = {}) {
        TObject* r = Cell();
        const int rc = Call(list, name, std::move(args), r);
        EXPECT_EQ(r->tag, VT_NIL) << name;
        return rc;
    }
    TObject* list = nullptr;
};

TEST_F(ListMethods, NewListAnswers) {
    TObject* count = Get(list, "Count");
    EXPECT_EQ(count->tag, VT_INT);
    EXPECT_EQ(VRQ_AsInt(count), 0);
    TObject* capacity = Get(list, "Capacity");
    EXPECT_EQ(capacity->tag, VT_INT64);
    EXPECT_EQ(VRQ_AsInt64(capacity), 0);
    EXPECT_EQ(Comma(), "");
    EXPECT_EQ(TextOf(Get(list, "Delimiter")), ",");
    EXPECT_EQ(TextOf(Get(list, "QuoteChar")), "'");
    EXPECT_EQ(TextOf(Get(list, "NameValueSeparator")), "=");
    EXPECT_EQ(TextOf(Get(list, "LineBreak")), "\r\n");
    TObject* w = Get(list, "DelimiterW");
    ASSERT_EQ(w->tag, VT_WSTRING);
    EXPECT_EQ(std::u16string(VRQ_AsWString(w)), u",");
}

TEST_F(ListMethods, IndexedMembersCheckTheirRange) {
    Add({"a=1", "b=2"});
    EXPECT_EQ(Refused("Strings", {Int(2)}), 0) << "index Count";
    EXPECT_EQ(Refused("Strings", {Int(-1)}), 0);
    EXPECT_EQ(Refused("ValueFromIndex", {Int(2)}), 0);
    EXPECT_EQ(TextOf(Get(list, "Strings", {Int(1)})), "b=2");
    EXPECT_EQ(TextOf(Get(list, "ValueFromIndex", {Int(1)})), "2");
    EXPECT_EQ(TextOf(Get(list, "Names", {Int(2)})), "") << "Names answers empty out of range";
    EXPECT_EQ(TextOf(Get(list, "Names", {Int(0)})), "a");
    Get(list, "Exchange", {Int(0), Int(2)});
    Get(list, "Move", {Int(2), Int(0)});
    EXPECT_EQ(Comma(), "a=1,b=2") << "an index equal to Count changes nothing";
    EXPECT_EQ(Set(list, "Strings", Str("x"), {Int(2)}), 0);
    EXPECT_EQ(Set(list, "ValueFromIndex", Str("x"), {Int(5)}), 0);
    EXPECT_EQ(Comma(), "a=1,b=2");
    // StringsW replaces the whole item, a=1 becoming c=3, while ValueFromIndex keeps the name and
    // changes what follows the separator, b=2 becoming b=9.
    EXPECT_EQ(Set(list, "StringsW", Wide(u"c=3"), {Int(0)}), 1);
    EXPECT_EQ(Set(list, "ValueFromIndex", Str("9"), {Int(1)}), 1);
    EXPECT_EQ(Comma(), "c=3,b=9");
}

TEST_F(ListMethods, SingleCharacterSettings) {
    Add({"a", "b"});
    // The cases run in order on one list. A setting takes exactly one character, so two
    // characters, an empty string and an integer are refused; the accepted values come last and
    // are read back below.
    const struct {
        const char* name;
        TObject* value;
        int handled;
    } cases[] = {
        {"Delimiter", Str("ab"), 0},  {"Delimiter", Str(""), 0},   {"Delimiter", Int(1), 0},
        {"DelimiterW", Wide(u"ab"), 0}, {"Delimiter", Str("|"), 1}, {"QuoteCharW", Wide(u"\""), 1},
        {"NameValueSeparator", Str(":"), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Set(list, c.name, c.value), c.handled) << c.name;
    EXPECT_EQ(TextOf(Get(list, "DelimitedText")), "a|b");
    EXPECT_EQ(TextOf(Get(list, "QuoteChar")), "\"");
    EXPECT_EQ(TextOf(Get(list, "NameValueSeparator")), ":");
}

TEST_F(ListMethods, CommaTextRoundTripsWhateverTheDelimiter) {
    Set(list, "Delimiter", Str(";"));
    // CommaText splits at commas although Delimiter is a semicolon. The quoted comma does not
    // split, so there are three items, and reading the text back puts the quotes around y,z again.
    EXPECT_EQ(Set(list, "CommaText", Str("x,'y,z',w")), 1);
    EXPECT_EQ(VRQ_AsInt(Get(list, "Count")), 3);
    EXPECT_EQ(TextOf(Get(list, "Strings", {Int(1)})), "y,z");
    EXPECT_EQ(Comma(), "x,'y,z',w");
    EXPECT_EQ(Set(list, "DelimitedText", Str("p;q")), 1);
    EXPECT_EQ(Comma(), "p,q");
    EXPECT_EQ(Set(list, "Text", Str("l1\r\nl2")), 1);
    EXPECT_EQ(TextOf(Get(list, "GetText")), "l1\r\nl2");
    // LineBreak works both ways: the items l1 and l2 are now joined by it, and SetText below
    // splits m|n|o at it into three.
    EXPECT_EQ(Set(list, "LineBreak", Str("|")), 1);
    EXPECT_EQ(TextOf(Get(list, "Text")), "l1|l2");
    Get(list, "SetText", {Str("m|n|o")});
    EXPECT_EQ(VRQ_AsInt(Get(list, "Count")), 3);
    TObject* w = Get(list, "TextW");
    ASSERT_EQ(w->tag, VT_WSTRING);
    EXPECT_EQ(std::u16string(VRQ_AsWString(w)), u"m|n|o");
}

TEST_F(ListMethods, SortedAndCapacity) {
    // The case-insensitive order of the lists is descending.
    Add({"a", "c", "b"});
    // Setting the flag sorts at once, from a,c,b to c,b,a.
    EXPECT_EQ(Set(list, "Sorted", Int(1)), 1);
    EXPECT_EQ(Comma(), "c,b,a");
    EXPECT_EQ(VRQ_AsInt(Get(list, "Sorted")), 1);
    Get(list, "Insert", {Int(0), Str("z")});
    EXPECT_EQ(Set(list, "Sorted", Int(0)), 1);
    EXPECT_EQ(VRQ_AsInt(Get(list, "Sorted")), 0);
    EXPECT_EQ(Comma(), "z,c,b,a") << "clearing the flag does not reorder";
    // The list holds four items here, so 2 is too small. The text 9 would be large enough and is
    // refused for its kind.
    EXPECT_EQ(Set(list, "Capacity", Int(2)), 0) << "below Count";
    EXPECT_EQ(Set(list, "Capacity", Int(-1)), 0);
    EXPECT_EQ(Set(list, "Capacity", Str("9")), 0);
    EXPECT_EQ(Set(list, "Capacity", Int(10)), 1);
    EXPECT_GE(VRQ_AsInt64(Get(list, "Capacity")), 10);
    EXPECT_EQ(Set(list, "Duplicates", Int(2)), 1);
    EXPECT_EQ(VRQ_AsInt(Get(list, "Duplicates")), 2);
    EXPECT_EQ(Set(list, "CaseSensitive", Int(1)), 1);
    EXPECT_EQ(VRQ_AsInt(Get(list, "CaseSensitive")), 1);
}

TEST_F(ListMethods, ValuesFollowTheNameKind) {
    Add({"k=v"});
    // The kind of the name argument decides the kind of the answer: a wide name gives a wide
    // string, a narrow one a narrow string.
    EXPECT_EQ(Get(list, "Values", {Wide(u"k")})->tag, VT_WSTRING);
    TObject* narrow = Get(list, "Values", {Str("k")});
    EXPECT_EQ(narrow->tag, VT_STRING);
    EXPECT_EQ(TextOf(narrow), "v");
    EXPECT_EQ(Set(list, "Values", Str("w"), {Str("k")}), 1);
    EXPECT_EQ(Set(list, "Values", Str("2"), {Str("new")}), 1);
    EXPECT_EQ(Comma(), "k=w,new=2");
    EXPECT_EQ(VRQ_AsInt64(Get(list, "IndexOfName", {Str("new")})), 1);
    EXPECT_EQ(VRQ_AsInt64(Get(list, "IndexOf", {Str("absent")})), -1);
}

TEST_F(ListMethods, FindWritesTheIndexEvenWhenAbsent) {
    Add({"b", "d"});
    Set(list, "Sorted", Int(1));
    // The start value -7 is no index, so a missing write would show. In descending order the list
    // is d,b, so finding b later gives index 1.
    TObject* index = Int(-7);
    EXPECT_EQ(VRQ_AsInt(Get(list, "Find", {Str("c"), index})), 0);
    EXPECT_EQ(index->tag, VT_INT64);
    EXPECT_EQ(VRQ_AsInt64(index), 0);
    EXPECT_EQ(VRQ_AsInt(Get(list, "Find", {Str("b"), index})), 1);
    EXPECT_EQ(VRQ_AsInt64(index), 1);
}

TEST_F(ListMethods, ListsStreamsAndFiles) {
    Add({"one", "two"});
    TObject* other = New("thashedstringlist");
    Get(other, "Assign", {list});
    EXPECT_EQ(VRQ_AsInt(Get(other, "Equals", {list})), 1);
    Get(other, "AddStrings", {list});
    EXPECT_EQ(VRQ_AsInt(Get(other, "Count")), 4);
    EXPECT_EQ(Refused("Assign", {Int(1)}), 0);

    TObject* stream = New("tmemorystream");
    Get(list, "SaveToStream", {stream});
    // Goes back to the start, so that the load reads what the save has just written. The load
    // replaces the four items of other.
    Get(stream, "Seek", {Int(0)});
    Get(other, "LoadFromStream", {stream});
    EXPECT_EQ(TextOf(Get(other, "CommaText")), "one,two");
    EXPECT_EQ(Refused("LoadFromStream", {other}), 0);

    // Files are named by an alias and a file name. Both aliases lead to the same directory: what
    // data writes below is then loaded through ro.
    EXPECT_EQ(Refused("SaveToFile", {Str("ro"), Str("l.txt")}), 0) << "read-only alias";
    EXPECT_FALSE(std::filesystem::exists(dir.File("l.txt")));
    TObject* r = Cell();
    EXPECT_EQ(Call(list, "SaveToFile", {Str("data"), Str("l.txt")}, r), 1);
    EXPECT_EQ(TempDir::Read(dir.File("l.txt")), "one\r\ntwo");
    Get(list, "Clear");
    EXPECT_EQ(Call(list, "LoadFromFile", {Str("ro"), Wide(u"l.txt")}, r), 1);
    EXPECT_EQ(Comma(), "one,two");
    EXPECT_EQ(Refused("LoadFromFile", {Str("data")}), 0);
    // An index given as text is refused, not converted, while the integer 9 further down is past
    // the end and changes nothing.
    EXPECT_EQ(Refused("Delete", {Str("0")}), 0);
    Get(list, "Delete", {Int(0)});
    Get(list, "Delete", {Int(9)});
    EXPECT_EQ(Comma(), "two");
}

TEST_F(ListMethods, UnknownNamesAndModesAreRefused) {
    EXPECT_EQ(Refused("NoSuchMember"), 0);
    EXPECT_EQ(Refused("Count", {Int(1)}), 0);
    EXPECT_EQ(Set(list, "Count", Int(1)), 0);
    EXPECT_EQ(Set(list, "Add", Str("x")), 0);
}

TEST_F(ListMethods, BracketsGoThroughTheOperator) {
    Add({"a=1"});
    _TAnyMan* man = VRQ_GetAny(list)->man;
    TObject* r = Cell();
    // An integer key answers the item at that index, a string key the value stored under that
    // name, as Strings and Values do.
    ASSERT_EQ(man->op(&L, 101, list, Int(0), r), 1);
    EXPECT_EQ(TextOf(r), "a=1");
    TObject* byName = Cell();
    ASSERT_EQ(man->op(&L, 101, list, Str("a"), byName), 1);
    EXPECT_EQ(TextOf(byName), "1");
}

}  // namespace
