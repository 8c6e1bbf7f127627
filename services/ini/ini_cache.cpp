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

// One path's document and the lock held over its reads and writes of the
// file and its lock: a forked child finds it free (runtime/fork_safe_mutex.h).
struct IniSlot {
    ForkSafeMutex mutex;
    std::unique_ptr<CIniFile> document;
};

struct IniTable {
    // Held only to find or add a slot. Slots are never removed, so a slot
    // found stays valid after the mutex is let go.
    ForkSafeMutex mutex;
    std::map<std::string, std::unique_ptr<IniSlot>> slots;
    // The generation the slots were made in: a forked child leaves its
    // parent's (a thread of the parent may have been loading a document at
    // the fork) and reads the files anew.
    ForkStamp made;
};

// Never destroyed: threads still running at exit may use it.
IniTable& Table() {
    static IniTable* table = new IniTable;
    return *table;
}

IniSlot& SlotFor(const char* path) {
    IniTable& table = Table();
    std::lock_guard lock(table.mutex);
    table.made.refresh([&table]() noexcept { new (&table.slots) decltype(table.slots); });
    std::unique_ptr<IniSlot>& slot = table.slots[path];
    if (!slot) slot = std::make_unique<IniSlot>();
    return *slot;
}

// The slot's document, loaded at first use and reloaded when the file
// changed. The caller holds the slot's mutex.
CIniFile& DocumentOf(IniSlot& slot, const char* path) {
    if (!slot.document) {
        auto document = std::make_unique<CIniFile>();
        document->OpenIniFile(path);
        slot.document = std::move(document);
    } else {
        slot.document->checkreload(path);
    }
    return *slot.document;
}

}  // namespace

void WithIniDocument(const char* path, const std::function<void(const CIniFile&)>& read) {
    IniSlot& slot = SlotFor(path);
    std::lock_guard lock(slot.mutex);
    read(DocumentOf(slot, path));
}

bool ChangeIniDocument(const char* path, const std::function<void(CIniFile&)>& change) {
    IniSlot& slot = SlotFor(path);
    std::lock_guard lock(slot.mutex);
    const IniWriteLock fileLock(IniWriteTarget(path));
    if (!fileLock.held()) return false;
    return ApplyIniChangeAndWrite(DocumentOf(slot, path), path, change);
}
