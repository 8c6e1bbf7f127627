#include "services/kernel_init.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/fork_held.h"
#include "runtime/value_stream.h"
#include "services/cgi/echo_routing.h"
#include "services/exit_thread.h"
#include "services/global_cache.h"
#include "services/kernel_registries.h"
#include "services/module_paths.h"
#include "services/private_profile.h"
#include "services/runtime_services.h"
#include "services/vrq.h"
#include "services/vrq_os.h"
#include "text/byte_strings.h"
#include "text/number_read.h"
#include "textio/file_functions.h"

namespace {

constexpr std::int64_t kDefaultMaxStreamBytes = 50000000;
constexpr std::int64_t kDefaultMaxStreamKib = kDefaultMaxStreamBytes / 1024 * 4;  // 195312
constexpr std::int64_t kStreamLimitCap = 1900000000;

// Guards every member of KernelConfig; held across fork()
// (runtime/fork_held.h), so that a child finds the texts whole.
ForkHeldMutex kernelConfigMutex{ForkHoldLevel::kTables};

// The configuration files and texts. Never destroyed: a host thread may
// still read them while the process's static objects go.
struct KernelConfig {
    std::string pubIni1, pubIni2;
    std::string execSqlIni1, execSqlIni2;
    std::string extPaths;
};
KernelConfig& Config() {
    static KernelConfig* config = new KernelConfig;
    return *config;
}

// Written once by the initialisation, before g_useFunCacheIni is published.
std::string& FunCacheIni1() {
    static std::string* path = new std::string;
    return *path;
}
std::string& FunCacheIni2() {
    static std::string* path = new std::string;
    return *path;
}
std::atomic<bool> g_useFunCacheIni{false};
// Built once by the initialisation and never changed after.
std::atomic<const std::vector<std::string>*> g_extPathList{nullptr};

std::atomic<bool> g_debugPrint{true};
std::atomic<bool> g_isDebug{false};
std::atomic<bool> g_keepDBConnection{false};
std::atomic<bool> g_keepCoInitialize{false};

// 0 not initialised, 1 initialising, 2 initialised.
std::atomic<int> g_initState{0};
std::atomic<std::thread::id> g_initialiser{};

// The calling thread's echo streams are released by the CGI unit (tests put
// a counter in its place).
std::atomic<vrq_kernel::ThreadEchoRelease> g_echoRelease{ReleaseThreadEchoStreams};
// The global cache's reclaim thread starts with the kernel (tests put a
// counter in its place).
std::atomic<vrq_kernel::ReclaimThreadStart> g_reclaimStart{InitReclaimThread};

std::string Text(const char* s) { return s ? s : ""; }

// The default of [Memory] MaxStrmSize64 (KiB) for a [Memory] MaxStrmSize
// (bytes): four times the KiB, unless that is not positive.
std::int64_t KibDefault(std::int64_t bytes) {
    return bytes > 0 && bytes / 1024 * 4 > 0 ? bytes / 1024 * 4 : kDefaultMaxStreamKib;
}

// The value of a pair of files: the second file's when it has the key, else
// the first's, else the default. No length limit.
std::string ReadPair(const char* section, const char* key, const std::string& defaultText,
                     const std::string& file1, const std::string& file2) {
    const std::string first = ProfileReadString(section, key, defaultText.c_str(), file1.c_str());
    return ProfileReadString(section, key, first.c_str(), file2.c_str());
}

bool StatusKnown(const std::filesystem::path& path) {
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none &&
           type != std::filesystem::file_type::unknown;
}

// Where ExecSql.ini lies: the pair of names it is read from.
void LocateExecSqlIni(std::string& name, std::string& alternate) {
    static const char kIni[] = "ExecSql.ini";
    if (VRQ_OS::is_set_data_dir()) {
        const std::filesystem::path candidate =
            std::filesystem::path(VRQ_OS::data_dir_copy()) / "plugin" / kIni;
        if (StatusKnown(candidate)) {
            name = alternate = candidate.string();
            return;
        }
    }
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) {
        const std::filesystem::path candidate = cwd / "plugin" / kIni;
        if (StatusKnown(candidate)) {
            name = alternate = candidate.string();
            return;
        }
    }
    const std::string exec = Text(VR_ExecPath());
    const std::string inExec = exec + "plugin/" + kIni;
    if (VRQ_FileExists(inExec.c_str(), true)) {
        name = alternate = inExec;
    } else if (VRQ_FileExists((exec + "plugin/libExecSql.so").c_str(), true)) {
        name = Text(VR_GetUserConfigHome(0)) + "plugin/" + kIni;
        alternate = inExec;
    } else {
        name = Text(VR_GetUserConfigHome(2)) + "plugin/" + kIni;
        alternate = Text(VR_ModulePath()) + "plugin/" + kIni;
    }
}

