// The kernel initialisation: configuration pairs, the stream-size limit,
// extension paths, where ExecSql.ini is looked for, re-reads on INI change,
// the once-only start with its deferred initialisers and seams.
//
// The kernel initialises once per process, so every test that initialises
// it runs in a fresh process (the test program started again, which also
// gives it fresh load-time state); its expectations decide the exit code.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/value_stream.h"
#include "services/exit_thread.h"
#include "services/kernel_init.h"
#include "services/kernel_registries.h"
#include "services/module_paths.h"
#include "services/vrq_os.h"
#include "tests/services/fresh_process.h"

namespace {

namespace fs = std::filesystem;

struct StreamLimitCase {
    const char* bytes;
    const char* kib;
    std::uint64_t limit;
};

TEST(KernelInit, StreamLimitFromTheMemoryKeys) {
    const StreamLimitCase cases[] = {
        {"50000000", "195312", 199999488},        // the defaults of both keys
        {"1048576", "4096", 4194304},             // the KiB default follows the bytes
        {"1048576", "junk", 4194304},             // not a number: that default
        {"50000000", "4000000", 1900000000},      // capped
        {"50000000", "1855468", 1899999232},      // just under the cap
        {"50000000", "1855469", 1900000000},      // just over it
        {"50000000", "9223372036854775807", 1900000000},  // no overflow
        {"50000000", "-5", 199999488},            // out of range: the default
        {"50000000", "0", 199999488},
        {"-1", "-1", 199999488},                  // both out of range
        {"1000", "0", 199999488},                 // a zero KiB default is no default
        {nullptr, nullptr, 199999488},
    };
    for (const StreamLimitCase& c : cases) {
        EXPECT_EQ(vrq_kernel::StreamLimitFromIni(c.bytes, c.kib), c.limit)
            << (c.bytes ? c.bytes : "(null)") << " / " << (c.kib ? c.kib : "(null)");
    }
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The directories a child process works in: cfg is every configuration
// home, mod the module's directory.
struct Homes {
    fs::path root, cfg, mod;
};
Homes* g_homes = nullptr;
const char* CfgHome(int) {
    static std::string text;
    text = g_homes->cfg.string() + "/";
    return text.c_str();
}
const char* ModHome() {
    static std::string text;
    text = g_homes->mod.string() + "/";
    return text.c_str();
}

// Runs body in a fresh process with the homes under a new temporary
// directory, removed before the child exits.
void InFreshKernel(const std::function<void(const Homes&)>& body) {
    fresh_process::Run([&] {
        char pattern[] = "/tmp/vrq-kernel-test-XXXXXX";
        Homes homes;
        homes.root = mkdtemp(pattern);
        homes.cfg = homes.root / "cfg";
        homes.mod = homes.root / "mod";
        fs::create_directories(homes.cfg);
        fs::create_directories(homes.mod);
        g_homes = &homes;
        SetModulePathHooks({ModHome, CfgHome});
        body(homes);
        std::error_code ec;
        fs::remove_all(homes.root, ec);
    });
}

std::vector<std::string> ExtPathList() {
    std::vector<std::string> list;
    const intptr_t count = Get_extPathList(-1);
    for (int i = 0; i < count; ++i) list.emplace_back(reinterpret_cast<const char*>(Get_extPathList(i)));
    return list;
}

int g_reclaimStarts = 0;
bool g_reclaimUnderInit = false;
void CountReclaimStart() {
    ++g_reclaimStarts;
    g_reclaimUnderInit = vrq_kernel::KernelInitialised();
}

std::vector<std::string> g_calls;
void Queued() {
    g_calls.push_back("queued");
    // Re-entry from the initialisation returns at once.
    VRQThreadInitial(true);
    g_calls.push_back(vrq_kernel::KernelInitialised() ? "initialised" : "not yet");
}
void AttachedAfter() { g_calls.push_back("after"); }

TEST(KernelInit, NoConfigurationGivesTheDefaultsAndStartsOnce) {
    InFreshKernel([](const Homes& homes) {
        vrq_kernel::SetReclaimThreadStart(CountReclaimStart);
        VRQ_InitAttach(Queued);
        const char* path1 = "untouched";
        EXPECT_FALSE(VRQ_GetUseFunCacheIni(&path1, nullptr));  // not initialised yet
        EXPECT_STREQ(path1, "untouched");
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(ExitThreadId(), pthread_t{});

        VRQThreadInitial(true);
        VRQ_InitPubkrnl();
        EXPECT_EQ(g_calls, (std::vector<std::string>{"queued", "initialised"}));
        VRQ_InitAttach(AttachedAfter);
        EXPECT_EQ(g_calls.back(), "after");
        EXPECT_EQ(g_reclaimStarts, 1);
        EXPECT_TRUE(g_reclaimUnderInit);
        // The load-time initialiser started the scheduled-exit thread; the
        // exit hooks stop it.
        EXPECT_NE(ExitThreadId(), pthread_t{});

        EXPECT_EQ(VRQ_GetMaxStreamSize(), 199999488u);
        EXPECT_TRUE(vrq_kernel::DebugPrintEnabled());
        const char* path2 = nullptr;
        ASSERT_TRUE(VRQ_GetUseFunCacheIni(&path1, &path2));
        EXPECT_EQ(std::string(path1), (homes.cfg / "FunCache.ini").string());
        EXPECT_EQ(std::string(path2), (homes.mod / "FunCache.ini").string());
        EXPECT_EQ(Get_extPathList(-1), 0);
        EXPECT_EQ(Get_extPathList(0), 0);
        EXPECT_EQ(Get_extPathList(-2), 0);
        EXPECT_STREQ(VRQ_GetExtPaths(), "");
        EXPECT_FALSE(VRQ_SQLGetIsDebug());
        EXPECT_FALSE(VRQ_SQLGetKeepDBConnection());
        EXPECT_FALSE(VRQ_SQLGetKeepCoInitialize());

        VRQ_SetExiting();
        EXPECT_EQ(ExitThreadId(), pthread_t{});
    });
}

TEST(KernelInit, SettingsAreReadAndReReadOnChange) {
    InFreshKernel([](const Homes& homes) {
        const fs::path pub = homes.cfg / "pubkrnl.ini";
        WriteFile(pub, "[Memory]\nMaxStrmSize=1048576\n[Debug]\nDebugPrint=0\n");
        WriteFile(homes.cfg / "FunCache.ini", "[system]\nextpaths= a;;b; \n");
        // The module's FunCache.ini is the second of the pair: it wins.
        WriteFile(homes.mod / "FunCache.ini", "[other]\nx=1\n");
        const fs::path data = homes.root / "data";
        const fs::path execSql = data / "plugin" / "ExecSql.ini";
        WriteFile(execSql, "[Debug]\nIsDebug=1\n[ExecSql Config]\nKeepDBConnection=1\n");
        VRQ_OS::set_data_dir(data.c_str());

        VRQ_InitPubkrnl();
        EXPECT_EQ(VRQ_GetMaxStreamSize(), 4194304u);
        EXPECT_FALSE(vrq_kernel::DebugPrintEnabled());
        EXPECT_EQ(ExtPathList(), (std::vector<std::string>{"a", "", "b"}));
        EXPECT_STREQ(VRQ_GetExtPaths(), "a;;b;");
        EXPECT_TRUE(VRQ_SQLGetIsDebug());
        EXPECT_TRUE(VRQ_SQLGetKeepDBConnection());
        EXPECT_FALSE(VRQ_SQLGetKeepCoInitialize());

        WriteFile(pub, "[Memory]\nMaxStrmSize64=4000000\n");
        WriteFile(execSql, "[ExecSql Config]\nKeepCoInitialize=1\n");
        CallIniNotify("ExecSql.ini");  // a bare name is not the plug-in's file
        EXPECT_TRUE(VRQ_SQLGetIsDebug());
        CallIniNotify("PUBKRNL.INI");
        EXPECT_EQ(VRQ_GetMaxStreamSize(), 1900000000u);
        EXPECT_TRUE(vrq_kernel::DebugPrintEnabled());
        CallIniNotify("plugin/ExecSql.ini");
        EXPECT_FALSE(VRQ_SQLGetIsDebug());
        EXPECT_TRUE(VRQ_SQLGetKeepDBConnection());  // absent: keeps its value
        EXPECT_TRUE(VRQ_SQLGetKeepCoInitialize());

        // A new text is written to the first FunCache.ini; the list stays.
        EXPECT_TRUE(VRQ_SetExtPaths("x;y"));
        EXPECT_STREQ(VRQ_GetExtPaths(), "x;y");
        EXPECT_EQ(ReadFile(homes.cfg / "FunCache.ini"), "[system]\nextpaths=x;y\n");
        EXPECT_EQ(Get_extPathList(-1), 3);
        EXPECT_FALSE(VRQ_SetExtPaths(nullptr));
        VRQ_SetExiting();
    });
}

TEST(KernelInit, WithoutFunCacheNothingIsWritten) {
    InFreshKernel([](const Homes& homes) {
        WriteFile(homes.cfg / "pubkrnl.ini", "[FunCache]\nUseIni=0\n");
        VRQ_InitPubkrnl();
        const char* path1 = "untouched";
        const char* path2 = "untouched";
        EXPECT_FALSE(VRQ_GetUseFunCacheIni(&path1, &path2));
        EXPECT_STREQ(path1, "untouched");
        EXPECT_STREQ(path2, "untouched");
        EXPECT_FALSE(VRQ_SetExtPaths("a;b"));
        EXPECT_STREQ(VRQ_GetExtPaths(), "a;b");
        EXPECT_EQ(Get_extPathList(-1), 0);
        EXPECT_FALSE(fs::exists(homes.cfg / "FunCache.ini"));
        VRQ_SetExiting();
    });
}

// Where ExecSql.ini is found: the data directory's plug-in folder, the
// working directory's, else the pair of the configuration home and the
// module's directory.
TEST(KernelInit, ExecSqlIniInTheWorkingDirectory) {
    InFreshKernel([](const Homes& homes) {
        const fs::path work = homes.root / "work";
        WriteFile(work / "plugin" / "ExecSql.ini", "[Debug]\nIsDebug=1\n");
        // A data directory without the file does not hide the working one.
        VRQ_OS::set_data_dir((homes.root / "empty").c_str());
        ASSERT_EQ(chdir(work.c_str()), 0);
        VRQ_InitPubkrnl();
        EXPECT_TRUE(VRQ_SQLGetIsDebug());
        VRQ_SetExiting();
    });
}

TEST(KernelInit, ExecSqlIniPairOfConfigurationHomeAndModule) {
    InFreshKernel([](const Homes& homes) {
        ASSERT_EQ(chdir(homes.root.c_str()), 0);
        WriteFile(homes.cfg / "plugin" / "ExecSql.ini", "[Debug]\nIsDebug=0\n[ExecSql Config]\nKeepDBConnection=1\n");
        WriteFile(homes.mod / "plugin" / "ExecSql.ini", "[Debug]\nIsDebug=1\n");
        VRQ_InitPubkrnl();
        EXPECT_TRUE(VRQ_SQLGetIsDebug());  // the module's file wins
        EXPECT_TRUE(VRQ_SQLGetKeepDBConnection());
        VRQ_SetExiting();
    });
}

int g_echoReleases = 0;
void CountEchoRelease() { ++g_echoReleases; }
std::vector<std::string> g_threadCalls;
void SecondThreadInitial(bool attach) { g_threadCalls.push_back(attach ? "second+" : "second-"); }
void SelfEditingThreadInitial(bool attach) {
    g_threadCalls.push_back(attach ? "self+" : "self-");
    // Editing its own registry from inside the call returns.
    SetVRQThreadInitial(SelfEditingThreadInitial, false);
    SetVRQThreadInitial(SecondThreadInitial, true);
}
std::atomic<bool> g_otherSawInitialised{false};
std::thread* g_other = nullptr;
void StartOtherThread() {
    // Another thread's call waits for the initialisation to end.
    g_other = new std::thread([] {
        VRQ_InitPubkrnl();
        g_otherSawInitialised = vrq_kernel::KernelInitialised();
    });
}

TEST(KernelInit, ThreadInitialCallsAndReleasesEchoStreams) {
    InFreshKernel([](const Homes&) {
        vrq_kernel::SetThreadEchoRelease(CountEchoRelease);
        VRQ_InitAttach(StartOtherThread);
        VRQThreadInitial(true);
        SetVRQThreadInitial(SelfEditingThreadInitial, true);
        VRQThreadInitial(true);
        EXPECT_EQ(g_echoReleases, 0);
        VRQThreadInitial(false);
        EXPECT_EQ(g_echoReleases, 1);
        EXPECT_EQ(g_threadCalls, (std::vector<std::string>{"self+", "second-"}));
        ASSERT_NE(g_other, nullptr);
        g_other->join();
        EXPECT_TRUE(g_otherSawInitialised);
        delete g_other;
        VRQ_SetExiting();
    });
}

}  // namespace
