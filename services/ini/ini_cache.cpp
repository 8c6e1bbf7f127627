#include "services/ini/ini_cache.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "services/ini/ini_disk.h"
#include "services/ini/ini_locked_change.h"
#include "services/ini/ini_file.h"

namespace {

struct IniTable {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<CIniFile>> documents;
};

// Never destroyed: threads still running at exit may use it.
IniTable& Table() {
    static IniTable* table = new IniTable;
    return *table;
}

// The path's document, loaded at first use and reloaded when the file
// changed. The caller holds the table's mutex.
CIniFile& DocumentFor(IniTable& table, const char* path) {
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