// Every piece before a ';', empty ones included, and the last piece when it
// is not empty.
std::vector<std::string> SplitExtPaths(const std::string& text) {
    std::vector<std::string> list;
    std::size_t start = 0;
    for (std::size_t semi; (semi = text.find(';', start)) != std::string::npos; start = semi + 1)
        list.push_back(text.substr(start, semi - start));
    if (start < text.size()) list.push_back(text.substr(start));
    return list;
}

void StartReclaimThread() {
    if (const auto start = g_reclaimStart.load(std::memory_order_acquire)) start();
}

void InitialiseKernel() {
    KernelConfig& config = Config();
    const std::string execDir = Text(VRQ::get_path2());
    const std::string userIni = Text(VR_GetUserConfigHome(0)) + "pubkrnl.ini";
    {
        std::lock_guard<ForkHeldMutex> lock(kernelConfigMutex);
        config.pubIni1 = userIni;
        config.pubIni2 = execDir + "pubkrnl.ini";
    }
    InitPubkrnlIni();

    std::string pub1, pub2;
    {
        std::lock_guard<ForkHeldMutex> lock(kernelConfigMutex);
        pub1 = config.pubIni1;
        pub2 = config.pubIni2;
    }
    const bool useFunCache = VR_strtobool(ReadPair("FunCache", "UseIni", "1", pub1, pub2).c_str());
    if (useFunCache) {
        if (VRQ::DirIsExists((execDir + "plugin/").c_str())) {
            FunCacheIni1() = Text(VR_GetUserConfigHome(0)) + "FunCache.ini";
            FunCacheIni2() = execDir + "FunCache.ini";
        } else {
            FunCacheIni1() = Text(VR_GetUserConfigHome(2)) + "FunCache.ini";
            FunCacheIni2() = Text(VR_ModulePath()) + "FunCache.ini";
        }
        const std::string extPaths =
            trim_copy(ReadPair("system", "extpaths", "", FunCacheIni1(), FunCacheIni2()));
        g_extPathList.store(new std::vector<std::string>(SplitExtPaths(extPaths)), std::memory_order_release);
        {
            std::lock_guard<ForkHeldMutex> lock(kernelConfigMutex);
            config.extPaths = extPaths;
        }
        g_useFunCacheIni.store(true, std::memory_order_release);
    }

    std::string execSql1, execSql2;
    LocateExecSqlIni(execSql1, execSql2);
    {
        std::lock_guard<ForkHeldMutex> lock(kernelConfigMutex);
        config.execSqlIni1 = execSql1;
        config.execSqlIni2 = execSql2;
    }
    InitExecSqlIni();

    AddIniNotify(SelfIniNotify, true);
    vrq_kernel::KernelCompleteInit(StartReclaimThread);
}

// Constructs the scheduled-exit thread's owner once the kernel starts.
struct QueueInitThread {
    QueueInitThread() { VRQ_InitAttach(VRQ_g_Init_Thread); }
} g_queueInitThread;

}  // namespace

void VRQ_InitPubkrnl() {
    int state = 0;
    if (!g_initState.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
        // Re-entry from the initialisation itself returns at once; other
        // threads wait until it is over.
        if (state == 2 || g_initialiser.load(std::memory_order_acquire) == std::this_thread::get_id()) return;
        while ((state = g_initState.load(std::memory_order_acquire)) == 1) g_initState.wait(1, std::memory_order_acquire);
        return;
    }
    g_initialiser.store(std::this_thread::get_id(), std::memory_order_release);
    // There is no way back: a deferred initialiser that throws still leaves
    // the kernel initialised.
    struct Done {
        ~Done() {
            g_initState.store(2, std::memory_order_release);
            g_initState.notify_all();
        }
    } done;
    InitialiseKernel();
}

void VRQThreadInitial(bool attach) {
    VRQ_InitPubkrnl();
    if (!attach) {
        if (const auto release = g_echoRelease.load(std::memory_order_acquire)) release();
    }
    vrq_kernel::CallThreadInitial(attach);
}

void InitPubkrnlIni() {
    std::string pub1, pub2;
    {
        KernelConfig& config = Config();
        std::lock_guard<ForkHeldMutex> lock(kernelConfigMutex);
        pub1 = config.pubIni1;
        pub2 = config.pubIni2;
    }
    const std::string maxBytes = ReadPair("Memory", "MaxStrmSize", std::to_string(kDefaultMaxStreamBytes), pub1, pub2);
    // The default of the KiB key follows the byte key, as the limit does.
    const std::int64_t bytes = VR_strtoint64def(maxBytes.c_str(), kDefaultMaxStreamBytes);
    const std::string maxKib = ReadPair("Memory", "MaxStrmSize64", std::to_string(KibDefault(bytes)), pub1, pub2);
    VRQ_SetMaxStreamSize(vrq_kernel::StreamLimitFromIni(maxBytes.c_str(), maxKib.c_str()));
    g_debugPrint.store(VR_strtobool(ReadPair("Debug", "DebugPrint", "1", pub1, pub2).c_str()),
                       std::memory_order_release);
}

