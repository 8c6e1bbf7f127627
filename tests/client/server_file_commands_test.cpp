/*
 * Checks how a server's request to import or export a file is recognised, how its options are read
 * from a parameter table, and what running it leaves in a result cell. Row fillers describe single
 * cells, Params builds a runtime table from them on the thread's state, and its view is what the
 * option readers and RunFileCommand take. The run tests also pass an admitting function from Door,
 * which decides the path and the directory it must lie beneath. Door keeps its settings and its
 * log in static members, so the fixture sets them afresh before each test, and a test may change
 * them between two calls.
 */
#include "client/server_requests/server_file_commands.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/guards.h"
#include "runtime/lvalue_access.h"
#include "runtime/ltable.h"

namespace {

// One parameter row: nothing (a missing row), or how to fill its cell.
using Row = std::optional<std::function<void(VRQ_State*, TObject*)>>;

// The text is captured by value, because the filler runs later, inside the Params constructor. Its
// length is passed along, so a zero byte would not end it.
Row Str(std::string text) {
    return [text](VRQ_State* L, TObject* c) {
        lvalue::SetStringEx(L, c, text.data(), static_cast<int64_t>(text.size()));
    };
}
Row Int(int v) {
    return [v](VRQ_State* L, TObject* c) { VRQ_SetInt(L, c, v); };
}
Row Real(double v) {
    return [v](VRQ_State* L, TObject* c) { VRQ_SetReal(L, c, v); };
}
// Makes a UTF-16 cell, which the option readers treat differently from byte text. Only the pointer
// is passed, so the text ends at its first zero unit.
Row Wide(std::u16string text) {
    return [text](VRQ_State* L, TObject* c) { VRQ_SetWString(L, c, text.c_str()); };
}
// The filler does nothing, yet Params still creates the key for it, so the row exists and counts.
// A trailing Nil() therefore lengthens the request.
Row Nil() {
    return [](VRQ_State*, TObject*) {};
}
// No key is created at all: between other rows this leaves a gap, and at the end it would not
// count.
const Row kMissing = std::nullopt;

// A "CmdParam" table with the given rows under keys 0, 1, 2, ...
class Params {
public:
    explicit Params(const std::vector<Row>& rows) : L(VRQ_GetGlobalL()), cell_(VRQ_NewObject()) {
        // The cell becomes a table even when there are no rows, so an empty list means a request
        // with no parameters and not a cell of another type.
        VRQ_ForceTable(L, cell_, 8);
        // The key is the position in the list, so a skipped row does not shift the later ones:
        // {Int(0), kMissing, Str("two")} fills keys 0 and 2.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i]) (*rows[i])(L, VRQ_HashSetItemInt(L, cell_, static_cast<int>(i)));
    }
    ~Params() { VRQ_FreeObj(L, cell_); }
    // The destructor frees cell_, so a copy would free it a second time.
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;

    TObject* cell() { return cell_; }
    // Makes a new view on each call, so a test can add keys to the cell and then ask for the count
    // again.
    RequestParams view() { return RequestParams(L, cell_); }

    VRQ_State* const L;

private:
    TObject* cell_;
};

// Takes the length from the runtime, so bytes after an embedded zero stay in the comparison. A
// cell without text gives a readable marker instead of building a string from null.
std::string TextOf(const TObject* cell) {
    const char* text = VRQ_AsString(cell);
    return text ? std::string(text, static_cast<std::size_t>(VRQ_StringLen(cell))) : "(not text)";
}

// Only the last ending decides, in either case: "x.csv.txt" is 2 and "x.xlsx.xls" is 7. The answer
// for no known ending is 2, which also covers the empty path and "dir.csv/", whose end is the
// slash.
TEST(ServerFileCommands, TypesFollowTheEndOfThePath) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"a.csv", 0},   {"A.CSV", 0},     {"b.xlsx", 1},     {"b.XLSX", 1}, {"c.xls", 7},  {"d.stm", 2},
        {"e.stn", 3},   {"f.xml", 5},     {"g.dbf", 2},      {"h", 2},      {"", 2},       {".csv", 0},
        {"x.csv.txt", 2}, {"dir.csv/", 2}, {"x.xlsx.xls", 7},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(ExtToType(path), type) << path;
    EXPECT_EQ(ExtToType(nullptr), 2);
}

