// A change to an INI document that its owner drives directly (a document of
// its own rather than the process-wide table's), made safe against other
// writers of the same file: the file's advisory lock is taken, the document
// reloaded when the file changed, the change applied and the document
// written back. A write that fails reloads the document from the file, so
// no change lives only in memory.
//
// Threads: the owner serialises use of its document; writers of one file in
// this or other processes exclude each other through the file's lock.
#pragma once

#include <functional>

class CIniFile;

// False when path is null, the lock cannot be taken (a missing directory,
// say), change throws or the write fails.
bool ChangeIniFileLocked(CIniFile& document, const char* path, const std::function<void(CIniFile&)>& change);

// The part both locked changes share, with the file's lock already held:
// applies change and writes the document; a throwing change or a failed
// write reloads the document from the file. True when written.
bool ApplyIniChangeAndWrite(CIniFile& document, const char* path, const std::function<void(CIniFile&)>& change);
