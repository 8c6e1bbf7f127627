// Spreadsheet import through the import program, with the stand-in built
// beside this binary: the options file it is given, the same table as the
// in-process import, and every failure (a FIFO left for the result too)
// ending with false, a message and no temporary file left.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "biff8_builder.h"
#include "documents/spreadsheet/excel_export.h"
#include "documents/spreadsheet/excel_import.h"
#include "documents/spreadsheet/excel_import_program.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/stream_registry.h"
#include "runtime/tstream.h"
#include "runtime/value_stream.h"
#include "services/vrq_os.h"
#include "tests/services/todays_log.h"

namespace {

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // The runtime's own log directory may appear; temporary files may not.
            if (e->d_name[0] != '.' && std::string(e->d_name) != "log") names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value's stream bytes, to compare two imports.
std::string Encoded(VRQ_State* L, TObject* v) {
    TStream* s = VRQ_ObjToStrm(L, v, 0, 0);
    if (!s) return {};
    std::string out(reinterpret_cast<const char*>(s->data), static_cast<std::size_t>(s->size));
    VRQ_DelStrm(s);
    return out;
}

class ImportProgramTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/import-program-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        data_ = dir_ + "/data";
        ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
        VRQ_OS::set_data_dir(data_.c_str());
        record_ = dir_ + "/record";
        setenv("PYVRQ_STANDIN_RECORD", record_.c_str(), 1);
        unsetenv("PYVRQ_STANDIN_MODE");
        VRQ_SInit(&L_);
        value_.tag = VT_NIL;
        // A workbook of one sheet: {0: {0: 1.5, 1: "a"}, 1: {0: 2, 1: "b"}}.
        TObject table{};
        table.tag = VT_NIL;
        VRQ_ForceTable(&L_, &table, 2);
        for (int r = 0; r < 2; ++r) {
            TObject* row = VRQ_HashSetItemInt(&L_, &table, r);
            VRQ_ForceTable(&L_, row, 2);
            VRQ_SetReal(&L_, VRQ_HashSetItemInt(&L_, row, 0), 1.5 + r);
            VRQ_SetString(&L_, VRQ_HashSetItemInt(&L_, row, 1), r ? "b" : "a");
        }
        book_ = dir_ + "/book.xlsx";
        ASSERT_TRUE(VRQ_ExportObjExcel(1, &L_, &table, book_.c_str(), nullptr, false, false));
        VRQ_FreeObjectContent(&L_, &table);
    }
    void TearDown() override {
        VRQ_FreeObjectContent(&L_, &value_);
        VRQ_GCCollect(&L_, 0);
        VRQ_SFreeAll(&L_);
        EXPECT_EQ(L_.memBytes, 0);
        unsetenv("PYVRQ_STANDIN_MODE");
        unsetenv("PYVRQ_STANDIN_RECORD");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool Wrap(void* selector = nullptr, bool flags = false) {
        return VRQ_ImportObjExcelWrap(1, &L_, &value_, book_.c_str(), selector, nullptr, nullptr, flags, flags, false,
                                      flags);
    }

    std::string dir_, data_, record_, book_;
    VRQ_State L_{};
    TObject value_{};
};

TEST_F(ImportProgramTest, TheProgramGivesTheInProcessTable) {
    ASSERT_TRUE(Wrap());
    const std::string viaProgram = Encoded(&L_, &value_);
    VRQ_FreeObjectContent(&L_, &value_);
    ASSERT_TRUE(VRQ_ImportObjExcel(1, &L_, &value_, book_.c_str(), nullptr, nullptr, nullptr, false, false, false,
                                   false));
    EXPECT_EQ(viaProgram, Encoded(&L_, &value_));
    EXPECT_TRUE(Entries(data_).empty());  // both temporary files removed

    const std::string options = ReadAll(record_);
    EXPECT_NE(options.find("argc=2\nimport-type=1\ninput=" + book_ + "\noutput=" + data_ + "/"), std::string::npos);
    EXPECT_NE(options.find("\ninclude-header=false\ninclude-index=false\nforce-single=false\nunicode=false\n"),
              std::string::npos);
    EXPECT_EQ(options.find("aux-"), std::string::npos);  // selector 0
    EXPECT_EQ(options.find("user="), std::string::npos);
}

TEST_F(ImportProgramTest, AnExcel97WorkbookGivesTheInProcessTableToo) {
    using namespace biff8test;
    // Two sheets, the second active; sheet number 1 is the second too.
    const std::string xls = dir_ + "/book.xls";
    ASSERT_TRUE(WriteCompound(xls, Workbook({{"One", Number(0, 0, 1)},
                                             {"Two", Number(0, 0, 2.5) + Label(0, 1, u"\u4e2d", true)}},
                                            "", 1)));
    book_ = xls;
    for (void* selector : {static_cast<void*>(nullptr), reinterpret_cast<void*>(1)}) {
        VRQ_FreeObjectContent(&L_, &value_);
        ASSERT_TRUE(Wrap(selector));
        const std::string viaProgram = Encoded(&L_, &value_);
        VRQ_FreeObjectContent(&L_, &value_);
        ASSERT_TRUE(VRQ_ImportObjExcel(1, &L_, &value_, xls.c_str(), selector, nullptr, nullptr, false, false, false,
                                       false));
        EXPECT_EQ(viaProgram, Encoded(&L_, &value_));
        TObject* row = VRQ_HashGetInt(value_.value.h, 0);
        ASSERT_NE(row, nullptr);
        TObject* cell = VRQ_HashGetInt(row->value.h, 0);
        ASSERT_NE(cell, nullptr);
        const double number = cell->value.d;  // values are packed: copy before binding a reference
        EXPECT_EQ(number, 2.5);
    }
    EXPECT_TRUE(Entries(data_).empty());
}