// The type only has to begin with "rdo", so "RDO2" and "rdoX" pass while "rd" and "xrdo" do not.
// The text must match as a whole: "importfiles" is no command. Case is ignored in both.
TEST(ServerFileCommands, FileCommandsNeedAnRdoTypeAndAKnownText) {
    const std::vector<std::tuple<const char*, const char*, FileCommand>> cases = {
        {"rdo", "importfile", FileCommand::import_file},  {"RDO2", "IMPORTFILE", FileCommand::import_file},
        {"rdoX", "ExportFile", FileCommand::export_file}, {"rd", "importfile", FileCommand::none},
        {"xrdo", "importfile", FileCommand::none},        {"rdo", "importfiles", FileCommand::none},
        {"rdo", "", FileCommand::none},                   {"", "exportfile", FileCommand::none},
    };
    for (const auto& [type, text, command] : cases) EXPECT_EQ(FileCommandOf(type, text), command) << type << text;
}

// The count is the largest integer key plus one, not the number of rows: keys 0 and 2 give 3.
TEST(ServerFileCommands, ParametersCountToTheLargestIntegerKey) {
    Params gaps({Int(0), kMissing, Str("two")});
    EXPECT_EQ(gaps.view().count(), 3);
    // A gap below the count reads as a nil cell, while an index at or past the count, or below
    // zero, gives a null pointer. Callers can thus tell a missing row from the end of the request.
    EXPECT_TRUE(VRQ_NilCheck(gaps.view().at(1)));
    EXPECT_EQ(TextOf(gaps.view().at(2)), "two");
    EXPECT_EQ(gaps.view().at(3), nullptr);
    EXPECT_EQ(gaps.view().at(-1), nullptr);

    VRQ_State* L = VRQ_GetGlobalL();
    TObject* text = VRQ_NewObject();
    GuardTObject free_text(L, text, true);
    VRQ_SetString(L, text, "not a table");
    // A cell that is no table, or no cell at all, is a request with no parameters and not an
    // error.
    EXPECT_EQ(RequestParams(L, text).count(), 0);
    EXPECT_EQ(RequestParams(L, nullptr).count(), 0);

    Params empty({});
    // Neither a string key nor a negative integer key is a parameter position, so the count stays
    // 0.
    VRQ_SetInt(L, VRQ_HashSetItemSZString(L, empty.cell(), "named"), 1);
    VRQ_SetInt(L, VRQ_HashSetItemInt(L, empty.cell(), -4), 1);
    EXPECT_EQ(empty.view().count(), 0);

    // A hostile key costs nothing: rows are looked up, not copied.
    Params far({Int(1)});
    // The key needs the 64-bit setter, as it does not fit an int. The count becomes 2^40 + 1
    // although the table holds two rows, so code that loops up to the count would run for very
    // long.
    VRQ_SetInt(L, VRQ_HashSetInt64(L, VRQ_GetHash(far.cell()), int64_t{1} << 40), 2);
    EXPECT_EQ(far.view().count(), (int64_t{1} << 40) + 1);
    EXPECT_TRUE(VRQ_NilCheck(far.view().at(5)));
    // One more than this key would overflow, so the count stops at INT64_MAX.
    VRQ_SetInt(L, VRQ_HashSetInt64(L, VRQ_GetHash(far.cell()), INT64_MAX), 3);
    EXPECT_EQ(far.view().count(), INT64_MAX);
}

struct ImportCase {
    const char* name;
    std::vector<Row> rows;
    bool header, index, single;
    std::optional<std::string> sheet_name;
    // Compared only when sheet_name is empty; 0 then means that the selector is null.
    uintptr_t sheet_number;
    bool unicode;
};

