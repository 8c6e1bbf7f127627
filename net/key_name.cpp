/*
 * Turns a key name into paths under keys/ and tries them in order until the installed reader
 * returns a non-zero length. The default name comes last, so a refused name still leads to one
 * file. The reader pointer is the only shared state and is loaded once per lookup, so a swap never
 * splits a lookup between two readers.
 */
#include "net/key_name.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "net/body_cipher.h"
#include "net/cipher/openssl_blob.h"

namespace {

std::atomic<PrivateKeyReader> g_reader{ReadPrivateKeyFile};

}  // namespace

bool IsSafeKeyName(std::string_view name) {
    if (name.empty() || name.size() > kKeyNameField) return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (const char c : name) {
        // Where char is signed, a byte such as 0xC4 would be negative and fail the 0x20 test
        // without this cast.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

std::string KeyNameFromField(const char* field, std::size_t size) {
    if (!field) return {};
    size = std::min(size, kKeyNameField);
    return std::string(field, strnlen(field, size));
}

std::vector<std::string> PrivateKeyFileCandidates(std::string_view name, bool second) {
    const char* suffix = second ? ".pri2" : ".pri";
    std::vector<std::string> out;
    if (IsSafeKeyName(name)) out.push_back("keys/" + std::string(name) + suffix);
    out.push_back(std::string("keys/") + kDefaultKeyName + suffix);
    return out;
}

PrivateKeyReader SetPrivateKeyReader(PrivateKeyReader reader) { return g_reader.exchange(reader); }

std::size_t LoadPrivateKey(std::string_view name, bool second, unsigned char* out) {
    const PrivateKeyReader reader = g_reader.load();
    if (!reader || !out) return 0;
    try {
        for (const std::string& path : PrivateKeyFileCandidates(name, second))
            if (const std::size_t held = reader(path.c_str(), second, out)) return held;
    } catch (...) {
    }
    return 0;
}

void* Get_Private_RsaKey(char* name, char* out, bool second) {
    if (!out) return nullptr;
    // The reader may fill 2048 bytes, twice what `out` holds.
    unsigned char key[kPrivateKeyRoom];
    const std::size_t held = LoadPrivateKey(KeyNameFromField(name), second, key);
    // Only a key that lies within the caller's 1024 bytes is handed over.
    const bool fits = held != 0 && (!second || openssl_blob::holds_der(openssl_blob::read_header(key), kPrivateKeySize));
    if (fits) std::memcpy(out, key, kPrivateKeySize);
    // Wiped whether or not the key fitted; unlike memset, this call is not optimised away for an
    // array about to go.
    explicit_bzero(key, sizeof key);
    return fits ? out : nullptr;
}
