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
    constexpr u32 kSize = 32;
    const std::string fallback = std::to_string(defaultValue);
    char text[kSize] = {};
    u32 n = GetPrivateProfileString(section, key, fallback.c_str(), text, kSize, file);
    if (alternate != nullptr) {
        // The alternate's value wins. Without one the first file's stands,
        // unless the buffer could not hold it whole: then nothing does.
        const std::string first = n < kSize ? std::string(text, n) : std::string();
        n = GetPrivateProfileString(section, key, first.c_str(), text, kSize, alternate);
    }
    // A value the buffer cannot hold whole would be read cut: not a number.
    if (n >= kSize) return defaultValue;
    return ProfileIntValue(std::string_view(text, n), defaultValue);
}
