#include "services/ini/ini_locked_change.h"

#include "services/ini/ini_disk.h"
#include "services/ini/ini_file.h"

bool ChangeIniFileLocked(CIniFile& document, const char* path, const std::function<void(CIniFile&)>& change) {
    if (!path) return false;
    const IniWriteLock fileLock(IniWriteTarget(path));
    if (!fileLock.held()) return false;
    // What another writer stored since this document was loaded is kept.
    document.checkreload(path);
    return ApplyIniChangeAndWrite(document, path, change);
}

bool ApplyIniChangeAndWrite(CIniFile& document, const char* path, const std::function<void(CIniFile&)>& change) {
    bool written = false;
    try {
        change(document);
        written = document.WriteIniFile(path);
    } catch (...) {
        written = false;
    }
    // No change lives only in memory: a failed write takes the file's
    // content back.
    if (!written) document.OpenIniFile(path);
    return written;
}