void InitExecSqlIni() {
    std::string file1, file2;
    {
        KernelConfig& config = Config();
        std::lock_guard<ForkHeldMutex> lock(kernelConfigMutex);
        file1 = config.execSqlIni1;
        file2 = config.execSqlIni2;
    }
    const char* a = file1.c_str();
    const char* b = file2.c_str();
    g_isDebug.store(VRQ::GetPrivateProfileIntEx("Debug", "IsDebug", 0, a, b) != 0);
    g_keepDBConnection.store(
        VRQ::GetPrivateProfileIntEx("ExecSql Config", "KeepDBConnection", g_keepDBConnection.load() ? 1 : 0, a, b) !=
        0);
    g_keepCoInitialize.store(
        VRQ::GetPrivateProfileIntEx("ExecSql Config", "KeepCoInitialize", g_keepCoInitialize.load() ? 1 : 0, a, b) !=
        0);
}

void SelfIniNotify(const char* file) {
    if (!file) return;
    if (strcasecmp(file, "pubkrnl.ini") == 0) {
        InitPubkrnlIni();
    } else if (strcasecmp(file, "plugin/execsql.ini") == 0) {
        InitExecSqlIni();
    }
}

bool VRQ_GetUseFunCacheIni(const char** path1, const char** path2) {
    if (!g_useFunCacheIni.load(std::memory_order_acquire)) return false;
    if (path1) *path1 = FunCacheIni1().c_str();
    if (path2) *path2 = FunCacheIni2().c_str();
    return true;
}

const char* VRQ_GetExtPaths() {
    thread_local std::string copy;
    KernelConfig& config = Config();
    std::lock_guard<ForkHeldMutex> lock(kernelConfigMutex);
    copy = config.extPaths;
    return copy.c_str();
}

bool VRQ_SetExtPaths(const char* paths) {
    if (!paths) return false;
    try {
        {
            KernelConfig& config = Config();
            std::lock_guard<ForkHeldMutex> lock(kernelConfigMutex);
            config.extPaths = paths;
        }
        if (!g_useFunCacheIni.load(std::memory_order_acquire)) return false;
        return WritePrivateProfileString("system", "extpaths", paths, FunCacheIni1().c_str());
    } catch (...) {
        return false;
    }
}

intptr_t Get_extPathList(int index) {
    const std::vector<std::string>* list = g_extPathList.load(std::memory_order_acquire);
    const std::size_t count = list ? list->size() : 0;
    if (index == -1) return static_cast<intptr_t>(count);
    if (index < 0 || static_cast<std::size_t>(index) >= count) return 0;
    return reinterpret_cast<intptr_t>((*list)[static_cast<std::size_t>(index)].c_str());
}

bool VRQ_SQLGetIsDebug() { return g_isDebug.load(); }
bool VRQ_SQLGetKeepDBConnection() { return g_keepDBConnection.load(); }
bool VRQ_SQLGetKeepCoInitialize() { return g_keepCoInitialize.load(); }

void VRQ_g_Init_Thread() {
    // Destroyed at process exit, which stops and joins the thread.
    static VRQInitThread owner;
}

namespace vrq_kernel {

bool DebugPrintEnabled() { return g_debugPrint.load(std::memory_order_acquire); }

std::uint64_t StreamLimitFromIni(const char* max_bytes, const char* max_kib) {
    const std::int64_t bytes = VR_strtoint64def(max_bytes ? max_bytes : "", kDefaultMaxStreamBytes);
    const std::int64_t kibDefault = KibDefault(bytes);
    std::int64_t kib = VR_strtoint64def(max_kib ? max_kib : "", kibDefault);
    if (kib <= 0) kib = kibDefault;
    if (kib > kStreamLimitCap / 1024) return kStreamLimitCap;
    return static_cast<std::uint64_t>(kib) * 1024;
}

ThreadEchoRelease SetThreadEchoRelease(ThreadEchoRelease fn) {
    return g_echoRelease.exchange(fn, std::memory_order_acq_rel);
}

ReclaimThreadStart SetReclaimThreadStart(ReclaimThreadStart fn) {
    return g_reclaimStart.exchange(fn, std::memory_order_acq_rel);
}

}  // namespace vrq_kernel