// Row 4 sets header, row 5 sets index and single, and row 6 sets single alone. Text turns an
// option on, empty text turns it off, and a number leaves it as it was. Nil within the count turns
// header off, but a request that ends before row 4 keeps it on. So "y", "y", "" at 4 to 6 gives
// header and index on, single off. At row 7, byte text picks a sheet by name and the integer 9999
// by number; 0, 10000, a real and UTF-16 text pick none.
TEST(ServerFileCommands, ImportOptionsComeFromParametersFourToSeven) {
    const Row a = Str("alias");
    const Row n = Str("f.csv");
    const std::vector<ImportCase> cases = {
        {"defaults", {Int(0), a, n}, true, false, false, {}, 0, false},
        {"a number at 4 keeps the header", {Int(0), a, n, Nil(), Int(0)}, true, false, false, {}, 0, false},
        {"a missing row 4 is nil: false", {Int(0), a, n, Nil(), kMissing, Int(1)}, false, false, false, {}, 0, false},
        {"empty text at 4", {Int(0), a, n, Nil(), Str("")}, false, false, false, {}, 0, false},
        {"text at 5 sets index and single", {Int(0), a, n, Nil(), Str("y"), Str("y")}, true, true, true, {}, 0, false},
        {"a number at 5 keeps both", {Int(0), a, n, Nil(), Str("y"), Int(1)}, true, false, false, {}, 0, false},
        {"6 wins over 5", {Int(0), a, n, Nil(), Str("y"), Str("y"), Str("")}, true, true, false, {}, 0, false},
        {"a number at 6 keeps 5's", {Int(0), a, n, Nil(), Str("y"), Str("y"), Real(0)}, true, true, true, {}, 0, false},
        {"sheet by name", {Int(0), a, n, Nil(), Nil(), Nil(), Nil(), Str("Sheet2")}, false, false, false, "Sheet2", 0, false},
        {"sheet by number", {Int(0), a, n, Nil(), Nil(), Nil(), Nil(), Int(9999)}, false, false, false, {}, 9999, false},
        {"sheet number 0", {Int(0), a, n, Int(1), Int(1), Int(1), Int(1), Int(0)}, true, false, false, {}, 0, false},
        {"sheet number 10000", {Int(0), a, n, Int(1), Int(1), Int(1), Int(1), Int(10000)}, true, false, false, {}, 0, false},
        {"sheet as a real", {Int(0), a, n, Int(1), Int(1), Int(1), Int(1), Real(2)}, true, false, false, {}, 0, false},
        {"UTF-16 sheet dropped", {Int(0), a, n, Int(1), Int(1), Int(1), Int(1), Wide(u"S")}, true, false, false, {}, 0, false},
        {"UTF-16 name", {Int(0), Wide(u"alias"), n}, true, false, false, {}, 0, true},
    };
    for (const ImportCase& c : cases) {
        Params params(c.rows);
        const FileImportOptions o = ReadImportOptions(params.view());
        EXPECT_EQ((std::tuple{o.header, o.index, o.single, o.unicode}),
                  (std::tuple{c.header, c.index, c.single, c.unicode}))
            << c.name;
        // The selector is either a pointer to the sheet's name or the sheet's number stored as the
        // pointer value. Only a case that expects a name may read it as text; reading a number
        // such as 9999 that way would follow an invalid address.
        if (c.sheet_name) {
            ASSERT_NE(o.selector, nullptr) << c.name;
            EXPECT_STREQ(static_cast<const char*>(o.selector), c.sheet_name->c_str()) << c.name;
        } else {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(o.selector), c.sheet_number) << c.name;
        }
    }
}

// The reverse of the import rule: here numbers count, and text, nil and missing rows leave the
// defaults, header on and index off. Int(0) at 4 and Int(1) at 5 flip both. The real 0.5 at 4
// leaves header on, so it is not cut down to 0.
TEST(ServerFileCommands, ExportOptionsComeFromNumbersAtFourAndFive) {
    const Row a = Str("alias");
    const Row n = Str("f.csv");
    const std::vector<std::tuple<std::vector<Row>, bool, bool>> cases = {
        {{Int(0), a, n, Int(5)}, true, false},
        {{Int(0), a, n, Int(5), Int(0), Int(1)}, false, true},
        {{Int(0), a, n, Int(5), Real(0.5), Real(0)}, true, false},
        {{Int(0), a, n, Int(5), Str(""), Str("x")}, true, false},
        {{Int(0), a, n, Int(5), kMissing, Nil()}, true, false},
    };
    for (const auto& [rows, header, index] : cases) {
        Params params(rows);
        const ExportOptions o = ReadExportOptions(params.view());
        EXPECT_EQ(o.header, header);
        EXPECT_EQ(o.index, index);
    }
}

// A door that admits every file under one path and notes what it was asked.
struct Door {
    // One entry for each call of Admit, in order, such as "read data in.csv". Throws adds none.
    static inline std::vector<std::string> asked;
    // Borrowed, not owned: the string it points into must stay alive and unchanged while Admit can
    // be called. Null makes Admit hand out no path.
    static inline const char* answer_path = nullptr;
    static inline int answer = 1;

    // Handed out as the directory the path must lie beneath. The fixture gives it with a closing
    // slash.
    static inline std::string root;

