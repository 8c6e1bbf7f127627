#include "net/key_name.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::atomic<PrivateKeyReader> g_reader{nullptr};

}  // namespace

bool IsSafeKeyName(std::string_view name) {
    if (name.empty() || name.size() > kKeyNameField) return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (const char c : name) {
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

bool LoadPrivateKey(std::string_view name, bool second, unsigned char* out) {
    const PrivateKeyReader reader = g_reader.load();
    if (!reader || !out) return false;
    try {
        for (const std::string& path : PrivateKeyFileCandidates(name, second))
            if (reader(path.c_str(), out)) return true;
    } catch (...) {
    }
    return false;
}

void* Get_Private_RsaKey(char* name, char* out, bool second) {
    if (!out) return nullptr;
    const std::string key = KeyNameFromField(name);
    return LoadPrivateKey(key, second, reinterpret_cast<unsigned char*>(out)) ? out : nullptr;
}
