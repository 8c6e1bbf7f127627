// Private-key file names taken from a packet header's key-name field, and
// the lookup of the key a received mode-7 or mode-10 body needs.
//
// The field is read as text up to its first NUL and never beyond its 40
// bytes. The name only ever selects a file inside the "keys" directory: a
// name with a path separator, "..", a control byte or more than 40 bytes is
// refused, and the lookup then falls back to the default name. A ".pri" key
// is the first 1024 bytes of its file, a ".pri2" key up to 2048 bytes (the
// blobs of keys above 1024 bits); a file that does not hold a usable key
// counts as missing. The reader (net/body_cipher.cpp) is in place from
// load; tests may replace it.
#pragma once

#include "runtime/vrq_api.h"

#ifdef __cplusplus
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kKeyNameField = 40;
inline constexpr std::size_t kPrivateKeySize = 1024;
// Room for a key read from a file: ".pri2" keys take up to 2048 bytes.
inline constexpr std::size_t kPrivateKeyRoom = 2048;
inline constexpr char kDefaultKeyName[] = "_SECURE_";

// Whether `name` may stand in a key file name.
bool IsSafeKeyName(std::string_view name);

// The name held in a key-name field of `size` bytes (at most 40 are read).
std::string KeyNameFromField(const char* field, std::size_t size = kKeyNameField);

// The files to try, in order: "keys/<name>.pri" (".pri2" when `second`) for
// a safe, non-empty name, then the same for "_SECURE_".
std::vector<std::string> PrivateKeyFileCandidates(std::string_view name, bool second);

// Reads the key file at `path` (".pri2" when `second`) into `out`
// (kPrivateKeyRoom bytes): the bytes held, the rest of `out` zero; 0 when
// the file holds no usable key.
using PrivateKeyReader = std::size_t (*)(const char* path, bool second, unsigned char* out);

// Installs the reader (null removes it); returns the previous one.
PrivateKeyReader SetPrivateKeyReader(PrivateKeyReader reader);

// Tries the candidates of `name` with the installed reader into `out`
// (kPrivateKeyRoom bytes): the bytes held, 0 without a reader or when no
// file is usable.
std::size_t LoadPrivateKey(std::string_view name, bool second, unsigned char* out);

#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// Reads a private key named by `name` (NUL-terminated, at most 40 bytes
// read) into `out` (1024 bytes): ".pri2" files when `second`. `out`, or
// null when no file is usable or its key does not lie within 1024 bytes.
VRQ_API void* Get_Private_RsaKey(char* name, char* out, bool second);

VRQ_EXTERN_C_END
