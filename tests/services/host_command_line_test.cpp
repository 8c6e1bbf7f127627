/*
 * Checks how a command line is cut into parameters and how the running process reports its own.
 * The splitting cases feed fixed texts to SplitParams, and one test steps through a text with
 * GetParamStr, passing each returned position back in. The remaining tests take the arguments the
 * test program was really started with, read from /proc, and compare them with the C++ functions
 * and the VRQ_ functions. They therefore hold for whatever arguments the test run gets. The
 * resource run mode is shared by the whole process, so the test that switches it on also switches
 * it off.
 */
#include "services/host_command_line.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/runtime_services.h"

namespace {

struct SplitCase {
    std::string text;
    std::vector<std::string> params;
};

// GoogleTest finds this by argument-dependent lookup. The brackets make leading and trailing
// blanks visible in a failure message.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << '[' << c.text << ']'; }

class SplitParamsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitParamsTest, SplitsAtBlanksOutsideQuotes) { EXPECT_EQ(SplitParams(GetParam().text), GetParam().params); }

// Quotes group blanks but do not split by themselves: x"y z"w stays one parameter, xy zw, with the
// quote marks dropped.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitParamsTest,
    ::testing::Values(SplitCase{"prog a \"b c\" d", {"prog", "a", "b c", "d"}},
                      SplitCase{"x\"y z\"w", {"xy zw"}},
                      // An empty pair standing alone is skipped, not an empty parameter.
                      SplitCase{"a \"\" b", {"a", "b"}}, SplitCase{"\"\"\"\"", {}},
                      SplitCase{"  \t\r\n ", {}}, SplitCase{"", {}},
                      // Bytes of 0x80 and above are part of a parameter.
                      SplitCase{"--data-dir=/srv/\xe6\x95\xb0\xe6\x8d\xae x", {"--data-dir=/srv/\xe6\x95\xb0\xe6\x8d\xae", "x"}},
                      SplitCase{"\xb0\xa1\xff", {"\xb0\xa1\xff"}},
                      // A quote left open runs to the end, blanks and all.
                      SplitCase{"a \"b c", {"a", "b c"}}, SplitCase{"\" \"", {" "}},
                      // The splitter stops at a NUL.
                      SplitCase{std::string("a\0b", 3), {"a"}}));

TEST(GetParamStr, ReturnsThePositionAfterTheParameter) {
    char text[] = "  one two";
    std::string param;
    char* p = GetParamStr(text, param);
    EXPECT_EQ(param, "one");
    // Two blanks and the three letters of "one" are consumed, hence 5; the blank before "two" is
    // left for the next call.
    EXPECT_EQ(p, text + 5);
    p = GetParamStr(p, param);
    EXPECT_EQ(param, "two");
    EXPECT_EQ(*p, '\0');
    // At the end of the text the position no longer moves and param is emptied, so a caller's loop
    // has to test for that itself.
    EXPECT_EQ(GetParamStr(p, param), p);
    EXPECT_EQ(param, "");
    EXPECT_EQ(GetParamStr(nullptr, param), nullptr);
}

std::vector<std::string> OwnArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        // Each argument in the file ends in a NUL. "a\0bc\0" gives 0 to 1, then 2 to 4, and start
        // becomes 5, the size, which ends the loop.
        const std::size_t end = raw.find('\0', start);
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

TEST(HostCommandLine, ParametersAreTheArgumentsAndZeroIsTheExecutable) {
    const std::vector<std::string> args = OwnArguments();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(HostArguments(), args);
    EXPECT_EQ(ParamCount(), static_cast<int>(args.size()) - 1);
    // Parameter 0 comes from the link to the running executable, not from args[0], which may be a
    // relative name.
    EXPECT_EQ(ParamStr(0), std::filesystem::read_symlink("/proc/self/exe").string());
    for (std::size_t i = 1; i < args.size(); ++i) EXPECT_EQ(ParamStr(static_cast<int>(i)), args[i]);
    EXPECT_EQ(ParamStr(ParamCount() + 1), "");
    EXPECT_EQ(ParamStr(-1), "");
    EXPECT_EQ(ProcValue("no-such-entry", false), "");
    EXPECT_EQ(ProcValue("no-such-entry", true), "");
}

TEST(HostCommandLine, CachedParametersStayWhereTheyWere) {
    // Every parameter the process has, asked in an order that makes the
    // cache grow after texts were handed out.
    const int count = VRQ_ParamCount();
    // Comparing const char pointers with EXPECT_EQ compares addresses. The copies in zero_text and
    // last_text catch the other failure, where the address stays but the characters behind it
    // change.
    const char* zero = VRQ_ParamStr(0);
    ASSERT_NE(zero, nullptr);
    const std::string zero_text = zero;
    const char* last = VRQ_ParamStr(count);
    const std::string last_text = last != nullptr ? last : "";
    for (int i = count; i >= 0; --i) VRQ_ParamStr(i);
    EXPECT_EQ(VRQ_ParamStr(0), zero);
    EXPECT_EQ(std::string(zero), zero_text);
    EXPECT_EQ(VRQ_ParamStr(count), last);
    if (last != nullptr) {
        EXPECT_EQ(std::string(last), last_text);
    }
    // Past the end: null, and nothing cached in its place.
    EXPECT_EQ(VRQ_ParamStr(count + 5), nullptr);
    EXPECT_EQ(VRQ_ParamStr(-1), nullptr);
    EXPECT_EQ(VRQ_CmdLine(), VRQ_CmdLine());
}

TEST(HostCommandLine, TheResourceRunModeShowsTheFirstParameter) {
    const int count = VRQ_ParamCount();
    // With the mode off, the first parameter is hidden: the count is one lower and index 0 means
    // parameter 1. If VRQ_ParamCount gives 0, this expects -1, not 0.
    EXPECT_EQ(VRQ_SysParamCount(), count - 1);
    EXPECT_EQ(VRQ_SysParamStr(0), VRQ_ParamStr(1));
    VRQ_SetResourceRun(1);
    EXPECT_EQ(VRQ_SysParamCount(), count);
    EXPECT_EQ(VRQ_SysParamStr(0), VRQ_ParamStr(0));
    // In this mode a negative index is answered like 0, whereas VRQ_ParamStr(-1) gives null.
    EXPECT_EQ(VRQ_SysParamStr(-3), VRQ_ParamStr(0));
    // The mode outlives the test, so it is put back for tests that run later in the same process.
    VRQ_SetResourceRun(0);
}

}  // namespace
