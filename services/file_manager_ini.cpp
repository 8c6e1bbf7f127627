/*
 * Reads settings from two copies of FileMgr.ini and works out the directories for data, plug-ins
 * and libraries. FileMgrReadKeys and FileMgrReadGbkKey let the alternate copy win over the primary
 * one. A directory comes from its setter, else from the command line, else, for the data
 * directory, from the environment; the answer is kept in a record under g_dirs_mutex. The ini
 * paths and the derived plug-in paths are computed on first request and then kept, so the
 * directory setters have to run before anything asks for those.
 */
#include "services/file_manager_ini.h"

#include <dlfcn.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/alloc.h"
#include "runtime/fork_held.h"
#include "services/ini/ini_cache.h"
#include "services/ini/ini_file.h"
#include "services/module_paths.h"
#include "services/private_profile.h"
#include "services/runtime_services.h"
#include "services/vrq.h"
#include "services/vrq_os.h"
#include "text/string_compare.h"

namespace {

constexpr const char* kNotifyName = "plugin/FileMgr.ini";

// ---- FileMgr.ini paths --------------------------------------------------

std::string JoinComponent(std::string dir, const char* name) {
    // An empty directory gets no slash, so the name stays relative instead of landing under the
    // root: "" and "plugin" give "plugin", "/data" and "plugin" give "/data/plugin".
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
}

FileMgrIniPaths* ComputePaths() {
    auto* paths = new FileMgrIniPaths;
    if (VRQ_OS::is_set_data_dir())
        paths->primary = JoinComponent(JoinComponent(VRQ_OS::data_dir_copy(), "plugin"), "FileMgr.ini");
    else
        paths->primary = std::string(VR_GetUserConfigHome(1)) + "plugin/FileMgr.ini";
    // Nothing is put between the two parts, so the module path has to end with '/'.
    paths->alternate = std::string(VRQ::get_modulepath()) + "plugin/FileMgr.ini";
    return paths;
}

// Readers take this pointer without a lock. A published object is neither changed nor freed, which
// keeps the references from FileMgrIni valid after a replacement.
std::atomic<FileMgrIniPaths*> g_paths{nullptr};
std::once_flag g_paths_once;

// ---- One pass over a file ------------------------------------------------

void ReadInto(const std::string& path, std::span<const FileMgrKey> keys, std::vector<std::optional<std::string>>& out) {
    try {
        WithIniDocument(path.c_str(), [&](const CIniFile& doc) {
            // The caller sizes out to match keys. A null answer leaves its entry without a value,
            // which the callers take as absent, while an empty text counts as a value. The text is
            // copied here, while the document is still at hand.
            for (std::size_t i = 0; i < keys.size(); ++i)
                if (const char* text = doc.ReadString(keys[i].section, keys[i].key, nullptr)) out[i].emplace(text);
        });
    } catch (...) {
        // An unreadable file reads as missing.
    }
}

std::optional<std::string> ReadGbkKey(const std::string& path, const char* section, std::string_view name) {
    std::optional<std::string> value;
    try {
        WithIniDocument(path.c_str(), [&](const CIniFile& doc) {
            bool inSection = false;
            // The walk does not stop at a match, so the last matching key wins, even when it
            // stands in a second section of the same name.
            for (const IniEntry* e = doc.Root(); e; e = e->next) {
                const std::string_view line = e->text();
                if (e->kind == IniEntry::kSection) {
                    // Drops the two brackets: "[Alias]" has 7 characters, and the 5 from position
                    // 1 are "Alias". The length is compared first because the header view is not
                    // NUL-terminated.
                    const std::string_view header = line.substr(1, line.size() - 2);
                    inSection = header.size() == std::strlen(section) &&
                                AsciiCaseCompareN(header.data(), section, header.size()) == 0;
                } else if (inSection && e->kind == IniEntry::kKey) {
                    // Only the first '=' splits the line, so "name=a=b" has the value "a=b".
                    const std::size_t eq = line.find('=');
                    if (GbkSameText(line.substr(0, eq), name)) value.emplace(line.substr(eq + 1));
                }
            }
        });
    } catch (...) {
        // An unreadable file reads as missing.
    }
    return value;
}

// ---- Directory records ---------------------------------------------------

// A record's text: not looked up yet, looked up and absent, or a string.
struct Slot {
    // kAbsent stops further lookups just as a text does, until Free puts the slot back to
    // kUnknown. The text belongs to the slot and is non-null exactly when the state is kSet.
    enum State { kUnknown, kAbsent, kSet } state = kUnknown;
    char* text = nullptr;

