#include "services/ini/ini_cache.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "runtime/fork_safe_mutex.h"
#include "services/ini/ini_disk.h"
#include "services/ini/ini_locked_change.h"
#include "services/ini/ini_file.h"

namespace {

// The lock is held over reads and writes of files and their locks: a forked
// child finds it free (runtime/fork_safe_mutex.h).
struct IniTable {
    ForkSafeMutex mutex;
    std::map<std::string, std::unique_ptr<CIniFile>> documents;
    // The generation the documents were loaded in: a forked child leaves
    // its parent's (a thread of the parent may have been loading one at
    // the fork) and reads the files anew.
    ForkStamp loaded;
};

// Never destroyed: threads still running at exit may use it.
IniTable& Table() {
    static IniTable* table = new IniTable;
    return *table;
}

// The path's document, loaded at first use and reloaded when the file
// changed. The caller holds the table's mutex.
CIniFile& DocumentFor(IniTable& table, const char* path) {
    table.loaded.refresh([&table]() noexcept { new (&table.documents) decltype(table.documents); });
    auto [it, inserted] = table.documents.try_emplace(path);
    if (!it->second) {
        it->second = std::make_unique<CIniFile>();
        it->second->OpenIniFile(path);
    } else {
        it->second->checkreload(path);
    }
    return *it->second;
}

}  // namespace

void WithIniDocument(const char* path, const std::function<void(const CIniFile&)>& read) {
    IniTable& table = Table();
    std::lock_guard lock(table.mutex);
    read(DocumentFor(table, path));
}

bool ChangeIniDocument(const char* path, const std::function<void(CIniFile&)>& change) {
    IniTable& table = Table();
    std::lock_guard lock(table.mutex);
    const IniWriteLock fileLock(IniWriteTarget(path));
    if (!fileLock.held()) return false;
    return ApplyIniChangeAndWrite(DocumentFor(table, path), path, change);
}
