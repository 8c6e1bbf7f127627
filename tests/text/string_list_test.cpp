/*
 * Tests TStringList itself: order and search, editing, name=value items, the joined and split text
 * forms, memory charges, comparison and files. Fill puts items in through Add and ItemsOf copies
 * them out, so most checks compare whole lists. Case-insensitive sorting is descending and
 * case-sensitive sorting ascending, which explains many expected indexes. GBK texts whose second
 * byte equals a delimiter, quote or separator show that splitting goes by characters, not bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "tests/text/gbk_text.h"
#include "tests/text/locale_sweep.h"
#include "tests/text/temp_dir.h"
#include "text/stringlist/string_list.h"

namespace {

// Copies the items, so a snapshot taken before an edit stays valid for comparison after it.
std::vector<std::string> ItemsOf(const TStringList& l) {
    std::vector<std::string> out;
    for (i64 i = 0; i < l.Count(); ++i) out.push_back(*l.Item(i));
    return out;
}

using Items = std::vector<std::string>;

void Fill(TStringList& l, const Items& items) {
    for (const auto& s : items) l.Add(s);
}

TEST(StringList, Defaults) {
    TStringList l;
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Delimiter(), ',');
    EXPECT_EQ(l.NameValueSeparator(), '=');
    EXPECT_EQ(l.QuoteChar(), '\'');
    EXPECT_STREQ(l.LineBreak(), "\r\n");
    EXPECT_FALSE(l.CaseSensitive());
    EXPECT_EQ(l.Duplicates(), 0);
    EXPECT_FALSE(l.Sorted());
}

TEST(StringList, OrderAndSortedAdd) {
    TStringList l;
    Fill(l, {"a", "C", "b"});
    l.Sort();
    EXPECT_EQ(ItemsOf(l), (Items{"C", "b", "a"}));
    EXPECT_TRUE(l.Sorted());
    TStringList cs;
    // With case sensitivity the order turns ascending by byte value: the empty text first, then
    // 'C' (0x43) ahead of 'a' (0x61).
    cs.SetCaseSensitive(true);
    Fill(cs, {"a", "C", "b", "ab", ""});
    cs.Sort();
    EXPECT_EQ(ItemsOf(cs), (Items{"", "C", "a", "ab", "b"}));

    // The sorted list is c, b, a, and "bb" lands between c and b at 1, which moves "b" to 2.
    // Adding "b" again returns 2 without growing the list for mode 0, inserts a fifth item at 2
    // for mode 1, and is refused with -1 for mode 2.
    for (int dup : {0, 1, 2}) {
        TStringList s;
        Fill(s, {"c", "b", "a"});
        s.SetSorted(true);
        s.SetDuplicates(dup);
        EXPECT_EQ(s.Add("bb"), 1);
        EXPECT_EQ(s.Add("b"), dup == 2 ? -1 : 2) << dup;
        EXPECT_EQ(s.Count(), dup == 1 ? 5 : 4) << dup;
        // An item that differs only in case is no duplicate.
        EXPECT_GE(s.Add("B"), 0);
    }
    TStringList s;
    Fill(s, {"x", "m", "a"});
    s.Sort();
    i64 index = 99;
    // A failed search must leave index as it was, so the 99 survives.
    EXPECT_FALSE(s.Find("q", index));
    EXPECT_EQ(index, 99);
    EXPECT_TRUE(s.Find("M", index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(s.IndexOf("A"), 2);
    s.SetCaseSensitive(true);
    EXPECT_EQ(s.IndexOf("A"), -1);
}

// Sorting and searching fold the ASCII letters only: a Latin-1 locale would
// fold GBK bytes, a Turkish one would part "i" from "I".
TEST(StringList, OrderIgnoresTheLocale) {
    ForEachLocale([] {
        TStringList l;
        Fill(l, {"i", "\xC4\xE3", "I", "\xE4\xE3", "j"});
        l.Sort();
        const auto items = ItemsOf(l);
        // Descending order puts the bytes above 0x7F first, compared as unsigned, then j, then the
        // two forms of i in either order.
        EXPECT_EQ(items[0], "\xE4\xE3");
        EXPECT_EQ(items[1], "\xC4\xE3");
        EXPECT_EQ(items[2], "j");
        i64 index = -1;
        EXPECT_TRUE(l.Find("I", index));
        EXPECT_EQ(l.IndexOf("I"), l.IndexOf("i"));
        EXPECT_EQ(l.IndexOf("\xC4\xE3"), 1);
        // This text differs from an item only by 0x20 in its second byte, so a search that folded
        // non-ASCII letters would wrongly find it.
        EXPECT_FALSE(l.Find("\xC4\xC3", index));
    });
}

TEST(StringList, EditingAndBadIndexes) {
    TStringList l;
    Fill(l, {"a", "b", "c"});
    l.SetSorted(true);
    // An index equal to the count appends. Placing an item by hand may break the order, so the
    // sorted flag is cleared.
    l.Insert(3, "d");
    EXPECT_FALSE(l.Sorted());
    // Insert and Delete ignore a bad index, whereas Exchange, Move and SetStrings below throw an
    // int.
    l.Insert(9, "z");
    l.Insert(-1, "z");
    l.Delete(7);
    l.Delete(0);
    EXPECT_EQ(ItemsOf(l), (Items{"b", "a", "d"}));  // sorted descending, then edited
    l.Exchange(0, 2);
    EXPECT_EQ(ItemsOf(l), (Items{"d", "a", "b"}));
    l.Move(0, 2);
    EXPECT_EQ(ItemsOf(l), (Items{"a", "b", "d"}));
    const auto before = ItemsOf(l);
    for (const auto& [a, b] : {std::pair<i64, i64>{-1, 0}, {0, 3}, {3, 0}}) {
        EXPECT_THROW(l.Exchange(a, b), int);
        EXPECT_THROW(l.Move(a, b), int);
    }
    EXPECT_THROW(l.SetStrings(3, "x"), int);
    EXPECT_THROW(l.SetValueFromIndex(-1, "x"), int);
    EXPECT_THROW(l.SetValueFromIndex(0, "x"), int);  // no separator
    // One past the end is neither an error nor a change here, although -1 throws.
    l.SetValueFromIndex(3, "x");
    EXPECT_EQ(ItemsOf(l), before);
    EXPECT_EQ(l.Strings(3), nullptr);
    EXPECT_EQ(l.Strings(-1), nullptr);
    l.SetStrings(1, "B");
    EXPECT_STREQ(l.Strings(1), "B");
}

TEST(StringList, NameValueItems) {
    TStringList l;
    Fill(l, {"=x", "k=1", "K=2", "noseparator"});
    EXPECT_EQ(l.Names(0), "");
    // A separator in first place yields no value by index, yet Values("") finds "x" and
    // SetValueFromIndex can replace it.
    EXPECT_EQ(l.ValueFromIndex(0), "");
    EXPECT_STREQ(l.Values(""), "x");
    l.SetValueFromIndex(0, "y");
    EXPECT_STREQ(l.Strings(0), "=y");
    EXPECT_EQ(l.Names(1), "k");
    EXPECT_EQ(l.ValueFromIndex(1), "1");
    EXPECT_EQ(l.Names(3), "");
    EXPECT_EQ(l.Names(9), "");
    // Without case sensitivity the first match wins: "k=1" at 1, not "K=2" at 2.
    EXPECT_EQ(l.IndexOfName("K"), 1);
    EXPECT_STREQ(l.Values("missing"), "");
    // The item is rewritten with the name as given, so "k=1" becomes "K=v" and a case-sensitive
    // search for "k" later fails.
    l.SetValues("K", "v");
    EXPECT_STREQ(l.Strings(1), "K=v");
    l.SetValues("new", "");
    EXPECT_STREQ(l.Strings(4), "new=");
    l.SetCaseSensitive(true);
    EXPECT_EQ(l.IndexOfName("K"), 1);
    EXPECT_STREQ(l.Values("K"), "v");
    EXPECT_EQ(l.IndexOfName("k"), -1);

    // A separator that is the trail byte of 亅 is no separator.
    TStringList p;
    p.SetNameValueSeparator('|');
    Fill(p, {gbktest::kJue + "|v", "a" + gbktest::kJue});
    EXPECT_EQ(p.Names(0), gbktest::kJue);
    EXPECT_EQ(p.ValueFromIndex(0), "v");
    EXPECT_EQ(p.Names(1), "");
    // Taking the second byte of the character for the separator would leave "a\x81" as a name.
    EXPECT_EQ(p.IndexOfName("a\x81"), -1);
    EXPECT_STREQ(p.Values(gbktest::kJue.c_str()), "v");
}

TEST(StringList, TextForms) {
    TStringList l;
    Fill(l, {"a", "b"});
    EXPECT_EQ(l.Text(), "a\r\nb");
    EXPECT_EQ(l.GetTextWithSplit("|"), "a|b");
    // A line break at the very end closes the last item and does not start an empty one.
    l.SetText("a\r\nb\r\n");
    EXPECT_EQ(ItemsOf(l), (Items{"a", "b"}));
    // Only the full "\r\n" splits, so a lone "\n" stays inside its item.
    l.SetText("x\ny\r\n\r\nz");
    EXPECT_EQ(ItemsOf(l), (Items{"x\ny", "", "z"}));
    l.SetText("");
    EXPECT_EQ(l.Count(), 0);
    // Unlike SetText, split makes one empty item out of an empty text.
    l.split("", "");
    EXPECT_EQ(ItemsOf(l), (Items{""}));
    l.SetLineBreak("\\");
    l.SetText(("a\\" + gbktest::kNoReverse + "\\b").c_str());
    EXPECT_EQ(ItemsOf(l), (Items{"a", gbktest::kNoReverse, "b"}));
    // The list keeps a copy of its line break.
    std::string lineBreak = "--";
    l.SetLineBreak(lineBreak.c_str());
    lineBreak = "##";
    EXPECT_EQ(l.Text(), "a--" + gbktest::kNoReverse + "--b");

    TStringList c;
    Fill(c, {"a,b", "c"});
    EXPECT_EQ(c.CommaText(), "'a,b',c");
    c.Clear();
    // A single empty item is quoted, because a bare empty text would read back as no items. With
    // the quote character set to '\0' nothing is quoted and that difference is lost.
    c.Add("");
    EXPECT_EQ(c.CommaText(), "''");
    c.SetQuoteChar('\0');
    EXPECT_EQ(c.CommaText(), "");
    c.SetQuoteChar('\'');
    c.Clear();
    c.Add("it's");
    EXPECT_EQ(c.CommaText(), "'it''s'");
    c.Clear();
    Fill(c, {"a b", "", "c"});
    // A blank does not call for quotes, and an empty item among others needs none, since the
    // delimiters already mark it.
    EXPECT_EQ(c.CommaText(), "a b,,c");

    struct Case {
        const char* in;
        Items out;
    };
    // Notable rows: a blank after the comma belongs to the item, a quote left open runs to the end
    // of the text, and a lone comma gives two empty items.
    const Case cases[] = {
        {"a,b", {"a", "b"}},     {"a,", {"a", ""}},       {",a", {"", "a"}},
        {"'x,y',z", {"x,y", "z"}}, {"'it''s'", {"it's"}}, {"a, b", {"a", " b"}},
        {"''", {""}},           {"", {}},                {"'ab", {"ab"}},
        {",", {"", ""}},
    };
    for (const auto& cs : cases) {
        c.SetCommaText(cs.in);
        EXPECT_EQ(ItemsOf(c), cs.out) << cs.in;
    }
    c.SetDelimiter(';');
    c.SetDelimitedText("a;b,c");
    EXPECT_EQ(ItemsOf(c), (Items{"a", "b,c"}));
    EXPECT_EQ(c.DelimitedText(), "a;b,c");
    // Setting the text from one of the list's own items.
    c.SetText(c.Strings(1));
    EXPECT_EQ(ItemsOf(c), (Items{"b,c"}));
    c.SetCommaText(c.Strings(0));
    EXPECT_EQ(ItemsOf(c), (Items{"b", "c"}));
}

// The delimited text of any list of GBK texts reads back as the same list,
// for delimiters and quote characters that are also trail bytes.
TEST(StringList, DelimitedTextRoundTrips) {
    ForEachLocale([] {
        // The fixed seed makes a failing round repeat. Each round has 1 to 5 items, and some may
        // be empty.
        std::mt19937 gen(21);
        for (int round = 0; round < 200; ++round) {
            Items items(1 + gen() % 5);
            for (auto& s : items) s = gbktest::RandomText(gen, gen() % 6);
            for (const auto& [d, q] : {std::pair{',', '\''}, {'|', '"'}, {'\\', '|'}, {'d', '\\'}}) {
                TStringList out;
                out.SetDelimiter(d);
                out.SetQuoteChar(q);
                Fill(out, items);
                TStringList in;
                in.SetDelimiter(d);
                in.SetQuoteChar(q);
                in.SetDelimitedText(out.DelimitedText().c_str());
                ASSERT_EQ(ItemsOf(in), items) << out.DelimitedText();
            }
        }
    });
}

// Every charge is given back: the state's counter returns to where it was.
TEST(StringList, MemoryBalances) {
    VRQ_State L{};
    VRQ_SInit(&L);
    const i64 base = L.memBytes;  // the state's own string table
    {
        TStringList l(&L);
        l.Add("abc");
        // Three bytes and the terminator.
        EXPECT_EQ(L.memBytes - base, 4);
        l.Delete(0);
        EXPECT_EQ(L.memBytes - base, 0);
        Fill(l, {"a", "bb"});
        l.SetStrings(0, "aaaa");
        l.SetValues("k", "v");
        l.SetCapacity(100);
        EXPECT_EQ(L.memBytes - base, l.AccountedBytes());
        // "aaaa", "bb" and "k=v" with their terminators take 5, 3 and 4 bytes, and 100 slots of 8
        // bytes take 800.
        EXPECT_EQ(l.AccountedBytes(), 5 + 3 + 4 + 800);
        l.SetCapacity(50);
        l.Clear();
        // Clear gives back the slots as well as the texts.
        EXPECT_EQ(L.memBytes - base, 0);
        l.SetCapacity(200);
        TStringList copy(&L);
        copy.Assign(&l);
        // The copy is charged as much as the source, so Assign takes over the capacity too.
        EXPECT_EQ(L.memBytes - base, 2 * l.AccountedBytes());
        l.SetText("x\r\ny");
        // Adding a list to itself must stop at the two items it had at the start, giving 4.
        l.AddStrings(&l);
        EXPECT_EQ(l.Count(), 4);
        // The refusal must come before any charge is made, or the sum below would not match.
        EXPECT_THROW(l.SetCapacity(TStringList::kMaxCapacity + 1), std::length_error);
        EXPECT_EQ(L.memBytes - base, l.AccountedBytes() + copy.AccountedBytes());
    }
    // Both lists end with the block above; they give their charges back to L, so they must go
    // before VRQ_SFreeAll.
    EXPECT_EQ(L.memBytes - base, 0);
    VRQ_SFreeAll(&L);
}

TEST(StringList, EqualsAndAssign) {
    TStringList a;
    TStringList b;
    Fill(a, {"x", "y"});
    Fill(b, {"x", "y"});
    EXPECT_TRUE(a.Equals(&b));
    // Equals looks at the capacity too: the same two items with different room are not equal.
    b.SetCapacity(10);
    EXPECT_FALSE(a.Equals(&b));
    TStringList c;
    a.SetCaseSensitive(true);
    a.SetDelimiter(';');
    a.SetLineBreak("\n");
    a.SetDuplicates(2);
    c.Assign(&a);
    EXPECT_EQ(ItemsOf(c), ItemsOf(a));
    EXPECT_TRUE(c.CaseSensitive());
    EXPECT_EQ(c.Delimiter(), ';');
    EXPECT_EQ(c.Duplicates(), 2);
    EXPECT_STREQ(c.LineBreak(), "\n");
    EXPECT_NE(c.LineBreak(), a.LineBreak());
    EXPECT_TRUE(c.Equals(&a));
    // Assigning a list to itself must not clear the items it is about to copy.
    c.Assign(&c);
    EXPECT_EQ(c.Count(), 2);
}

TEST(StringList, Files) {
    TempDir dir;
    TStringList l;
    l.Add("stale");
    EXPECT_FALSE(l.LoadFromFile(dir.File("missing").c_str()));
    EXPECT_EQ(l.Count(), 0);
    Fill(l, {"one", gbktest::kYueDing, ""});
    EXPECT_TRUE(l.SaveToFile(dir.File("l.txt").c_str()));
    EXPECT_EQ(TempDir::Read(dir.File("l.txt")), "one\r\n" + gbktest::kYueDing + "\r\n");
    TStringList r;
    EXPECT_TRUE(r.LoadFromFile(dir.File("l.txt").c_str()));
    // The file holds no mark for the last, empty item beyond the break before it, so three saved
    // items load as two.
    EXPECT_EQ(ItemsOf(r), (Items{"one", gbktest::kYueDing}));
    const std::string d = dir.Dir();
    const std::u16string wide = std::u16string(d.begin(), d.end()) + u"名.txt";
    EXPECT_TRUE(r.SaveToFileW(wide.c_str()));
    TStringList w;
    EXPECT_TRUE(w.LoadFromFileW(wide.c_str()));
    EXPECT_TRUE(w.Equals(&r));

    TStringList z;
    // The length is passed because the text contains zero bytes. Two zeros in a row give no empty
    // item between them.
    zerodelimitertostringlist(std::string_view("a\0\0bc\0d", 7), &z);
    EXPECT_EQ(ItemsOf(z), (Items{"a", "bc", "d"}));
}

}  // namespace
