/*
 * Looks a text up twice through one helper, passing the first answer in as the default of the
 * second, so a missing key falls back step by step to the key itself.
 */
#include "services/resource_string.h"

#include <string>
#include <vector>

#include "services/module_paths.h"
#include "services/private_profile.h"

namespace {

constexpr int kValueLimit = 4095;

// The key's value in dir + "Resource.ini", or fallback when missing.
std::string Read(const char* dir, const char* key, const std::string& fallback) {
    const std::string file = std::string(dir ? dir : "") + "Resource.ini";
    std::vector<char> buffer(kValueLimit + 1, '\0');
    // The buffer is one byte longer than the size passed, so a value filling all 4095 bytes still
    // ends in NUL.
    GetPrivateProfileString("Resources", key, fallback.c_str(), buffer.data(), kValueLimit, file.c_str());
    return buffer.data();
}

}  // namespace

std::string VRGetResourceString(const char* key) {
    if (!key) key = "";
    const char* home = VR_GetUserConfigHome(2);
    std::string value = Read(home, key, key);
    const char* module = VR_ModulePath();
    if (module && (!home || std::string(module) != home)) value = Read(module, key, value);
    return value;
}