    // The path and directory are filled in whatever the answer is, so an answer of 0 can arrive
    // with a path already set. The path is a fresh copy made by VRQ_DupString, which keeps
    // answer_path's own text out of the caller's hands.
    static int Admit(VRQ_State*, const TObject* alias, const TObject* name, ServerFileAccess access, char** path,
                     std::string* beneath) {
        asked.push_back(std::string(access == ServerFileAccess::read ? "read " : "write ") + TextOf(alias) + " " +
                        TextOf(name));
        *path = answer_path ? VRQ_DupString(answer_path) : nullptr;
        *beneath = root;
        return answer;
    }
    // Throws before touching either output, so the caller sees them as it set them.
    static int Throws(VRQ_State*, const TObject*, const TObject*, ServerFileAccess, char**, std::string*) {
        throw std::runtime_error("door failed");
    }
};

class RunFileCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the chosen name in place of the X characters.
        char tmpl[] = "/tmp/file_commands_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The directory "sub" is not created here. Tests rely on that: one needs the import to
        // fail first, another puts a link in its place.
        admitted = dir + "/sub/admitted.csv";
        Door::asked.clear();
        // Points into the fixture's own string, so admitted must not be changed after this.
        Door::answer_path = admitted.c_str();
        Door::root = dir + "/";
        Door::answer = 1;
        L = VRQ_GetGlobalL();
        result = VRQ_NewObject();
    }
    void TearDown() override {
        VRQ_FreeObj(L, result);
        // The string it pointed into dies with the fixture, or has already died with the test's
        // body.
        Door::answer_path = nullptr;
        // With an error code the removal does not throw, so a failed cleanup does not fail the
        // test.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    VRQ_State* L = nullptr;
    TObject* result = nullptr;
    std::string dir;
    std::string admitted;
};

// No door is passed here. The request has rows enough for either command, so the refusal comes
// from the default and not from a short request.
TEST_F(RunFileCommandTest, WithoutASandboxEveryFileIsRefused) {
    Params params({Int(0), Str(""), Str("/etc/passwd"), Str("data"), Int(1)});
    for (FileCommand command : {FileCommand::import_file, FileCommand::export_file}) {
        RunFileCommand(L, command, params.view(), result);
        EXPECT_TRUE(VRQ_NilCheck(result));
    }
}

TEST_F(RunFileCommandTest, AnAdmittedImportAnswersWhetherItReadTheFile) {
    Params params({Int(0), Str("data"), Str("in.csv")});
    RunFileCommand(L, FileCommand::import_file, params.view(), result, Door::Admit);
    EXPECT_EQ(Door::asked, std::vector<std::string>{"read data in.csv"});
    // An import answers with a table holding an integer flag and a second table, whose key 3 has
    // the data read, or nil after a failure.
    ASSERT_TRUE(VRQ_HashCheck(result));
    // The admitted file does not exist: the import fails.
    const TObject* read = VRQ_HashGetItemSZString(L, result, "RESULT@QUORVANE@RETURN");
    EXPECT_TRUE(VRQ_IntCheck(read));
    EXPECT_FALSE(VRQ_AsBool(read));
    TObject* value = VRQ_HashGetItemSZString(L, result, "RESULT@QUORVANE@VAR@RETURN");
    ASSERT_TRUE(VRQ_HashCheck(value));
    EXPECT_TRUE(VRQ_NilCheck(VRQ_HashGetItemInt(L, value, 3)));

    std::filesystem::create_directories(dir + "/sub");
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the import opens it.
    std::ofstream(admitted, std::ios::binary) << "a,b\r\n";
    RunFileCommand(L, FileCommand::import_file, params.view(), result, Door::Admit);
    EXPECT_TRUE(VRQ_AsBool(VRQ_HashGetItemSZString(L, result, "RESULT@QUORVANE@RETURN")));
    // Looked up again, because the earlier pointer belongs to the first run's answer.
    value = VRQ_HashGetItemSZString(L, result, "RESULT@QUORVANE@VAR@RETURN");
    EXPECT_TRUE(VRQ_HashCheck(VRQ_HashGetItemInt(L, value, 3)));
}

