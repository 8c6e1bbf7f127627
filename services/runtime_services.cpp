/*
 * Backs the exported C functions with process-wide state and with thin forwards to class VRQ and
 * the host's command line. The generator set, the handler map and the text cache are
 * function-local statics; the last two are used under a mutex of their own, the generator set
 * without one. Command-line texts are copied into the cache once they read as non-empty and are
 * handed out from there; VRQ_SysParamStr goes through VRQ_ParamStr and so shares those copies.
 */
#include "services/runtime_services.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "runtime/fork_held.h"
#include "runtime/lobject.h"
#include "services/host_command_line.h"
#include "services/vrq.h"
#include "text/charset.h"

namespace {

// ---- Generators ----
std::set<VRQ_RandGenerator>& Generators() {
    // Built at the first call, so a registration made while other static objects are still being
    // constructed finds a live set.
    static std::set<VRQ_RandGenerator> generators;
    return generators;
}

// ---- Handlers ----
// Held across fork() (runtime/fork_held.h), as the command line's cache.
ForkHeldMutex notifyMutex{ForkHoldLevel::kTables};
std::map<std::string, VRQ_ExtLanguageHandler>& ExtNotifyList() {
    static std::map<std::string, VRQ_ExtLanguageHandler> list;
    return list;
}

// ---- Command line ----
// Guards the cache below; under it the process's command line is read.
ForkHeldMutex cmdLineMutex{ForkHoldLevel::kLeaves};

// Each text is a node of its own that never moves: the map may grow, the
// pointers handed out stay.
struct CmdLineCache {
    std::unique_ptr<const std::string> line;
    std::map<int, std::unique_ptr<const std::string>> params;
};

CmdLineCache& Cache() {
    static CmdLineCache cache;
    return cache;
}

// Nonzero: script parameters are numbered as the host numbers them. No other data is published
// through this flag, so relaxed access is enough.
std::atomic<int> resourcerun{0};

}  // namespace

const char* VR_ExecPath() { return VRQ::get_path2(); }
const char* VR_GetAppPath() { return VRQ::get_apppath(); }
const char* VR_GetUserProfileHomeInstance(int kind) { return VRQ::GetUserProfileHomeInstance(kind); }
const char* VR_GetUserProfileHome() { return VRQ::GetUserProfileHome(); }
const char* VR_GetHomePath(int kind) { return VRQ::GetHomePath(kind); }
const char* VR_GetIniPath(int kind, const char* name) { return VRQ::GetIniPath(kind, name); }
char* VRQ_getmodulepathbyhandle(const void* handle, int with_slash) {
    return vr::getmodulepathbyhandle(handle, with_slash != 0);
}

void VRQ_CreateGuid(unsigned char* guid) {
    if (guid != nullptr) uuid_generate(guid);
}

