#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/private_profile.h"
#include "services/vrq.h"

int VRQ::GetPrivateProfileStringEx(const char* section, const char* key, const char* defaultText, char* buffer,
                                   int size, const char* file, const char* alternate) {
    // A negative size would reach the profile reader as a huge room.
    const u32 room = size > 0 ? static_cast<u32>(size) : 0;
    const int n = static_cast<int>(GetPrivateProfileString(section, key, defaultText, buffer, room, file));
    if (n == 0 && (defaultText == nullptr || *defaultText == '\0')) {
        if (alternate == nullptr || alternate == file || (file != nullptr && std::strcmp(alternate, file) == 0))
            return 0;
        return static_cast<int>(GetPrivateProfileString(section, key, defaultText, buffer, room, alternate));
    }
    if (alternate == nullptr) return n;
    // What the first file gave is the default of the alternate.
    std::string first;
    if (buffer != nullptr && size > 0) first.assign(buffer, strnlen(buffer, static_cast<std::size_t>(size)));
    return static_cast<int>(GetPrivateProfileString(section, key, first.c_str(), buffer, room, alternate));
}

int VRQ::GetPrivateProfileIntEx(const char* section, const char* key, int defaultValue, const char* file,
                                const char* alternate) {
    constexpr int kSize = 32;
    const std::string fallback = std::to_string(defaultValue);
    char text[kSize + 1] = {};
    int n = GetPrivateProfileString(section, key, fallback.c_str(), text, kSize, file);
    if (alternate != nullptr && n < kSize) {
        const std::string first(text, static_cast<std::size_t>(n));
        n = GetPrivateProfileString(section, key, first.c_str(), text, kSize, alternate);
    }
    // A value the buffer cannot hold whole would be read cut: not a number.
    if (n <= 0 || n >= kSize) return defaultValue;
    text[n] = '\0';
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return defaultValue;
    return static_cast<int>(value);
}
