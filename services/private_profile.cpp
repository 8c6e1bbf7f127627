#include "services/private_profile.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<PrivateProfileFn> g_hook{nullptr};

// The hook's value, or null for a missing file or key.
const char* Lookup(const char* section, const char* key, const char* fileName) {
    const PrivateProfileFn hook = g_hook.load(std::memory_order_acquire);
    if (!hook) return nullptr;
    try {
        return hook(section, key, fileName);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

int GetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* out, int size,
                            const char* fileName) {
    const char* value = Lookup(section, key, fileName);
    if (!value) value = defaultText ? defaultText : "";
    if (out && size > 0) std::strncpy(out, value, static_cast<std::size_t>(size));
    const std::size_t length = std::strlen(value);
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* fileName) {
    const char* value = Lookup(section, key, fileName);
    if (!value) return defaultValue;
    // At most 20 characters of the value count.
    const std::string digits(value, strnlen(value, 20));
    return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
}

PrivateProfileFn SetPrivateProfileHook(PrivateProfileFn fn) {
    return g_hook.exchange(fn, std::memory_order_acq_rel);
}
