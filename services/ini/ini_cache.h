// The process-wide INI table: one CIniFile per file path (the path exactly
// as the caller spelled it), created at the path's first use and kept until
// the process ends. Each path has a mutex of its own, held for the whole of
// each use of its document, file reads and writes included; the table's
// own mutex is held only to find or add a path, never across a file
// operation, so a call on one path never waits for the disk on another.
// Before each use the document is reloaded when the file changed on disk.
//
// Writes also take the advisory lock of the file (ini_disk.h) before the
// reload, so a write made by another process in between is never lost; a
// write that fails reloads the document from the file, so no change lives
// only in memory.
//
// Threads: any; the functions given to these calls must not call back into
// the table (the mutexes are not recursive).
#pragma once

#include <functional>

class CIniFile;

// Runs read on the path's document (reloaded first when the file changed).
void WithIniDocument(const char* path, const std::function<void(const CIniFile&)>& read);

// Locks the file, reloads the document when the file changed, runs change
// on it and writes the document back. False when the lock cannot be taken
// (for instance a missing directory, a file the process may not write, or
// a path that names no regular file) or the write fails.
bool ChangeIniDocument(const char* path, const std::function<void(CIniFile&)>& change);
