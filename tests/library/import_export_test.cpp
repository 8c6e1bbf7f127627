// The import/export registry and entry points: which reader, writer or
// handler a type code reaches, with which path form, and that failures
// (empty, missing, oversized or uncreatable files, throwing handlers) come
// back as false with the result nil.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "library/import_export.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/alloc.h"
#include "runtime/value_stream.h"
#include "textio/value_text.h"
#include "runtime/vrqv2g.h"
#include "tests/runtime/value_state_fixture.h"

namespace {

// What the test handlers saw; each test uses its own type codes, since
// registrations last for the process.
struct Seen {
    int calls = 0;
    std::string pathA;
    std::u16string pathW;
};
// SetUp replaces this with a fresh Seen, so the counts and paths a test reads come from its own
// calls.
Seen g_seen;

// Answers 42, while the UTF-16 handler answers 43 and the competing one 7, so the number left in
// the result tells which handler was reached.
bool ImportAOk(int32_t, VRQ_State* L, TObject* r, const char* path, void*, void*, void*, bool, bool, bool, bool) {
    ++g_seen.calls;
    g_seen.pathA = path;
    VRQ_SetInt(L, r, 42);
    return true;
}
bool ImportWOk(int32_t, VRQ_State* L, TObject* r, const char16_t* path, void*, void*, void*, bool, bool, bool,
               bool) {
    ++g_seen.calls;
    g_seen.pathW = path;
    VRQ_SetInt(L, r, 43);
    return true;
}
bool ImportAOther(int32_t, VRQ_State* L, TObject* r, const char*, void*, void*, void*, bool, bool, bool, bool) {
    ++g_seen.calls;
    VRQ_SetInt(L, r, 7);
    return true;
}
// Stores 1 before throwing, so a nil result afterwards shows that the entry point discards what a
// handler had already written. The thrown value is a plain int, which a catch of std::exception
// would not stop.
bool ImportThrows(int32_t, VRQ_State* L, TObject* r, const char*, void*, void*, void*, bool, bool, bool, bool) {
    ++g_seen.calls;
    VRQ_SetInt(L, r, 1);
    throw 255;
}
bool ExportAOk(int32_t, VRQ_State*, TObject*, const char* path, int32_t*, bool, bool) {
    ++g_seen.calls;
    g_seen.pathA = path;
    return true;
}
bool ExportWOk(int32_t, VRQ_State*, TObject*, const char16_t* path, int32_t*, bool, bool) {
    ++g_seen.calls;
    g_seen.pathW = path;
    return true;
}
bool ExportThrows(int32_t, VRQ_State*, TObject*, const char*, int32_t*, bool, bool) { throw 255; }

// Gives each test a state, an empty directory of its own and one result cell that the import
// helpers write into.
class ImportExportTest : public ValueStateTest {
protected:
    void SetUp() override {
        ValueStateTest::SetUp();
        // mkdtemp replaces the X characters in place, so the template must be a writable array
        // rather than a pointer to a literal.
        char tmpl[] = "/tmp/impexp_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        g_seen = Seen{};
    }
    void TearDown() override {
        // The cell is released while L is still usable, hence before the base TearDown. The
        // error_code overload below keeps a failed removal from throwing out of the teardown.
        VRQ_FreeObjectContent(&L, &cell_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        ValueStateTest::TearDown();
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static void Write(const std::string& path, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the caller imports it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    // Imports with every optional pointer null and every flag false. The result goes to cell_,
    // which keeps its previous content until the call replaces it.
    bool Import(int32_t type, const std::string& path) {
        return VRQ_ImportObj(type, &L, &cell_, path.c_str(), nullptr, nullptr, nullptr, false, false, false, false);
    }
    bool ImportW(int32_t type, const std::u16string& path) {
        return VRQ_ImportObjW(type, &L, &cell_, path.c_str(), nullptr, nullptr, nullptr, false, false, false,
                              false);
    }
    std::string dir_;
    TObject cell_;
};

TEST_F(ImportExportTest, FirstRegistrationWinsAndImportsReachIt) {
    // The registry keeps the record's address, as the comparison with &first shows, so records are
    // static and outlive the test that registers them.
    static VRQImpExpMan first{100, "first", nullptr, nullptr, ImportAOk, nullptr};
    static VRQImpExpMan second{100, "second", nullptr, nullptr, ImportAOther, nullptr};
    // Registration answers 1 when the code was free and 0 when it was taken. The losing record
    // leaves the first in place, so the import below yields 42 and not 7.
    EXPECT_EQ(VRQ_RegisterImpExp(100, &first), 1);
    EXPECT_EQ(VRQ_RegisterImpExp(100, &second), 0);
    EXPECT_EQ(VRQ_GetRegisteredImpExp(100), &first);
    EXPECT_EQ(VRQ_GetRegisteredImpExp(101), nullptr);
    Write(Path("a.x"), "data");
    ASSERT_TRUE(Import(100, Path("a.x")));
    EXPECT_EQ(VRQ_AsInt(&cell_), 42);
    EXPECT_EQ(g_seen.pathA, Path("a.x"));
}

TEST_F(ImportExportTest, EmptyMissingOrOversizedFilesFailBeforeAnyHandler) {
    static VRQImpExpMan rec{102, "h", nullptr, nullptr, ImportAOk, nullptr};
    ASSERT_EQ(VRQ_RegisterImpExp(102, &rec), 1);
    Write(Path("empty"), "");
    // 4096 bytes against the limit of 1024 set below makes this file too large, while the empty
    // and missing names cover the other two refusals.
    Write(Path("big"), std::string(4096, 'x'));
    const u64 before = VRQ_GetMaxStreamSize();
    VRQ_SetMaxStreamSize(1024);
    // The limit is process-wide, so a destructor puts it back on every way out of the test.
    struct Restore {
        u64 v;
        ~Restore() { VRQ_SetMaxStreamSize(v); }
    } restore{before};
    for (const char* name : {"empty", "missing", "big"}) {
        // Codes 0 and 2 go to built-in readers and 102 to the registered handler, so the size
        // checks are tried on both routes.
        for (int32_t type : {0, 2, 102}) {
            // A non-nil value is stored first, so the nil found afterwards must come from the
            // failed call and not from an untouched cell.
            VRQ_SetInt(&L, &cell_, 5);
            EXPECT_FALSE(Import(type, Path(name))) << name << " " << type;
            EXPECT_EQ(cell_.tag, VT_NIL) << name << " " << type;
        }
    }
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(ImportExportTest, CodeEightNeverFallsBackToTheRegistry) {
    // All four handler slots are filled, so a fallback in either direction or path form would
    // raise the call count that is checked at the end.
    static VRQImpExpMan rec{8, "dbf", ExportAOk, ExportWOk, ImportAOk, ImportWOk};
    VRQ_RegisterImpExp(8, &rec);
    Write(Path("t.dbf"), "not a table");
    EXPECT_FALSE(Import(8, Path("t.dbf")));
    EXPECT_FALSE(ImportW(8, vrqv2g::MultiToU16(Path("t.dbf").c_str(), 0)));
    TObject v;
    VRQ_SetInt(&L, &v, 1);
    EXPECT_FALSE(VRQ_ExportObj(8, &L, &v, Path("o.dbf").c_str(), nullptr, false, false));
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(ImportExportTest, PathsConvertBetweenNarrowAndUtf16Handlers) {
    static VRQImpExpMan wOnly{103, "w", nullptr, ExportWOk, nullptr, ImportWOk};
    static VRQImpExpMan aOnly{104, "a", ExportAOk, nullptr, ImportAOk, nullptr};
    ASSERT_EQ(VRQ_RegisterImpExp(103, &wOnly), 1);
    ASSERT_EQ(VRQ_RegisterImpExp(104, &aOnly), 1);
    // "数据" in GBK and in UTF-16; the file exists under its UTF-8 name.
    const std::string gbkName = Path("\xCA\xFD\xBE\xDD.x");
    // The expected UTF-16 path is built with the same conversion function and code page argument
    // 0, which is how the narrow and wide names below are matched.
    const std::u16string u16Name = vrqv2g::MultiToU16(gbkName.c_str(), 0);
    Write(Path("\xE6\x95\xB0\xE6\x8D\xAE.x"), "data");
    // A second file is stored under the raw GBK bytes, so a file is found whether the existence
    // check opens the path as given or its UTF-8 form.
    Write(gbkName, "data");

    // Record 103 has only UTF-16 handlers and record 104 only narrow ones. Calling each through
    // the opposite entry point forces a path conversion, and 43 or 42 confirms which handler
    // received it.
    ASSERT_TRUE(Import(103, gbkName));
    EXPECT_EQ(g_seen.pathW, u16Name);
    EXPECT_EQ(VRQ_AsInt(&cell_), 43);
    ASSERT_TRUE(ImportW(104, u16Name));
    EXPECT_EQ(g_seen.pathA, gbkName);
    EXPECT_EQ(VRQ_AsInt(&cell_), 42);

    TObject v;
    VRQ_SetInt(&L, &v, 1);
    // The imports above left the same two paths in g_seen. Without this reset the export checks
    // would pass even if no export handler ran.
    g_seen = Seen{};
    EXPECT_TRUE(VRQ_ExportObj(103, &L, &v, gbkName.c_str(), nullptr, false, false));
    EXPECT_EQ(g_seen.pathW, u16Name);
    EXPECT_TRUE(VRQ_ExportObjW(104, &L, &v, u16Name.c_str(), nullptr, false, false));
    EXPECT_EQ(g_seen.pathA, gbkName);
}

TEST_F(ImportExportTest, ThrowingHandlersAndUnknownCodesAnswerFalse) {
    static VRQImpExpMan rec{105, "t", ExportThrows, nullptr, ImportThrows, nullptr};
    ASSERT_EQ(VRQ_RegisterImpExp(105, &rec), 1);
    Write(Path("f"), "data");
    EXPECT_FALSE(Import(105, Path("f")));
    EXPECT_EQ(cell_.tag, VT_NIL);
    // No test registers these codes, and the file exists and is not empty, so the refusal comes
    // from the code itself.
    for (int32_t type : {3, 5, 7}) EXPECT_FALSE(Import(type, Path("f")));
    TObject v;
    VRQ_SetInt(&L, &v, 1);
    EXPECT_FALSE(VRQ_ExportObj(105, &L, &v, Path("o").c_str(), nullptr, false, false));
    EXPECT_FALSE(VRQ_ExportObj(7, &L, &v, Path("o").c_str(), nullptr, false, false));
}

TEST_F(ImportExportTest, ExportCreatesDirectoriesAndReadsBack) {
    TObject table;
    SetNewTable(&L, &table);
    VRQ_SetInt(&L, VRQ_HashSetInt(&L, table.value.h, 0), 1);
    SetText(&L, VRQ_HashSetInt(&L, table.value.h, 1), "a,b");
    // Neither d1 nor d1/d2 exists yet, so the export has to create both levels before it can open
    // the file.
    const std::string csv = Path("d1/d2/out.csv");
    ASSERT_TRUE(VRQ_ExportObj(0, &L, &table, csv.c_str(), nullptr, true, true));
    // Integer keys become the INDEX column, and the text a,b is quoted because it contains the
    // separator. Rows end in CR LF.
    EXPECT_EQ(Read(csv), "INDEX,SINGLEARRAY\r\n0,1\r\n1,\"a,b\"\r\n");

    const std::u16string stm = vrqv2g::MultiToU16(Path("d3/out.stm").c_str(), 0);
    ASSERT_TRUE(VRQ_ExportObjW(2, &L, &table, stm.c_str(), nullptr, false, false));
    ASSERT_TRUE(ImportW(2, stm));
    // The table read back is a different object, so the two are compared through their text forms.
    // Each returned string belongs to the caller and is released with VRQ_Free.
    char* got = VRQ_ObjToStr(&L, &cell_, false);
    char* want = VRQ_ObjToStr(&L, &table, false);
    EXPECT_STREQ(got, want);
    VRQ_Free(got);
    VRQ_Free(want);
    VRQ_FreeObjectContent(&L, &table);
}

TEST_F(ImportExportTest, ExportToAnUncreatablePathAnswersFalse) {
    Write(Path("plain"), "x");
    TObject v;
    VRQ_SetInt(&L, &v, 1);
    for (int32_t type : {0, 2}) {
        // "plain" is a regular file, so no directory can be created beneath it. The next call
        // names an existing directory, which cannot be opened as an output file.
        EXPECT_FALSE(VRQ_ExportObj(type, &L, &v, Path("plain/sub/out").c_str(), nullptr, false, false));
        EXPECT_FALSE(VRQ_ExportObj(type, &L, &v, dir_.c_str(), nullptr, false, false));
    }
}

TEST_F(ImportExportTest, FromMemoryOnlyKnowsTheBuiltInReaders) {
    const std::string text = "a,b\r\n1,2\r\n";
    ASSERT_TRUE(VRQ_ImportObjFromMem(0, &L, &cell_, text.data(), text.size(), nullptr, nullptr, nullptr, true,
                                     false, false, false));
    // The first line supplies the column names, so 1,2 becomes row 0 with a = 1 and b = 2. The tag
    // is asserted before row->value.h is used as a table.
    TObject* row = VRQ_HashGetInt(cell_.value.h, 0);
    ASSERT_EQ(row->tag, VT_TABLE);
    EXPECT_EQ(VRQ_AsInt(VRQ_HashGetSZString(&L, row->value.h, "b")), 2);
    // Codes 1 and 8 have no reader for memory, so the same bytes that code 0 accepted are refused.
    for (int32_t type : {1, 8})
        EXPECT_FALSE(VRQ_ImportObjFromMem(type, &L, &cell_, text.data(), text.size(), nullptr, nullptr, nullptr,
                                          false, false, false, false));
}

}  // namespace