// An export answers with a bare integer, 1 or 0, where an import gives a table.
TEST_F(RunFileCommandTest, AnAdmittedExportAnswersWhetherItWroteTheFile) {
    Params params({Int(0), Str("data"), Str("out.csv"), Str("value")});
    RunFileCommand(L, FileCommand::export_file, params.view(), result, Door::Admit);
    EXPECT_EQ(Door::asked, std::vector<std::string>{"write data out.csv"});
    EXPECT_TRUE(VRQ_IntCheck(result));
    EXPECT_EQ(VRQ_AsInt(result), 1);
    // Nothing made "sub" beforehand, so the export also creates the missing directory on the way
    // to the file.
    EXPECT_TRUE(std::filesystem::is_regular_file(admitted));

    // A path below a plain file cannot be created: 0, nothing thrown.
    const std::string below = admitted + "/out.csv";
    // The admitted file now exists as a plain file, so it cannot serve as a directory. The local
    // string outlives the call that reads it through this pointer.
    Door::answer_path = below.c_str();
    RunFileCommand(L, FileCommand::export_file, params.view(), result, Door::Admit);
    EXPECT_TRUE(VRQ_IntCheck(result));
    EXPECT_EQ(VRQ_AsInt(result), 0);
}

// By its text the path still begins with the door's directory, so comparing prefixes would let it
// through. What counts is where the walk through its parts leads, for reading and writing alike.
TEST_F(RunFileCommandTest, AFileWhoseWalkLeavesTheDoorsDirectoryIsRefused) {
    // The door checked dir/sub/admitted.csv; then sub became a link out.
    const std::string outside = dir + "-outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/admitted.csv", std::ios::binary) << "a,b\r\n";
    // Works only while "sub" does not exist yet; otherwise this call would throw.
    std::filesystem::create_directory_symlink(outside, dir + "/sub");
    Params read({Int(0), Str("data"), Str("sub/admitted.csv")});
    RunFileCommand(L, FileCommand::import_file, read.view(), result, Door::Admit);
    EXPECT_TRUE(VRQ_NilCheck(result));
    Params write({Int(0), Str("data"), Str("sub/admitted.csv"), Str("value")});
    RunFileCommand(L, FileCommand::export_file, write.view(), result, Door::Admit);
    EXPECT_TRUE(VRQ_NilCheck(result));
    std::ifstream in(outside + "/admitted.csv", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a,b\r\n");
    // Still a single entry: the refused export left no new file beside the old one, not even a
    // partial one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);

    // A door that names no directory, or one the path is not in, admits nothing.
    for (const std::string& root : {std::string(), outside + "/"}) {
        // The second root is where the link really leads, yet the path as given starts with dir,
        // so it does not lie in that root either.
        Door::root = root;
        RunFileCommand(L, FileCommand::import_file, read.view(), result, Door::Admit);
        EXPECT_TRUE(VRQ_NilCheck(result)) << root;
    }
    std::error_code ec;
    // The fixture's cleanup removes the link but does not follow it, so the directory outside
    // needs its own removal.
    std::filesystem::remove_all(outside, ec);
}

TEST_F(RunFileCommandTest, ShortRequestsAndDoorsThatSayNoLeaveNil) {
    Params three({Int(0), Str("data"), Str("f.csv")});
    Params two({Int(0), Str("data")});
    // An export needs four rows and an import three. One row short, the request ends before the
    // door is asked, which the empty log shows.
    RunFileCommand(L, FileCommand::export_file, three.view(), result, Door::Admit);
    RunFileCommand(L, FileCommand::import_file, two.view(), result, Door::Admit);
    EXPECT_TRUE(Door::asked.empty());
    EXPECT_TRUE(VRQ_NilCheck(result));

    // The path is still set, so the answer alone decides here.
    Door::answer = 0;
    RunFileCommand(L, FileCommand::import_file, three.view(), result, Door::Admit);
    EXPECT_TRUE(VRQ_NilCheck(result));
    Door::answer = 1;
    // Now the door says yes but gives no path, which is refused as well.
    Door::answer_path = nullptr;
    RunFileCommand(L, FileCommand::import_file, three.view(), result, Door::Admit);
    EXPECT_TRUE(VRQ_NilCheck(result));
    // The door's exception must not escape RunFileCommand; it ends as nil, like a refusal.
    RunFileCommand(L, FileCommand::import_file, three.view(), result, Door::Throws);
    EXPECT_TRUE(VRQ_NilCheck(result));
    RunFileCommand(L, FileCommand::none, three.view(), result, Door::Admit);
    EXPECT_TRUE(VRQ_NilCheck(result));
    // The two entries come from the answer of 0 and the null path. Throws keeps no log, and the
    // command none does not reach the door.
    EXPECT_EQ(Door::asked.size(), 2u);
}

}  // namespace