    void Free() {
        if (text != nullptr) VRQ_Free(text);
        text = nullptr;
        state = kUnknown;
    }
    void Set(const std::string& value) {
        char* copy = VRQ_StrdupEx(value.data(), value.size());
        Free();
        if (copy == nullptr) return;  // out of memory: looked up again later
        text = copy;
        state = kSet;
    }
};

// One directory in two forms, each filled on demand, together with the places to look it up. The
// option and environment fields point to literals and are not freed.
struct DirRecord {
    Slot plain;
    Slot withSlash;
    const char* option;        // null: no command-line option
    bool separate;             // the option takes the next argument
    const char* environment;   // null: no variable
};

// Held across fork() (runtime/fork_held.h): a child finds the texts whole.
// The command line is read under it.
ForkHeldMutex g_dirs_mutex{ForkHoldLevel::kTables};
DirRecord g_data_dir{{}, {}, "--data-dir=", false, "VR_DATA_DIR"};
DirRecord g_plugin_dir{{}, {}, "--plugin-dir=", false, nullptr};
DirRecord g_wym_plugin_dir{{}, {}, "--wymplugin-dir=", false, nullptr};
DirRecord g_global_lib_path{{}, {}, "-libpath", true, nullptr};

void SetCommonPath(DirRecord& record, const char* path, bool keepAsGiven) {
    std::lock_guard lock(g_dirs_mutex);
    // Both forms are dropped together so that they cannot disagree. With a null or empty path they
    // stay unknown, and the next getter consults the command line and environment again.
    record.plain.Free();
    record.withSlash.Free();
    if (path == nullptr || *path == '\0') return;
    const std::string text(path);
    // The path is stored unchanged in both slots, so here the slash form need not end with a
    // slash. VRQ_SetGlobalLibPath is the one setter that asks for this.
    if (keepAsGiven) {
        record.plain.Set(text);
        record.withSlash.Set(text);
    } else if (text.back() != '/') {
        record.plain.Set(text);
        record.withSlash.Set(text + "/");
    } else {
        // "/data/" is kept as the slash form and "/data" becomes the plain one; the branch above
        // turns "/data" into the same pair.
        record.withSlash.Set(text);
        record.plain.Set(text.substr(0, text.size() - 1));
    }
}

// The plain form, looked up when unknown. Caller holds the lock.
const char* PlainLocked(DirRecord& record) {
    if (record.plain.state == Slot::kAbsent) return nullptr;
    if (record.plain.state == Slot::kSet) return record.plain.text;
    std::optional<std::string> found;
    if (record.option != nullptr) {
        const int optionLength = static_cast<int>(std::strlen(record.option));
        const int count = VRQ_ParamCount();
        // The loop runs through all arguments, so the last occurrence of an option wins.
        for (int i = 1; i <= count; ++i) {
            const char* param = VRQ_ParamStr(i);
            if (param == nullptr) continue;
            // The cap keeps the length within int, the type the comparison functions are given.
            const int length = static_cast<int>(strnlen(param, INT32_MAX));
            if (record.separate) {
                if (VR_sametext(record.option, optionLength, param, length)) {
                    // As the last argument the option has no value and leaves found as it was.
                    // Otherwise the next argument is its value, and the extra step below keeps
                    // that value from being examined as an option itself.
                    if (i < count) {
                        const char* next = VRQ_ParamStr(i + 1);
                        found = next != nullptr ? next : "";
                    }
                    ++i;
                }
            } else if (VR_AnsiStartsText(record.option, optionLength, param, length)) {
                // "--data-dir=" has 11 characters, so "--data-dir=/srv/d" yields "/srv/d".
                found = std::string(param + optionLength);
            }
        }
    }
    // An option given with an empty value still counts as found: "--data-dir=" alone keeps
    // VR_DATA_DIR from being read, and the directory is then recorded as absent.
    if (!found && record.environment != nullptr)
        if (const char* value = std::getenv(record.environment)) found = value;
    if (!found || found->empty()) {
        record.plain.state = Slot::kAbsent;
        return nullptr;
    }
    std::string text = std::move(*found);
    if (text.back() == '/') text.pop_back();
    record.plain.Set(text);
    return record.plain.state == Slot::kSet ? record.plain.text : nullptr;
}

// Returns the record's own text and not a copy, so the pointer is good only until the directory is
// set again.
const char* GetCommonDir(DirRecord& record, bool withSlash) {
    std::lock_guard lock(g_dirs_mutex);
    if (!withSlash) return PlainLocked(record);
    if (record.withSlash.state == Slot::kAbsent) return nullptr;
    if (record.withSlash.state == Slot::kSet) return record.withSlash.text;
    // The lock is already held, hence the helper that does not take it. The slash form is built
    // from the plain one, so both come from the same lookup.
    const char* plain = PlainLocked(record);
    if (plain == nullptr) {
        record.withSlash.state = Slot::kAbsent;
        return nullptr;
    }
    std::string text(plain);
    if (!text.empty() && text.back() != '/') text += '/';
    record.withSlash.Set(text);
    return record.withSlash.state == Slot::kSet ? record.withSlash.text : nullptr;
}

// ---- Derived paths ---------------------------------------------------------

const char* Derived(std::atomic<char*>& slot, std::string (*compute)()) {
    // No lock is held while computing, because the compute functions call getters that take
    // g_dirs_mutex. Several threads may therefore compute the same path at once.
    char* current = slot.load(std::memory_order_acquire);
    if (current != nullptr) return current;
    const std::string value = compute();
    char* mine = strdup(value.c_str());
    if (mine == nullptr) return nullptr;
    // The first thread to store its copy wins. For the others the failed exchange loads the
    // winner's pointer into current, so they free their own copy and all callers share one text.
    if (slot.compare_exchange_strong(current, mine, std::memory_order_acq_rel, std::memory_order_acquire)) return mine;
    std::free(mine);
    return current;
}

std::string PluginUsed() {
    if (const char* dir = VRQ_GetPluginDir(true)) return dir;
    return std::string(VR_ModulePath()) + "plugin/";
}
std::string MasterPluginCfg() {
    // The data directory comes first here, unlike in PluginUsed, and gets "plugin/" appended:
    // "/srv/d" gives "/srv/d/plugin/". A plug-in directory is used as it stands.
    if (const char* dir = VRQ_GetDataDir(true)) return std::string(dir) + "plugin/";
    if (const char* dir = VRQ_GetPluginDir(true)) return dir;
    return std::string(VRQ::GetConfigHome(2)) + "plugin/";
}
std::string WymPluginUsed() {
    if (const char* dir = VRQ_GetWYMPluginDir(true)) return dir;
    return std::string(VR_ModulePath()) + "vrwym_plugin/";
}
std::string MasterWymPluginCfg() {
    if (const char* dir = VRQ_GetDataDir(true)) return std::string(dir) + "vrwym_plugin/";
    if (const char* dir = VRQ_GetWYMPluginDir(true)) return dir;
    return std::string(VRQ::GetConfigHome(2)) + "vrwym_plugin/";
}

// Once filled, these do not follow later calls of the directory setters.
std::atomic<char*> g_plugin_used{nullptr};
std::atomic<char*> g_master_plugin{nullptr};
std::atomic<char*> g_wym_used{nullptr};
std::atomic<char*> g_master_wym{nullptr};

std::atomic<void*> g_filemgr_module{nullptr};

// Kept per thread, so another thread's VRQ_AliasIsUTF8 cannot change the answer between a call and
// the question about it.
thread_local bool t_last_alias_is_utf8 = false;

bool IsUtf8Name(const std::string& text) { return strcasecmp(text.c_str(), "utf8") == 0; }

// Frees the records when the library is unloaded.
struct DataDirCleanup {
    ~DataDirCleanup() {
        std::lock_guard lock(g_dirs_mutex);
        for (DirRecord* record : {&g_data_dir, &g_plugin_dir, &g_global_lib_path}) {
            record->plain.Free();
            record->withSlash.Free();
        }
        std::free(g_plugin_used.exchange(nullptr));
        std::free(g_master_plugin.exchange(nullptr));
    }
} g_cleanup;

}  // namespace

