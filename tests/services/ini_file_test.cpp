// The INI document in memory: how lines load and classify, how names fold,
// what each change does to the text, and that reloading a written text
// gives the same document.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "services/ini/ini_file.h"

namespace {

// The null default comes back only when the key is missing, so the marker keeps an absent key
// apart from one with an empty value.
std::string Read(const CIniFile& doc, const char* section, const char* key) {
    const char* value = doc.ReadString(section, key, nullptr);
    return value ? value : "<absent>";
}

struct LoadCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    const char* expected;  // "<absent>" when missing
};

class IniLoad : public ::testing::TestWithParam<LoadCase> {};

// Each case loads a text into a new document and looks up one key, so a row fails on its own
// without affecting others.
TEST_P(IniLoad, ReadsTheKey) {
    const LoadCase& c = GetParam();
    CIniFile doc;
    ASSERT_TRUE(doc.LoadText(c.file));
    EXPECT_EQ(Read(doc, c.section, c.key), c.expected);
}

// A line splits at its first equals sign and nothing is trimmed: "key = value" has the key "key "
// and the value " value". Semicolon and hash do not start a comment when the line has an equals
// sign. Lines before any header belong to the section with the empty name, which "[]" also opens.
// Headers with equal names form one section, and a key repeated in it takes the later value: x=1
// under [a] and x=2 under [A] reads as 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniLoad,
    ::testing::Values(
        LoadCase{"Bom", "\xEF\xBB\xBF[s]\na=1\n", "s", "a", "1"},
        LoadCase{"CrLf", "[s]\r\na=1\r\nb=2\r\n", "s", "b", "2"},
        LoadCase{"LoneCr", "[s]\ra=1\rb=2\r", "s", "b", "2"},
        LoadCase{"NoFinalLineEnd", "[s]\na=1", "s", "a", "1"},
        LoadCase{"BlanksStay", "[s]\nkey = value\n", "s", "key ", " value"},
        LoadCase{"BlankKeyNotTrimmed", "[s]\nkey = value\n", "s", "key", "<absent>"},
        LoadCase{"SemicolonIsAKey", "[s]\n;x=1\n", "s", ";X", "1"},
        LoadCase{"HashIsAKey", "[s]\n#x=1\n", "s", "#x", "1"},
        LoadCase{"FirstEqualSplits", "[s]\na=b=c\n", "s", "a", "b=c"},
        LoadCase{"EmptyKey", "[s]\n=v\n", "s", "", "v"},
        LoadCase{"BeforeFirstSection", "k=1\n[s]\nk=2\n", "", "k", "1"},
        LoadCase{"CaseFolded", "[MAIN]\nkey=1\n", "Main", "Key", "1"},
        LoadCase{"RepeatedHeadersMerge", "[a]\nx=1\ny=1\n[b]\n[a]\nx=2\n", "a", "y", "1"},
        LoadCase{"LaterKeyWins", "[a]\nx=1\n[b]\n[A]\nx=2\n", "a", "x", "2"},
        LoadCase{"EmptySectionName", "[]\nk=v\n", "", "k", "v"},
        LoadCase{"GbkBytesNotFolded", "[\xD7\xCA\xC1\xCF]\n\xC3\xFB=\xD6\xB5\n", "\xD7\xCA\xC1\xCF", "\xC3\xFB",
                 "\xD6\xB5"},
        // Only a-z fold: 0xE1 is not the capital of 0xC1 in any sense here.
        LoadCase{"HighBytesNotFolded", "[s]\n\xE1=1\n", "s", "\xC1", "<absent>"},
        LoadCase{"NullSectionAbsent", "[s]\na=1\n", nullptr, "a", "<absent>"},
        LoadCase{"NullKeyAbsent", "[s]\na=1\n", "s", nullptr, "<absent>"}),
    [](const auto& info) { return info.param.name; });

TEST(IniFile, LongLinesAreNeverCut) {
    const std::string value(5000, 'v');
    CIniFile doc;
    ASSERT_TRUE(doc.LoadText("[s]\nk=" + value + "\n"));
    EXPECT_EQ(Read(doc, "s", "k"), value);
    // The header and one key line; a value cut at some buffer size would show up as additional
    // lines.
    EXPECT_EQ(doc.LineCount(), 2u);
    const std::string longer(100000, 'w');
    ASSERT_TRUE(doc.WriteString("s", "k2", longer.c_str()));
    // A second document is loaded from the text, so the values must survive in the text itself and
    // not just in the first document's memory.
    CIniFile again;
    ASSERT_TRUE(again.LoadText(doc.GetText()));
    EXPECT_EQ(Read(again, "s", "k2"), longer);
    EXPECT_EQ(Read(again, "s", "k"), value);
}

// A null value deletes the key, and a null key with a null value erases the section. In the rows
// with a result of false, the text after equals the text before.
struct EditCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    bool result;
    std::string after;
};

class IniEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(IniEdit, ChangesTheText) {
    const EditCase& c = GetParam();
    CIniFile doc;
    ASSERT_TRUE(doc.LoadText(c.before));
    EXPECT_EQ(doc.WriteString(c.section, c.key, c.value), c.result);
    EXPECT_EQ(doc.GetText(), c.after);
    // The indexes agree with a fresh load of the text.
    CIniFile fresh;
    ASSERT_TRUE(fresh.LoadText(doc.GetText()));
    EXPECT_EQ(fresh.GetText(), doc.GetText());
    // Only a successful write leaves a value to compare. Deletions and refused changes are covered
    // by the text comparison alone.
    if (c.section && c.key && c.value && c.result) {
        EXPECT_EQ(Read(doc, c.section, c.key), Read(fresh, c.section, c.key));
    }
}

// A new key goes directly under its section's header, above existing lines, and under the last
// header when the name is repeated. Refused changes are those whose line would load as something
// else: "2\n[evil]" would add a header, key "k=1" with value "v" would load as k with "1=v", and
// key "[x" with value "y]" makes "[x=y]", which reads as a header. With the value "y" the line has
// no closing bracket and is allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniEdit,
    ::testing::Values(
        EditCase{"SetKeepsPlaceTakesSpelling", "[s]\nkey=1\nz=0\n", "S", "KEY", "2", true, "[s]\nKEY=2\nz=0\n"},
        EditCase{"NewKeyUnderHeader", "[s]\n; note\nx=1\n", "s", "y", "2", true, "[s]\ny=2\n; note\nx=1\n"},
        EditCase{"NewSectionAtEnd", "[s]\nx=1\n", "t", "y", "2", true, "[s]\nx=1\n[t]\ny=2\n"},
        EditCase{"NewKeyUnderLastRepeatedHeader", "[a]\nx=1\n[a]\n", "a", "y", "2", true, "[a]\nx=1\n[a]\ny=2\n"},
        EditCase{"DeleteKey", "[s]\nx=1\ny=2\n", "s", "x", nullptr, true, "[s]\ny=2\n"},
        EditCase{"DeleteAbsentKey", "[s]\nx=1\n", "s", "q", nullptr, false, "[s]\nx=1\n"},
        EditCase{"EraseSectionWithItsLines", "[a]\nx=1\n\n; c\n[b]\ny=2\n", "A", nullptr, nullptr, true,
                 "[b]\ny=2\n"},
        EditCase{"EraseAbsentSection", "[a]\nx=1\n", "b", nullptr, nullptr, false, "[a]\nx=1\n"},
        EditCase{"NullSectionChangesNothing", "[a]\nx=1\n", nullptr, "x", "2", false, "[a]\nx=1\n"},
        EditCase{"LineEndInValueRefused", "[a]\nx=1\n", "a", "x", "2\n[evil]", false, "[a]\nx=1\n"},
        EditCase{"CarriageReturnInKeyRefused", "[a]\nx=1\n", "a", "y\r", "2", false, "[a]\nx=1\n"},
        EditCase{"EqualsInKeyRefused", "[a]\nk=1\n", "a", "k=1", "v", false, "[a]\nk=1\n"},
        EditCase{"KeyLineReadingAsHeaderRefused", "[a]\n", "a", "[x", "y]", false, "[a]\n"},
        EditCase{"BracketKeyWithPlainValue", "[a]\n", "a", "[x", "y", true, "[a]\n[x=y\n"},
        EditCase{"EqualsInValueKept", "[a]\n", "a", "k", "1=v]", true, "[a]\nk=1=v]\n"},
        EditCase{"EmptySectionName", "k=1\n", "", "k", "2", true, "k=2\n"}),
    [](const auto& info) { return info.param.name; });

TEST(IniFile, ErasingOneOfRepeatedHeadersLeavesTheOtherIndexed) {
    CIniFile doc;
    ASSERT_TRUE(doc.LoadText("[a]\nx=1\n[b]\n[a]\ny=2\n"));
    ASSERT_TRUE(doc.WriteString("a", nullptr, nullptr));  // the later [a] block goes
    EXPECT_EQ(doc.GetText(), "[a]\nx=1\n[b]\n");
    // Erasing takes one block, so the section is still known through its earlier header and x must
    // stay readable.
    EXPECT_EQ(Read(doc, "a", "x"), "1");
    EXPECT_EQ(Read(doc, "a", "y"), "<absent>");
    // The earlier header is now the last one of that name, so the new key goes under it.
    ASSERT_TRUE(doc.WriteString("a", "z", "3"));
    EXPECT_EQ(doc.GetText(), "[a]\nz=3\nx=1\n[b]\n");
    ASSERT_TRUE(doc.WriteString("a", nullptr, nullptr));
    EXPECT_EQ(doc.GetText(), "[b]\n");
    // The second erase removed the last remaining header, and only then does the section itself
    // disappear.
    EXPECT_EQ(doc.FindSection("a"), nullptr);
    // The name can be used again: a new header is appended at the end of the text.
    ASSERT_TRUE(doc.WriteString("a", "k", "v"));
    EXPECT_EQ(doc.GetText(), "[b]\n[a]\nk=v\n");
}