char* VRQ_GuidToString(const unsigned char* g, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return buffer;
    if (g == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    // Assembled byte by byte, so the result does not depend on the machine's byte order: bytes 33
    // 22 11 00 (hex) print as 00112233.
    const unsigned long first = static_cast<unsigned long>(g[0]) | static_cast<unsigned long>(g[1]) << 8 |
                                static_cast<unsigned long>(g[2]) << 16 | static_cast<unsigned long>(g[3]) << 24;
    const unsigned second = static_cast<unsigned>(g[4] | g[5] << 8);
    const unsigned third = static_cast<unsigned>(g[6] | g[7] << 8);
    // The full text is 38 characters, so a buffer needs 39 bytes to hold it whole; snprintf cuts a
    // longer text and still writes the NUL.
    std::snprintf(buffer, static_cast<std::size_t>(size), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  first, second, third, g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return buffer;
}

pthread_t VRQ_StartThread(void* (*start)(void*), std::size_t stackSize, void* arg) {
    if (start == nullptr) return 0;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return 0;
    // A size the system rejects fails the call instead of falling back to the default stack. The
    // attributes must be destroyed on this path too.
    if (stackSize > 0 && pthread_attr_setstacksize(&attr, stackSize) != 0) {
        pthread_attr_destroy(&attr);
        return 0;
    }
    pthread_t thread{};
    const int rc = pthread_create(&thread, &attr, start, arg);
    pthread_attr_destroy(&attr);
    // After a failed pthread_create the content of thread is undefined, so it is not returned.
    return rc == 0 ? thread : 0;
}

int VRQ_RegisterRandGenerator(VRQ_RandGenerator fn) {
    if (fn != nullptr) Generators().insert(fn);
    return 1;
}

int VRQ_RemoveRandGenerator(VRQ_RandGenerator fn) { return Generators().erase(fn) != 0 ? 1 : 0; }

int VRQ_GenerateRand(const char* name, long a, unsigned long b, double* p1, double* p2, double* p3, double* p4,
                     bool* flag, const char** error) {
    // The loop has to see a generator's error text even when the caller passed no place for it;
    // message then refers to this local instead.
    const char* ignored = nullptr;
    const char*& message = error != nullptr ? *error : ignored;
    message = nullptr;
    for (VRQ_RandGenerator generator : Generators()) {
        // A result of -1 without a text means "not mine" and moves on to the next generator; -1
        // with a text stops here, so later generators cannot hide the error.
        const int result = generator(name, a, b, p1, p2, p3, p4, flag, &message);
        if (result != -1) return result;
        if (message != nullptr) return -1;
    }
    return -1;
}

int VRQ_AddExtLanguageNotify(const char* ext, VRQ_ExtLanguageHandler handler) {
    if (ext == nullptr) return 1;
    std::lock_guard<ForkHeldMutex> lock(notifyMutex);
    ExtNotifyList()[ext] = handler;
    return 1;
}

int VRQ_RemoveExtLanguageNotify(const char* ext, VRQ_ExtLanguageHandler handler) {
    if (ext == nullptr) return 0;
    std::lock_guard<ForkHeldMutex> lock(notifyMutex);
    auto& list = ExtNotifyList();
    const auto found = list.find(ext);
    // The handler must match as well: if another one has since been set for ext, removing the old
    // one leaves the new one in place.
    if (found == list.end() || found->second != handler) return 0;
    list.erase(found);
    return 1;
}

int VRQ_ExtLanguageNotify(const char* a, const char* fileName, const char* c) {
    if (fileName == nullptr) return 0;
    // For "x.tar.gz" the key looked up is ".tar.gz", not ".gz".
    const char* dot = std::strchr(fileName, '.');
    if (dot == nullptr) return 0;
    VRQ_ExtLanguageHandler handler = nullptr;
    {
        // Only the pointer is fetched under the lock. The handler runs after its release, so it
        // may itself add or remove handlers without deadlock.
        std::lock_guard<ForkHeldMutex> lock(notifyMutex);
        const auto& list = ExtNotifyList();
        const auto found = list.find(dot);
        if (found != list.end()) handler = found->second;
    }
    if (handler == nullptr) return 0;
    // The handler's own bool is dropped: 1 says only that one was called.
    handler(a, fileName, c);
    return 1;
}

int VRQ_SysErrorMessage(int code, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 1;
    std::string text;
    // The system's own text, as strerror gives it in the "C" locale; none
    // for a number it does not know.
    if (const char* message = strerrordesc_np(code)) {
        text = UTF8ToMulti(message, 0);
    } else {
        char fallback[64];
        // The number is hexadecimal, padded with blanks to four places: 999 gives "System error:
        // 3e7".
        std::snprintf(fallback, sizeof fallback, "System error:%4x", static_cast<unsigned>(code));
        text = fallback;
    }
    // One byte is kept for the NUL, so a size of 1 yields the empty text.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 1;
}

const char* VRQ_CmdLine() {
    CmdLineCache& cache = Cache();
    std::lock_guard<ForkHeldMutex> lock(cmdLineMutex);
    // Fetched once it reads as non-empty, and then kept unchanged; an empty
    // read is tried again on the next call.
    if (!cache.line) {
        std::string line = CmdLine();
        if (line.empty()) return "";
        cache.line = std::make_unique<const std::string>(std::move(line));
    }
    return cache.line->c_str();
}

int VRQ_ParamCount() { return ParamCount(); }

const char* VRQ_ParamStr(int i) {
    if (i < 0) return nullptr;
    CmdLineCache& cache = Cache();
    std::lock_guard<ForkHeldMutex> lock(cmdLineMutex);
    const auto found = cache.params.find(i);
    if (found != cache.params.end()) return found->second->c_str();
    std::string param = ParamStr(i);
    // An empty answer is not cached, so the same index asks the host again next time.
    if (param.empty()) return nullptr;
    // The pointer returned belongs to the stored string, not to the map node's position, so later
    // insertions leave it valid. Entries are never erased or replaced.
    const auto stored = cache.params.emplace(i, std::make_unique<const std::string>(std::move(param))).first;
    return stored->second->c_str();
}

void VRQ_SetResourceRun(int flag) { resourcerun.store(flag, std::memory_order_relaxed); }

int VRQ_SysParamCount() {
    return resourcerun.load(std::memory_order_relaxed) != 0 ? VRQ_ParamCount() : VRQ_ParamCount() - 1;
}

const char* VRQ_SysParamStr(int i) {
    if (resourcerun.load(std::memory_order_relaxed) != 0) return VRQ_ParamStr(i < 0 ? 0 : i);
    // Skips the script: with host parameters "a.vrq", "x", "y", index 0 gives "x"... counted from
    // the host's parameter 1, index 1 gives the host's 2.
    return VRQ_ParamStr(i + 1);
}

bool VRQ_CheckContentOwn(const TObject* value) { return value != nullptr && value->own == OWN_OWNED; }