// ---- FileMgr.ini -------------------------------------------------------------

const FileMgrIniPaths& FileMgrIni() {
    // If computing the paths throws, the flag stays unused and the next call tries again.
    std::call_once(g_paths_once, [] {
        FileMgrIniPaths* expected = nullptr;
        FileMgrIniPaths* mine = ComputePaths();
        if (!g_paths.compare_exchange_strong(expected, mine)) delete mine;
    });
    return *g_paths.load(std::memory_order_acquire);
}

void SetFileMgrIniPaths(const std::string& primary, const std::string& alternate) {
    // Uses up the flag so that a later FileMgrIni does not compute default paths. A computation
    // already under way finishes first, and the store below replaces its result.
    std::call_once(g_paths_once, [] {});
    // The previous paths are kept: a reader may still hold them.
    g_paths.store(new FileMgrIniPaths{primary, alternate}, std::memory_order_release);
}

// The answers stand in the order of keys, and each file is gone through once however many keys
// there are. The files are merged key by key: with A=1 and B=2 in the primary and B=3 in the
// alternate, the result is 1 and 3. An empty value in the alternate also replaces the primary's.
std::vector<std::optional<std::string>> FileMgrReadKeys(std::span<const FileMgrKey> keys) {
    const FileMgrIniPaths& paths = FileMgrIni();
    std::vector<std::optional<std::string>> primary(keys.size());
    ReadInto(paths.primary, keys, primary);
    if (paths.alternate == paths.primary) return primary;
    std::vector<std::optional<std::string>> alternate(keys.size());
    ReadInto(paths.alternate, keys, alternate);
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (alternate[i]) primary[i] = std::move(alternate[i]);
    return primary;
}

