// The INI classes' members called by name: typed reads and writes, the
// argument checks, UTF-16 answers of ReadString, sections into string
// lists, the in-memory document's own members, and that a tinifile write
// reaches the file at once.
#include "tests/library/native_class_fixture.h"

namespace {

// Calls the members of two INI objects by name: ini, a tinifile over a real file in a temporary
// directory, and mem, a tmeminifile. Before each test the file is written afresh and both objects
// are made. The tests then go through the fixture's Call and Set, which answer 1 for an accepted
// request and 0 for a refused one, and Get, which hands back the result cell. Reading the raw file
// or opening a second tinifile on it shows what has reached the disk.
class IniMethods : public NativeClassTest {
protected:
    void SetUp() override {
        NativeClassTest::SetUp();
        // The value of big exceeds the 32-bit maximum of 2147483647, while small fits. Later tests
        // expect these keys in this order and these two sections, so a change here must be carried
        // over to them.
        dir.Write("a.ini", "[S]\r\nbig=3000000000\r\nsmall=5\r\nname=abc\r\nflag=1\r\n[T]\r\nx=1\r\n");
        ini = New("tinifile", {Str("data"), Str("a.ini")});
        mem = New("tmeminifile");
        ASSERT_NE(ini, nullptr);
        ASSERT_NE(mem, nullptr);
    }
    TObject* ini = nullptr;
    TObject* mem = nullptr;
};

// The size of the value decides the answer's type, not the type of the default: big is asked for
// with an Int default and small with an Int64 one. A missing key gives the default, here a real
// 7.0 read back as 7.
TEST_F(IniMethods, ReadIntegerAnswersInt32OrInt64) {
    TObject* big = Get(ini, "ReadInteger", {Str("S"), Str("big"), Int(0)});
    EXPECT_EQ(big->tag, VT_INT64);
    EXPECT_EQ(VRQ_AsInt64(big), 3000000000LL);
    TObject* small = Get(ini, "readinteger", {Str("S"), Str("small"), Int64(0)});
    EXPECT_EQ(small->tag, VT_INT);
    EXPECT_EQ(VRQ_AsInt(small), 5);
    EXPECT_EQ(VRQ_AsInt(Get(ini, "ReadInteger", {Str("S"), Str("none"), Real(7.0)})), 7);
}

TEST_F(IniMethods, ReadStringAnswersUtf16WhenSectionOrDefaultIs) {
    const struct {
        const char* what;
        TObject* section;
        TObject* ident;
        TObject* def;
        int tag;
    } cases[] = {
        {"narrow", Str("S"), Str("name"), Str(""), VT_STRING},
        {"wide default", Str("S"), Str("name"), Wide(u""), VT_WSTRING},
        {"wide section", Wide(u"S"), Str("name"), Str(""), VT_WSTRING},
        {"wide ident only", Str("S"), Wide(u"name"), Str(""), VT_STRING},
    };
    for (const auto& c : cases) {
        TObject* r = Get(ini, "ReadString", {c.section, c.ident, c.def});
        EXPECT_EQ(r->tag, c.tag) << c.what;
        // For a narrow answer this compares the literal with itself and so passes; the next line
        // checks the narrow text.
        EXPECT_EQ(r->tag == VT_WSTRING ? std::u16string(VRQ_AsWString(r)) : std::u16string(u"abc"), u"abc") << c.what;
        if (r->tag == VT_STRING) EXPECT_EQ(TextOf(r), "abc") << c.what;
    }
}

// Each row breaks one rule: a wrong argument kind, a missing argument, an object of the wrong
// class, or a member that tinifile does not serve. The call must answer 0 and leave the result
// nil.
TEST_F(IniMethods, RefusesWrongCountsAndKinds) {
    TObject* list = New("tstringlist");
    TObject* table = Cell();
    SetNewTable(&L, table);
    const struct {
        const char* name;
        std::vector<TObject*> args;
    } refused[] = {
        {"ReadBool", {Str("S"), Str("flag"), Str("1")}},
        {"ReadInteger", {Str("S"), Str("small")}},
        {"ReadString", {Str("S"), Int(1), Str("")}},
        {"ReadSection", {Str("S"), table}},
        {"ReadSections", {Str("S")}},
        {"ReadBinaryStream", {Str("S"), Str("x"), list}},
        {"SectionExists", {}},
        {"Clear", {}},
        {"NoSuchMember", {Str("S")}},
    };
    for (const auto& c : refused) {
        TObject* r = Cell();
        EXPECT_EQ(Call(ini, c.name, c.args, r), 0) << c.name;
        EXPECT_EQ(r->tag, VT_NIL) << c.name;
    }
    TObject* v = Int(1);
    // CaseSensitive can be set on the in-memory class only, and ReadString is a method, so neither
    // assignment is taken.
    EXPECT_EQ(Set(ini, "CaseSensitive", v), 0);
    EXPECT_EQ(Set(ini, "ReadString", v), 0);
}

TEST_F(IniMethods, TypedValuesRoundTripAndWritesReachTheFile) {
    // Below the 32-bit minimum of -2147483648, so the value survives only if it is written and
    // read as 64 bits.
    Get(ini, "WriteInteger", {Str("N"), Str("i"), Int64(-3000000000LL)});
    Get(ini, "WriteBool", {Str("N"), Str("b"), Int(1)});
    Get(ini, "WriteFloat", {Str("N"), Str("f"), Real(2.5)});
    Get(ini, "WriteDateTime", {Str("N"), Str("d"), Real(44197.5)});
    Get(ini, "WriteString", {Wide(u"N"), Str("s"), Wide(u"text")});
    // Reads the raw file while ini is still alive, so a write held back until the object's release
    // would fail here.
    EXPECT_NE(TempDir::Read(dir.File("a.ini")).find("s=text"), std::string::npos) << "written at once";

    TObject* other = New("tinifile", {Str("data"), Str("a.ini")});
    EXPECT_EQ(VRQ_AsInt64(Get(other, "ReadInteger", {Str("N"), Str("i"), Int(0)})), -3000000000LL);
    EXPECT_EQ(VRQ_AsInt(Get(other, "ReadBool", {Str("N"), Str("b"), Int(0)})), 1);
    EXPECT_EQ(VRQ_AsDouble(Get(other, "ReadFloat", {Str("N"), Str("f"), Int(0)})), 2.5);
    EXPECT_EQ(VRQ_AsDouble(Get(other, "ReadDateTime", {Str("N"), Str("d"), Int(0)})), 44197.5);
    EXPECT_EQ(VRQ_AsInt(Get(other, "ValueExists", {Str("N"), Str("s")})), 1);
    Get(other, "DeleteKey", {Str("N"), Str("s")});
    // The key was deleted through the other object; ini must notice it, so it cannot answer from a
    // copy of its own.
    EXPECT_EQ(VRQ_AsInt(Get(ini, "ValueExists", {Str("N"), Str("s")})), 0);
    Get(other, "EraseSection", {Str("N")});
    EXPECT_EQ(VRQ_AsInt(Get(ini, "SectionExists", {Str("N")})), 0);
}

TEST_F(IniMethods, BinaryStreamsAndSectionsIntoLists) {
    TObject* in = New("tmemorystream");
    Get(in, "Write", {Str("\x01\xFF"), Int(2)});
    // The write leaves the position after the two bytes, so the stream is rewound before it is
    // handed over.
    Get(in, "Seek", {Int(0)});
    Get(ini, "WriteBinaryStream", {Str("B"), Str("blob"), in});
    TObject* out = New("tmemorystream");
    EXPECT_EQ(VRQ_AsInt(Get(ini, "ReadBinaryStream", {Str("B"), Str("blob"), out})), 2);

    TObject* list = New("tstringlist");
    Get(ini, "ReadSection", {Str("S"), list});
    // ReadSection gives the key names alone, in file order, while ReadSectionValues below gives
    // whole name=value lines.
    EXPECT_EQ(TextOf(Get(list, "CommaText")), "big,small,name,flag");
    TObject* values = New("tstringlist");
    Get(ini, "ReadSectionValues", {Str("T"), values});
    EXPECT_EQ(TextOf(Get(values, "CommaText")), "x=1");
    TObject* sections = New("tstringlist");
    Get(ini, "ReadSections", {sections});
    // S and T come from SetUp, and B was created by WriteBinaryStream above.
    EXPECT_EQ(VRQ_AsInt(Get(sections, "Count")), 3);
    EXPECT_GE(VRQ_AsInt64(Get(sections, "IndexOf", {Str("B")})), 0);
}

TEST_F(IniMethods, MemIniFileOwnMembers) {
    Get(mem, "WriteString", {Str("S"), Str("Key"), Str("v")});
    EXPECT_EQ(VRQ_AsInt(Get(mem, "CaseSensitive")), 0);
    EXPECT_EQ(TextOf(Get(mem, "ReadString", {Str("S"), Str("key"), Str("-")})), "v");
    EXPECT_EQ(Set(mem, "CaseSensitive", Int(1)), 1);
    // With case now significant, "key" no longer matches the stored "Key", and the default "-"
    // comes back.
    EXPECT_EQ(TextOf(Get(mem, "ReadString", {Str("S"), Str("key"), Str("-")})), "-");
    EXPECT_EQ(Set(mem, "CaseSensitive", Str("1")), 0);

    TObject* list = New("tstringlist");
    Get(mem, "GetStrings", {list});
    // One section holding one key gives two lines.
    EXPECT_EQ(VRQ_AsInt(Get(list, "Count")), 2);
    TObject* r = Cell();
    EXPECT_EQ(Call(mem, "Clear", {Int(1)}, r), 0);
    EXPECT_EQ(Call(mem, "Clear", {}, r), 1);
    EXPECT_EQ(VRQ_AsInt(Get(mem, "SectionExists", {Str("S")})), 0);
    // The list was filled before Clear, so restoring from it shows that it holds its own copy of
    // the text. Case still matters here, hence the exact "Key".
    Get(mem, "SetStrings", {list});
    EXPECT_EQ(TextOf(Get(mem, "ReadString", {Str("S"), Str("Key"), Str("-")})), "v");
    EXPECT_EQ(Call(mem, "SetStrings", {Int(1)}, r), 0);
    EXPECT_EQ(TempDir::Read(dir.File("a.ini")).find("Key"), std::string::npos) << "memory only";
}

}  // namespace
