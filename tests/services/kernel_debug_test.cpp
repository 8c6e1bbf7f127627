// Debug lines, the SQL error slot (its log copy hides passwords, the host
// gets the text unchanged) and the fixed names of the kernel's services.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/services/todays_log.h"

#include "runtime/lobject.h"
#include "services/kernel_debug.h"
#include "services/kernel_init.h"
#include "services/module_paths.h"
#include "services/vrq.h"
#include "services/vrq_os.h"
#include "tests/services/fresh_process.h"

namespace {

namespace fs = std::filesystem;

struct MaskCase {
    const char* text;
    const char* logged;
};

TEST(KernelDebug, LogCopyMasksPasswords) {
    // The name must stand alone, so MYPWD, PWDX and PWD_2 are not masked, and a bare PWD without
    // an equals sign is left as it is. In {a;b}}c} the semicolon belongs to the value and the
    // doubled brace does not close it, so masking runs to the last brace. A doubled quote works
    // likewise inside quotes. An unclosed brace masks to the end, and a plain value ends at a
    // semicolon or line end.
    const MaskCase cases[] = {
        {"DSN=x;UID=u;PWD=secret;APP=y", "DSN=x;UID=u;PWD=***;APP=y"},
        {"[drv] login failed: pwd = {a;b}}c};X=1", "[drv] login failed: pwd = ***;X=1"},
        {"Password='it''s';", "Password=***;"},
        {"PASSWORD=a b\r\nnext line", "PASSWORD=***\r\nnext line"},
        {"PWD={open", "PWD=***"},
        {"PWD=", "PWD=***"},
        {"PWD", "PWD"},
        {"MYPWD=keep;PWDX=keep;PWD_2=keep", "MYPWD=keep;PWDX=keep;PWD_2=keep"},
        {"\xb4\xed\xce\xf3 PWD=\xc3\xdc;", "\xb4\xed\xce\xf3 PWD=***;"},
        {"uid=a;pwd=1;password=2", "uid=a;pwd=***;password=***"},
        {"", ""},
    };
    for (const MaskCase& c : cases) EXPECT_EQ(vrq_kernel::MaskConnectionSecrets(c.text), c.logged) << c.text;
}

TEST(KernelDebug, FixedNames) {
    EXPECT_STREQ(VRGetIniMgrName(), "IniMgr.INI");
    EXPECT_STREQ(VRGetIniMgrSystemSec(), "IniMgr Config");
    // The spelling is part of the fixed name and must stay: a file's section is found by exactly
    // these letters.
    EXPECT_STREQ(VRGetIniMgrTypeSec(), "Type defination");
    EXPECT_STREQ(VRQ_GetExecPath(), VRQ::GetHomePath(0));
    VRQ_CoInitialize();
    VRQ_CoUninitialize();
}

// Runs body in a fresh process whose data directory (and every
// configuration home) is a new temporary directory, removed at the end.
fs::path* g_dir = nullptr;
// The static string keeps the returned pointer valid after the return, until the next call
// overwrites it. The argument is ignored, so every configuration home is the same directory.
const char* ConfigHome(int) {
    static std::string text;
    text = g_dir->string() + "/";
    return text.c_str();
}
// The data directory, the hooks, the environment and g_dir belong to the whole process. Setting
// them inside fresh_process::Run keeps them away from the other tests.
void InFreshProcess(const std::function<void(const fs::path&)>& body) {
    fresh_process::Run([&] {
        char pattern[] = "/tmp/vrq-debug-test-XXXXXX";
        fs::path dir = mkdtemp(pattern);
        // Points at a local variable, so ConfigHome may be called only while this function's body
        // is running. It is set before the hook is installed.
        g_dir = &dir;
        VRQ_OS::set_data_dir(dir.c_str());
        SetModulePathHooks({nullptr, ConfigHome});
        // A test run started with this variable set would count as a CGI process and print
        // nothing.
        unsetenv("REQUEST_METHOD");
        body(dir);
        std::error_code ec;
        fs::remove_all(dir, ec);
    });
}

// What one call printed to standard output.
std::string Printed(const std::function<void()>& call) {
    // GoogleTest allows one capture of standard output at a time, so calls to Printed must not be
    // nested.
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

TEST(KernelDebug, ConsolePrintsAndTheLogTakesTheRest) {
    InFreshProcess([](const fs::path& dir) {
        bool printed = false;
        const std::string line = Printed([&] { printed = VRQ_DebugPrint("step 1"); });
        EXPECT_TRUE(printed);
        // The part before "->" may hold more than the time, as long as it has no hyphen. The line
        // must end in CR LF.
        EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]{1,2}:[0-9]{2}:[0-9]{2}[^-]*->step 1\r\n"))) << line;
        EXPECT_FALSE(Printed([] { VRQ_DebugPrint(nullptr); }).size());

        Printed([] { VRQ_DebugPrintOrWriteToLog("printed only"); });
        // A line that could be printed is not logged as well; only the "And" variant does both.
        EXPECT_EQ(TodaysLog(dir), "");
        EXPECT_NE(Printed([] { VRQ_DebugPrintAndWriteToLog("both"); }), "");
        EXPECT_NE(TodaysLog(dir).find(" both"), std::string::npos);

        // A CGI process prints nothing; the log gets the line.
        setenv("REQUEST_METHOD", "GET", 1);
        EXPECT_EQ(Printed([&] { printed = VRQ_DebugPrint("cgi"); }), "");
        EXPECT_FALSE(printed);
        VRQ_DebugPrintOrWriteToLog("to the log");
        EXPECT_NE(TodaysLog(dir).find(" to the log"), std::string::npos);
    });
}

TEST(KernelDebug, DebugPrintSwitchedOffInPubkrnlIni) {
    InFreshProcess([](const fs::path& dir) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before VRQ_InitPubkrnl runs.
        std::ofstream(dir / "pubkrnl.ini") << "[Debug]\nDebugPrint=0\n";
        VRQ_InitPubkrnl();
        bool printed = true;
        EXPECT_EQ(Printed([&] { printed = VRQ_DebugPrint("quiet"); }), "");
        EXPECT_FALSE(printed);
        // Printing is switched off, so the line goes to the log, just as in a CGI process.
        VRQ_DebugPrintOrWriteToLog("logged instead");
        EXPECT_NE(TodaysLog(dir).find(" logged instead"), std::string::npos);
    });
}

