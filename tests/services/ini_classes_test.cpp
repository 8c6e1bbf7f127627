// The INI classes and their C functions: typed values as text, the layered
// object's fall-back and deletions, the in-memory object's string lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "services/ini/ini_capi.h"
#include "services/ini/ini_classes.h"
#include "services/private_profile.h"
#include "tests/text/temp_dir.h"
#include "text/stringlist/string_list.h"
#include "textio/stream_classes.h"

namespace {

// Copies the texts in list order, so one comparison checks order, duplicates and count, and the
// result stays valid when the list is changed afterwards.
std::vector<std::string> Items(const TStringList& list) {
    std::vector<std::string> items;
    for (i64 i = 0; i < list.Count(); ++i) items.push_back(*list.Item(i));
    return items;
}

using Names = std::vector<std::string>;

// The typed operations are shared: each runs on a file-backed and an
// in-memory object.
class TypedValues : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the object: true gives the in-memory one, false the one backed by t.ini.
    // Both are held as TIniFile, so the test body runs the same calls on either.
    void SetUp() override {
        if (GetParam()) ini_ = std::make_unique<TMemIniFile>();
        else ini_ = std::make_unique<TIniFile>(nullptr, dir_.File("t.ini").c_str());
    }
    // Declared before ini_ so that it is destroyed after it; the object is gone before its
    // directory.
    TempDir dir_;
    std::unique_ptr<TIniFile> ini_;
};

TEST_P(TypedValues, WriteAndReadBack) {
    TIniFile& ini = *ini_;
    ini.WriteInteger("s", "i", -5);
    EXPECT_EQ(ini.ReadString("s", "i", ""), "-5");
    EXPECT_EQ(ini.ReadInteger("s", "i", 0), -5);
    ini.WriteInteger("s", "big", INT64_MIN);
    EXPECT_EQ(ini.ReadInteger("s", "big", 0), INT64_MIN);
    // The whole text has to be a number here, otherwise the default is returned. CIniFile::ReadInt
    // differs: it takes the leading 12 from the same text.
    ini.WriteString("s", "bad", "12abc");
    EXPECT_EQ(ini.ReadInteger("s", "bad", 7), 7);

    ini.WriteBoolean("s", "b", true);
    EXPECT_EQ(ini.ReadString("s", "b", ""), "1");
    // The default passed is true, so only the "false" and "0" rows return something other than the
    // default; the empty text and "maybe" must not turn into false.
    for (const auto& [text, expected] : std::vector<std::pair<const char*, bool>>{
             {"TRUE", true}, {"false", false}, {"0", false}, {"2", true}, {"", true}, {"maybe", true}}) {
        ini.WriteString("s", "b", text);
        EXPECT_EQ(ini.ReadBoolean("s", "b", true), expected) << text;
    }

    ini.WriteFloat("s", "f", 0.1);
    // The shortest text that reads back as the same number is expected, not the fixed six decimals
    // that CIniFile::WriteDouble produces.
    EXPECT_EQ(ini.ReadString("s", "f", ""), "0.1");
    EXPECT_EQ(ini.ReadFloat("s", "f", 0), 0.1);
    EXPECT_EQ(ini.ReadFloat("s", "missing", 2.5), 2.5);

    // Dates are day numbers with the time as the fraction: 45292 is 2024-01-01, 45292.5 is noon on
    // that day, and 0.75 is 18:00.
    ini.WriteDate("s", "d", 45292.0);
    EXPECT_EQ(ini.ReadDate("s", "d", 0), 45292.0);
    ini.WriteDateTime("s", "dt", 45292.0);
    EXPECT_EQ(ini.ReadString("s", "dt", ""), ini.ReadString("s", "d", ""));  // midnight: the date only
    ini.WriteDateTime("s", "dt", 45292.5);
    EXPECT_EQ(ini.ReadDateTime("s", "dt", 0), 45292.5);
    ini.WriteTime("s", "t", 0.75);
    EXPECT_EQ(ini.ReadTime("s", "t", 0), 0.75);
    ini.WriteString("s", "t", "not a time");
    EXPECT_EQ(ini.ReadTime("s", "t", -1), -1);

    // Section and key were written in lower case; the lookup ignores case in both object kinds.
    EXPECT_TRUE(ini.ValueExists("S", "I"));
    ini.DeleteKey("s", "i");
    EXPECT_FALSE(ini.ValueExists("s", "i"));
    // Deleting a key leaves its section in place; only EraseSection removes that.
    EXPECT_TRUE(ini.SectionExists("s"));
    ini.EraseSection("s");
    EXPECT_FALSE(ini.SectionExists("s"));
    // A null default counts as empty text when the key is missing.
    EXPECT_EQ(ini.ReadString("s", "f", nullptr), "");
}