std::optional<std::string> FileMgrReadGbkKey(const char* section, std::string_view name) {
    const FileMgrIniPaths& paths = FileMgrIni();
    // The alternate is asked first, so the primary is opened only when the alternate lacks the
    // key. Equal paths skip the first search, which would only repeat the second.
    if (paths.alternate != paths.primary)
        if (auto value = ReadGbkKey(paths.alternate, section, name)) return value;
    return ReadGbkKey(paths.primary, section, name);
}

int FileMgrIntValue(const std::optional<std::string>& value, int defaultValue) {
    // A text of 32 characters or more is not parsed at all; one of 31 still is.
    if (!value || value->size() >= 32) return defaultValue;
    return ProfileIntValue(*value, defaultValue);
}

std::string FileMgrTrimmed(const std::optional<std::string>& value) {
    if (!value) return {};
    const std::size_t first = value->find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = value->find_last_not_of(" \t");
    // For " a b\t" first is 1 and last is 3, so the 3 characters "a b" remain. Only spaces and
    // tabs are trimmed.
    return value->substr(first, last - first + 1);
}

int VRQ_FileMgrGetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer,
                                       int size) {
    const FileMgrIniPaths& paths = FileMgrIni();
    return VRQ::GetPrivateProfileStringEx(section, key, defaultText, buffer, size, paths.primary.c_str(),
                                          paths.alternate.c_str());
}

int VRQ_FileMgrGetPrivateProfileInt(const char* section, const char* key, int defaultValue) {
    const FileMgrIniPaths& paths = FileMgrIni();
    return VRQ::GetPrivateProfileIntEx(section, key, defaultValue, paths.primary.c_str(), paths.alternate.c_str());
}

int GetPrivateProfileStringAlter(const char* section, const char* key, const char* alternateKey,
                                 const char* defaultText, char* buffer, int size, const char* fileName) {
    const u32 room = size > 0 ? static_cast<u32>(size) : 0;
    const int n = static_cast<int>(GetPrivateProfileString(section, key, defaultText, buffer, room, fileName));
    const bool empty = n == 0;
    // A result equal to the default is treated as a missing key. A key that really holds the
    // default text therefore also sends the search on to alternateKey.
    const bool isDefault = defaultText != nullptr && buffer != nullptr && room > 0 &&
                           std::strncmp(buffer, defaultText, room) == 0;
    if (!empty && !isDefault) return n;
    return static_cast<int>(GetPrivateProfileString(section, alternateKey, defaultText, buffer, room, fileName));
}

int GetPrivateProfileIntAlter(const char* section, const char* key, const char* alternateKey, int defaultValue,
                              const char* fileName) {
    const int value = GetPrivateProfileInt(section, key, defaultValue, fileName);
    // The same rule as for texts: with default 5, a stored 5 cannot be told from a missing key, so
    // alternateKey is asked as well.
    if (value != defaultValue) return value;
    return GetPrivateProfileInt(section, alternateKey, defaultValue, fileName);
}

const char* VRQ_NotifyFileMgrIni() { return kNotifyName; }

bool VRQ_IsNotifyFileMgrIni(const char* name) { return name != nullptr && strcasecmp(name, kNotifyName) == 0; }

// ---- Limits and flags ----------------------------------------------------------