struct HostCall {
    int code;
    std::string text;
};
std::vector<HostCall> g_hostCalls;
int64_t RecordingDebugHost(VRQ_State*, int code, void* p, void*) {
    // The text is copied, because the test looks at it only after the call has returned.
    g_hostCalls.push_back({code, static_cast<const char*>(p)});
    // A value that differs from the 0 returned without a callback, so the test can tell that the
    // host's answer is passed back.
    return 7;
}

TEST(KernelDebug, SqlErrorReachesTheHostWholeAndTheLogMasked) {
    InFreshProcess([](const fs::path& dir) {
        VRQ_State state{};
        EXPECT_EQ(VRQ_SetSQLError(&state, "no host PWD=abc"), 0);  // no callback, still logged
        EXPECT_EQ(VRQ_SetSQLError(nullptr, nullptr), 0);
        state.callback = RecordingDebugHost;
        EXPECT_EQ(VRQ_SetSQLError(&state, "DSN=d;PWD=hunter2"), 7);
        // Read before the clearing call, so the comparison after it shows that nothing was added.
        const std::string logBefore = TodaysLog(dir);
        EXPECT_EQ(VRQ_ClearSQLError(&state), 7);
        EXPECT_EQ(TodaysLog(dir), logBefore);  // clearing logs nothing

        // Two calls, not three: the first error was set before the callback was installed.
        // Clearing reaches the host as the same code, 15, with an empty text.
        ASSERT_EQ(g_hostCalls.size(), 2u);
        EXPECT_EQ(g_hostCalls[0].code, 15);
        EXPECT_EQ(g_hostCalls[0].text, "DSN=d;PWD=hunter2");
        EXPECT_EQ(g_hostCalls[1].code, 15);
        EXPECT_EQ(g_hostCalls[1].text, "");
        // The host got the password unchanged above, while the log must hold only the masked form.
        // The two searches at the end make sure that neither password appears anywhere in the log.
        EXPECT_NE(logBefore.find(" no host PWD=***"), std::string::npos) << logBefore;
        EXPECT_NE(logBefore.find(" DSN=d;PWD=***"), std::string::npos) << logBefore;
        EXPECT_EQ(logBefore.find("abc"), std::string::npos);
        EXPECT_EQ(logBefore.find("hunter2"), std::string::npos);
    });
}

}  // namespace