INSTANTIATE_TEST_SUITE_P(Objects, TypedValues, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InMemory" : "FileBacked"; });

TEST(IniClasses, DefaultDateText) {
    TMemIniFile ini;
    ini.WriteDate("s", "d", 45292.0);
    EXPECT_EQ(ini.ReadString("s", "d", ""), "2024-01-01");
}

TEST(IniClasses, HexText) {
    // The length is passed because the data starts with a zero byte; without it the string would
    // be empty.
    EXPECT_EQ(TIniFile::HexEncode(std::string("\x00\x7F\x80\xFF", 4)), "007f80ff");
    EXPECT_EQ(TIniFile::HexDecode("007F80FF"), std::string("\x00\x7F\x80\xFF", 4));
    // Decoding stops at the first pair that is not hex but keeps what came before: 0a becomes one
    // byte, 0g is dropped. In "abc" the odd last digit is dropped in the same way.
    EXPECT_EQ(TIniFile::HexDecode("0a0g"), "\x0a");
    EXPECT_EQ(TIniFile::HexDecode("abc"), "\xab");
    EXPECT_EQ(TIniFile::HexDecode("a"), "");
    // One byte over the limit is refused by throwing an int, so a handler for std::exception would
    // not catch it.
    EXPECT_THROW(TIniFile::HexEncode(std::string(TIniFile::kMaxBinaryBytes + 1, 'x')), int);
}

TEST(IniClasses, BinaryStreams) {
    TMemIniFile ini;
    TMemoryStream out;
    out.Write("\x00\x7F\x80\xFF", 4);
    // Writing left the position at the end, and WriteBinaryStream starts from the current
    // position, so without this nothing would be stored.
    out.SetPosition(0);
    ini.WriteBinaryStream("s", "b", &out);
    EXPECT_EQ(ini.ReadString("s", "b", ""), "007f80ff");
    EXPECT_EQ(out.GetPosition(), 0);

    // Only the bytes from the position on are written, and the position stays.
    out.SetPosition(out.GetSize());
    out.Write("abcd", 4);
    // The stream now holds eight bytes with "abcd" at 4 to 7, so starting at 4 gives 61626364, the
    // hex codes of those letters.
    out.SetPosition(4);
    ini.WriteBinaryStream("s", "tail", &out);
    EXPECT_EQ(ini.ReadString("s", "tail", ""), "61626364");
    EXPECT_EQ(out.GetPosition(), 4);
    out.SetPosition(out.GetSize());
    // With no bytes left, the key is still written with an empty value. That is why the read gives
    // "" and not the default "x".
    ini.WriteBinaryStream("s", "empty", &out);
    EXPECT_TRUE(ini.ValueExists("s", "empty"));
    EXPECT_EQ(ini.ReadString("s", "empty", "x"), "");

    for (const auto& [text, expected] : std::vector<std::pair<const char*, std::string>>{
             {"007F80FF", std::string("\x00\x7F\x80\xFF", 4)}, {"0a0g", "\x0a"}, {"a", ""}}) {
        ini.WriteString("s", "r", text);
        TMemoryStream in;
        in.Write("zz", 2);  // decoded bytes go in at the position
        // The return value is the number of decoded bytes, without the two already in the stream:
        // 4, 1 and 0 for the three rows.
        EXPECT_EQ(ini.ReadBinaryStream("s", "r", &in), static_cast<std::int64_t>(expected.size())) << text;
        EXPECT_EQ(std::string(static_cast<const char*>(in.Memory()), in.GetSize()), "zz" + expected) << text;
    }

    TMemoryStream big;
    // One byte more than the limit. The throw has to come before the key is written, and the
    // stream position must be as it was.
    big.SetSize(static_cast<i64>(TIniFile::kMaxBinaryBytes) + 1);
    big.SetPosition(0);
    EXPECT_THROW(ini.WriteBinaryStream("s", "big", &big), int);
    EXPECT_FALSE(ini.ValueExists("s", "big"));
    EXPECT_EQ(big.GetPosition(), 0);
}

TEST(IniClasses, FileBackedLists) {
    TempDir dir;
    const std::string file = dir.Write("a.ini", "[b]\nk=1\n; c\n=x\nK=2\nnoeq\n[a]\n");
    TIniFile ini(nullptr, file.c_str());
    TStringList list;
    // Lines without an equals sign, here "; c" and "noeq", are left out. "=x" has one and stays,
    // although its key is empty.
    ini.ReadSectionValues("b", &list);
    ini.ReadSectionValues("b", &list);  // not cleared: doubled
    EXPECT_EQ(Items(list), (Names{"k=1", "=x", "K=2", "k=1", "=x", "K=2"}));
    // Unlike ReadSectionValues above, this clears the list first: six items become two. The empty
    // key is left out, while k and K are both listed because each has a line of its own.
    ini.ReadSection("B", &list);
    EXPECT_EQ(Items(list), (Names{"k", "K"}));
    ini.ReadSections(&list);
    // Section names come back in capitals and sorted, not as spelled or ordered in the file, where
    // [b] precedes [a].
    EXPECT_EQ(Items(list), (Names{"A", "B"}));
    EXPECT_TRUE(ini.SectionExists("a"));  // a header without keys counts
    EXPECT_FALSE(ini.SectionExists("c"));
    // A value far larger than any first buffer comes back whole.
    const std::string big(600000, 'z');
    ini.WriteString("b", "big", big.c_str());
    EXPECT_EQ(ini.ReadString("b", "big", ""), big);
}

TEST(IniClasses, LayeredFiles) {
    TempDir dir;
    const std::string primary = dir.File("sub/dir/p.ini");  // directory made at the first write
    const std::string alternate = dir.Write("alt.ini", "[s]\nkey=2\nonly=alt\n[B]\n[C]\n");
    TAlterIniFile ini(nullptr, primary.c_str(), alternate.c_str());
    // Nothing has been written to the primary file yet, so the value falls through to the
    // alternate.
    EXPECT_EQ(ini.ReadInteger("s", "key", 0), 2);
    ini.WriteInteger("s", "key", 3);
    EXPECT_EQ(ini.ReadInteger("s", "key", 0), 3);
    // Writes go to the primary file only. The alternate keeps key=2, which the primary's 3 now
    // hides.
    EXPECT_EQ(TempDir::Read(primary), "[s]\nkey=3\n");
    EXPECT_EQ(TempDir::Read(alternate), "[s]\nkey=2\nonly=alt\n[B]\n[C]\n");

    TStringList list;
    ini.WriteString("A", "x", "1");
    ini.WriteString("b", "x", "1");
    ini.ReadSections(&list);
    // The primary's sections come first, sorted: A, B, S. From the alternate only C is added,
    // since its s and B are already listed under names equal without regard to case.
    EXPECT_EQ(Items(list), (Names{"A", "B", "S", "C"}));
    ini.ReadSection("s", &list);
    // The key found in both files is listed once, and "only" comes from the alternate.
    EXPECT_EQ(Items(list), (Names{"key", "only"}));
    EXPECT_TRUE(ini.ValueExists("s", "ONLY"));

    // The key has to go from both files. Removed from the primary alone, the alternate's key=2
    // would show through again and the read would give 2, not -1.
    ini.DeleteKey("s", "key");
    EXPECT_EQ(ini.ReadInteger("s", "key", -1), -1);
    EXPECT_EQ(TempDir::Read(alternate), "[s]\nonly=alt\n[B]\n[C]\n");

    // The same name twice: no alternate.
    TAlterIniFile same(nullptr, primary.c_str(), primary.c_str());
    EXPECT_EQ(same.Alternate(), nullptr);
    EXPECT_EQ(same.ReadString("a", "x", ""), "1");
}

TEST(IniClasses, MemoryStrings) {
    TMemIniFile ini;
    TStringList in;
    in.Add("[s]");
    in.Add("k=v");
    in.Add("junk line");
    // A list item is one line of the document whatever it contains, so a line feed inside it must
    // not split it in two.
    in.Add("with\nfeed=1");
    ini.SetStrings(&in);
    EXPECT_EQ(ini.ReadString("S", "K", ""), "v");
    TStringList out;
    // The receiving list's own line break must not affect how the items arrive; the comparison
    // would fail if the lines were joined and split again at "|".
    out.SetLineBreak("|");
    ini.GetStrings(&out);
    EXPECT_EQ(Items(out), Items(in));
    out.Add("stale");
    // The in-memory object replaces the list's contents, so two calls do not double them as they
    // do with the file-backed object. "junk line" has no equals sign and is missing from the
    // result.
    ini.ReadSectionValues("s", &out);  // cleared first
    ini.ReadSectionValues("s", &out);
    EXPECT_EQ(Items(out), (Names{"k=v", "with\nfeed=1"}));
    EXPECT_TRUE(ini.SectionExists("S"));

    TMemIniFile exact;
    // Case sensitivity applies to reading values, so "sec" does not find "Sec", but SectionExists
    // still ignores case.
    exact.SetCaseSensitive(true);
    exact.WriteString("Sec", "k", "1");
    EXPECT_EQ(exact.ReadString("sec", "k", "d"), "d");
    EXPECT_TRUE(exact.SectionExists("SEC"));  // any name equal without regard to case
    exact.Clear();
    EXPECT_FALSE(exact.SectionExists("Sec"));
}

TEST(IniCInterface, ForwardsToTheObject) {
    TempDir dir;
    const std::string primary = dir.File("p.ini"), alternate = dir.Write("a.ini", "[s]\nk=9\n");
    // The layered object is handed out as a TIniFile pointer, and the same VRQ_IniFile functions
    // serve it. Null is accepted as their first argument throughout this test.
    TIniFile* ini = VRQ_AlterIniFileCreate(nullptr, primary.c_str(), alternate.c_str());
    // A missing key with a null default gives an allocated empty text, not null. The caller owns
    // it and releases it with VRQ_Free.
    char* text = VRQ_IniFileReadString(nullptr, ini, "s", "absent", nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    VRQ_Free(text);
    EXPECT_EQ(VRQ_IniFileReadInteger(nullptr, ini, "s", "absent", -1), -1);
    EXPECT_EQ(VRQ_IniFileReadInteger(nullptr, ini, "s", "k", -1), 9);
    VRQ_IniFileWriteInteger(nullptr, ini, "s", "k", 4);
    EXPECT_EQ(VRQ_IniFileReadInteger(nullptr, ini, "s", "k", -1), 4);
    VRQ_IniFileDeleteKey(nullptr, ini, "s", "k");
    EXPECT_FALSE(VRQ_IniFileValueExists(nullptr, ini, "s", "k"));
    // The deletion reached the alternate file too, leaving just the header, as with the C++
    // object.
    EXPECT_EQ(TempDir::Read(alternate), "[s]\n");
    VRQ_IniFileDelete(nullptr, ini);
    // Deleting null is allowed and does nothing.
    VRQ_IniFileDelete(nullptr, nullptr);
}

}  // namespace