TEST(IniFile, DeletedDuplicateKeyStaysUnindexed) {
    CIniFile doc;
    ASSERT_TRUE(doc.LoadText("[s]\nk=1\nk=2\n"));
    // The later line k=2 is the one the key refers to, and it is the one removed. The earlier k=1
    // stays in the text, yet the key reads as absent in this document.
    EXPECT_TRUE(doc.DeleteKey("s", "k"));
    EXPECT_EQ(Read(doc, "s", "k"), "<absent>");
    EXPECT_EQ(doc.GetText(), "[s]\nk=1\n");
}

TEST(IniFile, TypedReads) {
    CIniFile doc;
    ASSERT_TRUE(doc.LoadText("[s]\nword=abc\nt=true\nn=12abc\nd=2.5\nbad=1e\ninf=-Infinity\nblank= 3\n"));
    // The integer default is for a missing key only. Text without leading digits gives 0, and
    // "12abc" gives 12.
    EXPECT_EQ(doc.ReadInt("s", "word", 7), 0);
    EXPECT_EQ(doc.ReadInt("s", "missing", 7), 7);
    EXPECT_EQ(doc.ReadInt("s", "n", 7), 12);
    // The word "true" reads as false even though the default is 1, unlike TIniFile::ReadBoolean,
    // which accepts "TRUE".
    EXPECT_FALSE(doc.ReadBool("s", "t", 1));
    EXPECT_TRUE(doc.ReadBool("s", "missing", 1));
    EXPECT_EQ(doc.ReadDouble("s", "d", 0), 2.5);
    // For doubles the whole text must be a number, or the default is returned: "1e" has an
    // incomplete exponent and " 3" starts with a blank.
    EXPECT_EQ(doc.ReadDouble("s", "bad", -1), -1);
    EXPECT_EQ(doc.ReadDouble("s", "blank", -1), -1);
    EXPECT_EQ(doc.ReadDouble("s", "word", -1), -1);
    EXPECT_TRUE(std::isinf(doc.ReadDouble("s", "inf", 0)));
    EXPECT_EQ(doc.ReadDouble("s", "missing", 4), 4);
    ASSERT_TRUE(doc.WriteDouble("s", "f", 1.5));
    ASSERT_TRUE(doc.WriteInt("s", "i", -5));
    ASSERT_TRUE(doc.WriteBool("s", "b", true));
    // Doubles are written with six decimals, booleans as 1.
    EXPECT_EQ(Read(doc, "s", "f"), "1.500000");
    EXPECT_EQ(Read(doc, "s", "i"), "-5");
    EXPECT_EQ(Read(doc, "s", "b"), "1");
}

TEST(IniFile, CaseSensitiveDocument) {
    CIniFile doc;
    // Switched on before the load, so that the names are compared exactly from the start, for
    // sections as well as keys.
    doc.SetCaseSensitive(true);
    ASSERT_TRUE(doc.LoadText("[s]\nKey=1\n"));
    EXPECT_EQ(Read(doc, "s", "Key"), "1");
    EXPECT_EQ(Read(doc, "s", "KEY"), "<absent>");
    EXPECT_EQ(Read(doc, "S", "Key"), "<absent>");
}

TEST(IniFile, TextRoundTripKeepsALeadingMark) {
    // A first line that itself starts with a byte order mark: the file gets
    // one more, which the next load skips.
    CIniFile doc;
    ASSERT_TRUE(doc.LoadText("\xEF\xBB\xBF\xEF\xBB\xBFk=1\n"));
    // The first of the two marks belongs to the file and is skipped; the second is part of the
    // first line's key.
    EXPECT_EQ(doc.GetText(), "\xEF\xBB\xBFk=1\n");
    CIniFile again;
    // FileText has to be used here. GetText begins with the key's own mark, which a load would
    // skip, and the key would come back as plain k.
    ASSERT_TRUE(again.LoadText(doc.FileText()));
    EXPECT_EQ(again.GetText(), doc.GetText());
}

TEST(IniFile, LineEndsOfEveryKind) {
    // CR LF is one line end, while a lone CR or LF is one each, so "a=1\r\rb=2\r" has an empty
    // line in the middle. The text always comes back with LF, and a last line without an end gets
    // one. An empty text has no lines and stays empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a=1\r\n\r\nb=2", "a=1\n\nb=2\n"},
        {"a=1\r\rb=2\r", "a=1\n\nb=2\n"},
        {"a=1\n\n\n", "a=1\n\n\n"},
        {"", ""},
        {"\n", "\n"},
        {"\r", "\n"},
    };
    for (const auto& [in, out] : cases) {
        CIniFile doc;
        ASSERT_TRUE(doc.LoadText(in));
        // PrintToString shows the line ends as escapes, so the failing case can be recognised.
        EXPECT_EQ(doc.GetText(), out) << testing::PrintToString(in);
    }
}

}  // namespace
