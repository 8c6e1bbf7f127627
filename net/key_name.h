// Private-key file names taken from a packet header's key-name field.
//
// The field is read as text up to its first NUL and never beyond its 40
// bytes. The name only ever selects a file inside the "keys" directory: a
// name with a path separator, "..", a control byte or more than 40 bytes is
// refused, and the lookup then falls back to the default name. The reading
// of a key file is done by a reader the cipher layer installs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/vrq_api.h"

inline constexpr std::size_t kKeyNameField = 40;
inline constexpr std::size_t kPrivateKeySize = 1024;
inline constexpr char kDefaultKeyName[] = "_SECURE_";

// Whether `name` may stand in a key file name.
bool IsSafeKeyName(std::string_view name);

// The name held in a key-name field of `size` bytes (at most 40 are read).
std::string KeyNameFromField(const char* field, std::size_t size = kKeyNameField);

// The files to try, in order: "keys/<name>.pri" (".pri2" when `second`) for
// a safe, non-empty name, then the same for "_SECURE_".
std::vector<std::string> PrivateKeyFileCandidates(std::string_view name, bool second);

// Reads the first 1024 bytes of the file at `path` into `out`; false when the
// file is missing, unreadable or shorter.
using PrivateKeyReader = bool (*)(const char* path, unsigned char* out);

// Installs the reader (null removes it); returns the previous one.
PrivateKeyReader SetPrivateKeyReader(PrivateKeyReader reader);

// Tries the candidates of `name` with the installed reader; false without a
// reader or when no file is usable.
bool LoadPrivateKey(std::string_view name, bool second, unsigned char* out);

// Reads a private key named by `name` (NUL-terminated, at most 40 bytes
// read) into `out` (1024 bytes): ".pri2" files when `second`. `out` or null.
VRQ_API void* Get_Private_RsaKey(char* name, char* out, bool second);
