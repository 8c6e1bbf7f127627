// The profile functions: the runtime's C interface to INI files, named
// after the classic profile calls. Each call names the file by path and
// works on the process-wide table of documents (services/ini/ini_cache.h):
// a file is parsed at its first use and again only after it changed on
// disk; every write rewrites the whole file at once (through a temporary
// file and a rename, under the file's advisory lock), so a reader or a
// crash sees the old document or the new one, and a write of another
// process is never lost. A file with further hard links, or one in a
// directory that takes no new file, is rewritten in place under the same
// lock, so its links and the file itself stay; a reader may then see it
// half written (services/ini/ini_disk.h). A path that names no regular file
// (a FIFO, a directory, a device) reads as an unreadable file and is never
// written, without waiting on it; a file the process may not open for
// writing is never replaced. Section and key names match without regard to
// ASCII case. A null path, section or key of a read reads as absent; a null
// path of a write fails.
//
// A test (or an embedding host) may answer the reads itself with
// SetPrivateProfileHook.
//
// Threads: any; the calls on one path are serialised by that path's mutex,
// and a call never waits for another path's file.
#pragma once

#ifdef __cplusplus
#include <string>
#include <string_view>
#include <vector>
#endif

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Buffer sizes and the lengths returned are unsigned 32-bit. A size above
// INT_MAX (a negative int seen unsigned) copies nothing.

// Copies the key's value, or the default when the file, section or key is
// missing, into out as strncpy does: size bytes, NUL-padded, without a
// terminating NUL when the text has size bytes or more (nothing for a null
// out). Returns the text's full length; a null default is the empty text.
VRQ_API u32 GetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* out,
                                    u32 size, const char* fileName);
// strtol (base 10) of the first 20 characters of the value: the default
// when the key is missing, 0 for a present key that is not a number.
VRQ_API int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* fileName);
// The whole value as a number, else the default.
VRQ_API double GetPrivateProfileDouble(const char* section, const char* key, double defaultValue,
                                       const char* fileName);
// The key lines of the section's indexed header block, in file order, each
// whole and NUL-terminated, then one more NUL. Only whole lines are copied;
// the closing NUL is written when a byte is left. Returns the bytes used
// including the closing NUL, or size when the lines filled the buffer.
VRQ_API u32 GetPrivateProfileSection(const char* section, char* out, u32 size, const char* fileName);
// The section names (upper-cased ASCII, byte order, each once) in the same
// layout as GetPrivateProfileSection.
VRQ_API u32 GetPrivateProfileSectionNames(char* out, u32 size, const char* fileName);
// Sets the key (null value: deletes it; null key: erases the section; null
// section: changes nothing) and rewrites the file, creating it when
// missing. False when the file cannot be written (its directory is not
// created), when it exists but could not be read, or when the line would
// read back as something else (a name or value holding CR or LF, a key
// holding '=', a key starting with '[' whose value ends in ']'); the file and
// the cached document then stay as they were.
VRQ_API bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                                       const char* fileName);
VRQ_API bool WritePrivateProfileInt(const char* section, const char* key, int value, const char* fileName);
// Files are read and written without a byte order mark: always 0.
VRQ_API int GetPrivateProfileBOM(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// The same reads for C++ callers, without a caller's buffer.
// The value, or the default (a null default reads as "").
std::string ProfileReadString(const char* section, const char* key, const char* defaultText, const char* fileName);
// The section's key lines, whole, in file order.
std::vector<std::string> ProfileSectionLines(const char* section, const char* fileName);
// The section names, folded, byte order.
std::vector<std::string> ProfileSectionNames(const char* fileName);
// Whether the file holds a header of the section (with or without keys).
bool ProfileSectionExists(const char* section, const char* fileName);
// A value that is wholly a decimal int32 number as strtol reads one
// (leading blanks and a sign allowed, nothing after the digits), else the
// default.
int ProfileIntValue(std::string_view text, int defaultValue);

// Answer a read: the found value, or null for a missing file or key (the
// default then applies). The text must stay valid until the next call on
// the same thread.
using PrivateProfileFn = const char* (*)(const char* section, const char* key, const char* fileName);

// Makes fn answer every value read instead of the files (null: the files
// answer again); returns the previous hook.
PrivateProfileFn SetPrivateProfileHook(PrivateProfileFn fn);
#endif  // __cplusplus
