/*
 * Checks that AdmitServerFile refuses each alias and name pair tried here, for reading and for
 * writing, how ServerFileRefusalLine words a refusal, and that a refusal reaches the log under the
 * data directory. The fixture owns one runtime state and the cells that Text and Cell make, which
 * the tests pass as alias and name.
 */
#include "services/server_file_sandbox.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/lstring.h"
#include "runtime/lvalue_access.h"

namespace {

namespace fs = std::filesystem;

class ServerFileSandboxTest : public ::testing::Test {
protected:
    void SetUp() override { VRQ_SInit(&L); }
    void TearDown() override {
        // Cells are freed while L is still alive, because their strings were made through it. The
        // byte count must then be 0, so memory still charged to L after a test fails that test.
        for (TObject* cell : cells) VRQ_FreeObj(&L, cell);
        VRQ_SFreeAll(&L);
        EXPECT_EQ(L.memBytes, 0);
    }

    TObject* Text(const std::string& bytes) {
        TObject* cell = Cell();
        // The explicit length lets a text hold a NUL: the three bytes of "a\0b" arrive whole.
        lvalue::SetStringEx(&L, cell, bytes.data(), static_cast<int64_t>(bytes.size()));
        return cell;
    }
    TObject* Cell() { return cells.emplace_back(VRQ_NewObject()); }

    VRQ_State L{};
    std::vector<TObject*> cells;
};

TEST_F(ServerFileSandboxTest, EveryFileIsRefusedWithoutAConfiguration) {
    TObject* number = Cell();
    VRQ_SetInt(&L, number, 5);
    TObject* wide = Cell();
    VRQ_SetWString(&L, wide, u"data");
    const std::vector<std::pair<TObject*, TObject*>> names = {
        {Text(""), Text("/etc/passwd")},      {Text(""), Text("relative.csv")},
        {Text("data"), Text("/etc/passwd")},  {Text("data"), Text("../../etc/passwd")},
        {Text("data"), Text("a\\..\\..\\b")}, {Text("local"), Text("x.csv")},
        {Text("data"), Text("plain.csv")},    {wide, Text("plain.csv")},
        {number, Text("x.csv")},              {Text("data"), nullptr},
    };
    for (const auto& [alias, name] : names) {
        for (const ServerFileAccess access : {ServerFileAccess::read, ServerFileAccess::write}) {
            // Starting from a junk non-null pointer proves that the refusal itself stores null; a
            // null start would pass even if path were never written.
            char* path = reinterpret_cast<char*>(1);
            EXPECT_EQ(AdmitServerFile(&L, alias, name, access, &path), 0);
            EXPECT_EQ(path, nullptr);
        }
    }
}

TEST_F(ServerFileSandboxTest, RefusalLinesShowOneLineOfEscapedText) {
    const std::vector<std::tuple<TObject*, TObject*, ServerFileAccess, std::string>> cases = {
        {Text("data"), Text("a.csv"), ServerFileAccess::read, "read alias:data name:a.csv"},
        {Text(""), Text("x\r\nforged\x7f\\y"), ServerFileAccess::write, "write alias: name:x\\x0D\\x0Aforged\\x7F\\\\y"},
        // GBK bytes pass as they are; a NUL inside a text is shown.
        {Text("\xd0\xd0\xc7\xe9"), Text(std::string("a\0b", 3)), ServerFileAccess::read,
         "read alias:\xd0\xd0\xc7\xe9 name:a\\x00b"},
        {nullptr, Cell(), ServerFileAccess::read, "read alias:(none) name:(not text)"},
        {Text(std::string(300, 'n')), Text("f"), ServerFileAccess::read,
         "read alias:" + std::string(200, 'n') + "... name:f"},
    };
    for (const auto& [alias, name, access, shown] : cases)
        EXPECT_EQ(ServerFileRefusalLine("why", access, alias, name), "server file refused (why): " + shown + "\n");
}

TEST_F(ServerFileSandboxTest, EachRefusalIsLogged) {
    const fs::path dir = fs::temp_directory_path() / ("server-file-log-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // The environment is shared by the whole process, so the variable is unset right after the
    // call and later tests do not inherit this directory.
    setenv("VR_DATA_PATH", dir.c_str(), 1);
    char* path = nullptr;
    AdmitServerFile(&L, Text("data"), Text("../escape.csv"), ServerFileAccess::write, &path);
    unsetenv("VR_DATA_PATH");
    std::string text;
    // Reading whatever files are there, rather than one named after today, keeps the test right
    // when midnight falls between the write and the read.
    for (const auto& entry : fs::directory_iterator(dir / "log")) {
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove_all(dir);
    EXPECT_NE(text.find("server file refused (invalid file name): write alias:data name:../escape.csv\r\n"),
              std::string::npos)
        << text;
}

}  // namespace