TEST_F(ImportProgramTest, SelectorsAndFlagsReachTheOptions) {
    VRQ_FreeObjectContent(&L_, &value_);
    EXPECT_TRUE(Wrap(reinterpret_cast<void*>(1), true));
    std::string options = ReadAll(record_);
    EXPECT_NE(options.find("\ninclude-header=true\ninclude-index=true\nforce-single=false\nunicode=true\naux-i=1\n"),
              std::string::npos);
    VRQ_FreeObjectContent(&L_, &value_);
    EXPECT_FALSE(Wrap(reinterpret_cast<void*>(42)));  // the stand-in finds no sheet 42
    EXPECT_NE(ReadAll(record_).find("\naux-i=42\n"), std::string::npos);
    char name[] = "Sheet1";
    EXPECT_TRUE(Wrap(name));
    EXPECT_NE(ReadAll(record_).find("\naux-s=Sheet1\n"), std::string::npos);
    EXPECT_TRUE(Entries(data_).empty());
}

// Runs f, which fails an import: its message goes to the runtime's log, and
// nothing to standard error.
template <class F>
std::string LoggedFailure(F&& f) {
    LogFileWatch watch;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return watch.Added();
}

TEST_F(ImportProgramTest, FailuresAnswerFalseWithTheirMessage) {
    struct Case {
        const char* mode;
        const char* message;
    };
    const Case cases[] = {
        {"exit3", "error! 3***"},
        {"empty", "error! MemToObj " },
    };
    for (const Case& c : cases) {
        setenv("PYVRQ_STANDIN_MODE", c.mode, 1);
        const std::string log = LoggedFailure([&] { return Wrap(); });
        EXPECT_NE(log.find(c.message), std::string::npos) << c.mode << ": " << log;
        EXPECT_TRUE(Entries(data_).empty()) << c.mode;
        EXPECT_EQ(value_.tag, VT_NIL);
    }

    // A result above the stream limit is refused before it is read.
    setenv("PYVRQ_STANDIN_MODE", "big", 1);
    const u64 limit = VRQ_GetMaxStreamSize();
    VRQ_SetMaxStreamSize(4096);
    EXPECT_NE(LoggedFailure([&] { return Wrap(); }).find("can't read "), std::string::npos);
    VRQ_SetMaxStreamSize(limit);

    // A program that runs too long is killed with its group.
    setenv("PYVRQ_STANDIN_MODE", "sleep", 1);
    const uint32_t previous = VRQ_SetImportProgramTimeout(300);
    EXPECT_NE(LoggedFailure([&] { return Wrap(); }).find("ran past 300 ms"), std::string::npos);
    VRQ_SetImportProgramTimeout(previous);
    EXPECT_TRUE(Entries(data_).empty());
}

// A result the program left as a FIFO is refused at once, not read until
// some writer comes, and both temporary files go.
TEST_F(ImportProgramTest, AResultThatIsNoRegularFileIsRefusedAtOnce) {
    setenv("PYVRQ_STANDIN_MODE", "fifo", 1);
    std::future<std::string> call =
        std::async(std::launch::async, [this] { return LoggedFailure([this] { return Wrap(); }); });
    // Reaching the bound means the call waits on the FIFO: a writer that
    // comes and goes lets it go on, and the test fails.
    if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the call waited on the FIFO";
        for (const std::string& name : Entries(data_)) {
            const int fd = ::open((data_ + "/" + name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    EXPECT_NE(call.get().find("can't open "), std::string::npos);
    EXPECT_TRUE(Entries(data_).empty());
    EXPECT_EQ(value_.tag, VT_NIL);
}

TEST_F(ImportProgramTest, LineBreaksInValuesAreRefusedBeforeAnyFile) {
    char sheet[] = "Sheet1\noutput=/tmp/elsewhere";
    std::remove(record_.c_str());
    EXPECT_NE(LoggedFailure([&] { return Wrap(sheet); }).find("line break in aux-s"), std::string::npos);
    EXPECT_FALSE(std::ifstream(record_).good());  // the program never ran
    char password[] = "se\rcret";
    const std::string log = LoggedFailure([&] {
        return VRQ_ImportObjExcelWrap(1, &L_, &value_, book_.c_str(), nullptr, nullptr, password, false, false, false,
                                      false);
    });
    EXPECT_NE(log.find("line break in password"), std::string::npos);
    EXPECT_EQ(log.find("cret"), std::string::npos);
    EXPECT_TRUE(Entries(data_).empty());
}

void DisableAndExit(const std::string& book, const std::string& record) {
    static VRQ_State L;
    VRQ_SInit(&L);
    TObject v{};
    v.tag = VT_NIL;
    setenv("DISABLE_VRQ_IMPORT_XLS", "", 1);
    std::remove(record.c_str());
    bool ok = VRQ_ImportObjExcelWrap(1, &L, &v, book.c_str(), nullptr, nullptr, nullptr, false, false, false, false);
    unsetenv("DISABLE_VRQ_IMPORT_XLS");
    VRQ_FreeObjectContent(&L, &v);
    ok = ok && VRQ_ImportObjExcelWrap(1, &L, &v, book.c_str(), nullptr, nullptr, nullptr, false, false, false, false);
    VRQ_FreeObjectContent(&L, &v);
    VRQ_GCCollect(&L, 0);
    VRQ_SFreeAll(&L);
    // In process both times: the program never ran.
    std::exit(ok && !std::ifstream(record).good() ? 0 : 1);
}

TEST_F(ImportProgramTest, TheSwitchTurnsTheRouteOffForGood) {
    EXPECT_EXIT(DisableAndExit(book_, record_), testing::ExitedWithCode(0), "");
}

}  // namespace