int VRQ_GetMaxStrLen() {
    // Read once per process, so later edits of the ini file have no effect. A failed read gives
    // the same 150000000 as a missing key, and that value is kept too.
    static const int value = [] {
        try {
            return VRQ_FileMgrGetPrivateProfileInt("FileMgr Config", "MaxStrLen", 150000000);
        } catch (...) {
            return 150000000;
        }
    }();
    return value;
}

bool VRQ_AliasIsUTF8(const char* alias) {
    bool answer = false;
    try {
        const bool hasAlias = alias != nullptr && *alias != '\0';
        // Both settings are fetched in one pass. Without an alias the second key merely repeats
        // the first and its value is not used.
        const FileMgrKey keys[] = {{"FileMgr Config", "FileNameEncoding"},
                                   {hasAlias ? alias : "FileMgr Config", "FileNameEncoding"}};
        const auto values = FileMgrReadKeys(keys);
        const bool globalUtf8 = values[0] && IsUtf8Name(values[0]->substr(0, 63));
        if (!hasAlias) {
            answer = globalUtf8;
        } else {
            // The alias's own setting decides whenever it is present: "gbk" gives false even if
            // the global one is "utf8", and so does an empty value. Only an alias without the key
            // follows the global setting.
            const std::string own = values[1] ? values[1]->substr(0, 63) : (globalUtf8 ? "utf8" : "");
            answer = !own.empty() && IsUtf8Name(own);
        }
    } catch (...) {
        answer = false;
    }
    // Stored after a failure as well, so VRQ_GetLastAliasIsUTF8 never reports an answer older than
    // this thread's latest call.
    t_last_alias_is_utf8 = answer;
    return answer;
}

bool VRQ_GetLastAliasIsUTF8() { return t_last_alias_is_utf8; }

// ---- Directories --------------------------------------------------------------

void VRQ_SetDataDir(const char* path) { SetCommonPath(g_data_dir, path, false); }
void VRQ_SetPluginDir(const char* path) { SetCommonPath(g_plugin_dir, path, false); }
void VRQ_SetWYMPluginDir(const char* path) { SetCommonPath(g_wym_plugin_dir, path, false); }
void VRQ_SetGlobalLibPath(const char* path) { SetCommonPath(g_global_lib_path, path, true); }

const char* VRQ_GetDataDir(bool withSlash) { return GetCommonDir(g_data_dir, withSlash); }
const char* VRQ_GetPluginDir(bool withSlash) { return GetCommonDir(g_plugin_dir, withSlash); }
const char* VRQ_GetWYMPluginDir(bool withSlash) { return GetCommonDir(g_wym_plugin_dir, withSlash); }
const char* VRQ_GetGlobalLibPath(bool withSlash) { return GetCommonDir(g_global_lib_path, withSlash); }

const char* VRQ_GetPluginUsedPath() { return Derived(g_plugin_used, PluginUsed); }
const char* VRQ_GetSlavePluginCfgPath() { return VRQ_GetPluginUsedPath(); }
const char* VRQ_GetMasterPluginCfgPath() { return Derived(g_master_plugin, MasterPluginCfg); }
const char* VRQ_GetWYMPluginUsedPath() { return Derived(g_wym_used, WymPluginUsed); }
const char* VRQ_GetSlaveWYMPluginCfgPath() { return VRQ_GetWYMPluginUsedPath(); }
const char* VRQ_GetMasterWYMPluginCfgPath() { return Derived(g_master_wym, MasterWymPluginCfg); }

void* VRQ_GetFileMgrModule() {
    // Only success is remembered. After a failed load the next call tries again, though with the
    // same directory, since the used path is fixed by its first computation.
    if (void* handle = g_filemgr_module.load(std::memory_order_acquire)) return handle;
    const char* dir = VRQ_GetPluginUsedPath();
    // Only an absolute plug-in directory: a relative one would name a file
    // under whatever the working directory is.
    if (dir == nullptr || dir[0] != '/') return nullptr;
    const std::string path = std::string(dir) + "libFileMgr.so";
    // RTLD_NOW makes unresolved symbols fail the load here and not at some later call into the
    // module.
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) return nullptr;
    void* expected = nullptr;
    // Of several threads loading at once, the first handle stays. Closing the extra one only drops
    // a reference, because dlopen counts its opens, and expected then holds the handle that won.
    if (!g_filemgr_module.compare_exchange_strong(expected, handle)) {
        dlclose(handle);
        return expected;
    }
    return handle;
}
