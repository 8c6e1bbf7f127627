/*
 * Reads and writes typed user settings through one process-wide TAlterIniFile, which is touched
 * only under its mutex. Most readers look a key up in the caller's section and fall back to the
 * section kDefaults, while VRReadConfigType reads kDefaults alone. Readers go through WithIni and
 * writers through WriteWithIni, which take the lock and stop exceptions from reaching the caller.
 * SetUserConfigFiles replaces the object, and later calls work on the new one.
 */
#include "services/user_config.h"

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/fork_safe_mutex.h"
#include "services/ini/ini_classes.h"
#include "text/stringlist/string_list.h"

namespace {

constexpr const char* kDefaults = "IniMgr Config";

// The layered object and the lock that serialises its use. Never destroyed:
// a host thread may still call in while static objects go. The lock is held
// over reads and writes of files: a forked child finds it free
// (runtime/fork_safe_mutex.h), and the object as the parent's thread left it.
struct UserConfig {
    ForkSafeMutex mutex;
    // Never null, so users dereference it unchecked: it starts with an object and is only ever
    // replaced by another finished one.
    std::unique_ptr<TAlterIniFile> ini = std::make_unique<TAlterIniFile>();
};
UserConfig& UserSettings() {
    // The first call builds the object, and the language lets only one thread do so. If that
    // throws, the next call tries again, which is why callers that must not throw make this call
    // inside their try block.
    static UserConfig* config = new UserConfig;
    return *config;
}

// Runs fn(ini) under the lock; every exception gives fallback.
template <typename T, typename Fn>
T WithIni(T fallback, Fn fn) {
    try {
        UserConfig& config = UserSettings();
        std::lock_guard<ForkSafeMutex> lock(config.mutex);
        return fn(*config.ini);
    } catch (...) {
        return fallback;
    }
}

template <typename Fn>
void WriteWithIni(const char* section, const char* key, Fn fn) {
    // A write without a section or key is dropped, and a failed one is swallowed below: the caller
    // learns of neither.
    if (!section || !key) return;
    try {
        UserConfig& config = UserSettings();
        std::lock_guard<ForkSafeMutex> lock(config.mutex);
        fn(*config.ini);
    } catch (...) {
    }
}

// value copied as strncpy copies it; its full length.
int CopyOut(const std::string& value, char* buffer, int size) {
    if (buffer && size > 0) {
        const std::size_t room = static_cast<std::size_t>(size);
        const std::size_t n = value.size() < room ? value.size() : room;
        std::memcpy(buffer, value.data(), n);
        if (n < room) std::memset(buffer + n, 0, room - n);
    }
    return value.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value.size());
}

// The two-level read with a typed reader of TIniFile.
template <typename T, typename Read>
T ReadTwoLevel(const char* section, const char* key, T fixed, Read read) {
    if (!section || !key) return fixed;
    return WithIni<T>(fixed, [&](TAlterIniFile& ini) {
        // The default section's answer becomes the default of the second read, so a key set to 5
        // there and absent from the caller's section gives 5, and one absent from both gives
        // fixed. Both reads share one hold of the lock, so no write through this code falls
        // between them.
        const T fallback = (ini.*read)(kDefaults, key, fixed);
        return (ini.*read)(section, key, fallback);
    });
}

}  // namespace

int VRReadUserConfigInt(const char* section, const char* key) {
    const std::int64_t value = ReadTwoLevel<std::int64_t>(section, key, 0, &TIniFile::ReadInteger);
    // A value an int cannot hold is not taken for a cut one.
    return value < INT_MIN || value > INT_MAX ? 0 : static_cast<int>(value);
}

bool VRReadUserConfigBool(const char* section, const char* key) {
    return ReadTwoLevel<bool>(section, key, false, &TIniFile::ReadBoolean);
}

double VRReadUserConfigFloat(const char* section, const char* key) {
    return ReadTwoLevel<double>(section, key, 0.0, &TIniFile::ReadFloat);
}

double VRReadUserConfigDate(const char* section, const char* key) {
    return ReadTwoLevel<double>(section, key, 0.0, &TIniFile::ReadDate);
}

double VRReadUserConfigTime(const char* section, const char* key) {
    return ReadTwoLevel<double>(section, key, 0.0, &TIniFile::ReadTime);
}

double VRReadUserConfigDateTime(const char* section, const char* key) {
    return ReadTwoLevel<double>(section, key, 0.0, &TIniFile::ReadDateTime);
}

int VRReadConfigType(const char* key) {
    if (!key) return 0;
    const std::int64_t value =
        WithIni<std::int64_t>(0, [&](TAlterIniFile& ini) { return ini.ReadInteger(kDefaults, key, 0); });
    return value < INT_MIN || value > INT_MAX ? 0 : static_cast<int>(value);
}

int VRReadUserConfigString(const char* section, const char* key, char* buffer, int size) {
    // Null names read as an empty value: the buffer is zeroed and 0 returned. An exception also
    // returns 0, but may leave the buffer as it was.
    if (!section || !key) return CopyOut(std::string(), buffer, size);
    return WithIni<int>(0, [&](TAlterIniFile& ini) {
        const std::string fallback = ini.ReadString(kDefaults, key, "");
        return CopyOut(ini.ReadString(section, key, fallback.c_str()), buffer, size);
    });
}

// Gives the section's lines followed by those default lines whose name the section lacks: with a=1
// in the section and a=2, b=3 in the defaults, the text holds a=1 and b=3. A null section gives
// the defaults alone. The result follows CopyOut's rules for size and termination.
int VRReadUserConfigs(const char* section, char* buffer, int size) {
    return WithIni<int>(0, [&](TAlterIniFile& ini) {
        TStringList lines;
        TStringList defaults;
        // The qualified call picks TIniFile's own reading, whatever TAlterIniFile declares under
        // that name.
        if (section) ini.TIniFile::ReadSectionValues(section, &lines);
        ini.TIniFile::ReadSectionValues(kDefaults, &defaults);
        for (i64 i = 0; i < defaults.Count(); ++i) {
            if (lines.IndexOfName(defaults.Names(i).c_str()) < 0) lines.Add(defaults.Strings(i));
        }
        return CopyOut(lines.Text(), buffer, size);
    });
}

void VRWriteUserConfigInt(const char* section, const char* key, int value) {
    // Writes go to the named section only; kDefaults changes only when the caller names it.
    // Capturing by reference is fine, since the function runs before WriteWithIni returns.
    WriteWithIni(section, key, [&](TAlterIniFile& ini) { ini.WriteInteger(section, key, value); });
}

void VRWriteUserConfigBool(const char* section, const char* key, bool value) {
    WriteWithIni(section, key, [&](TAlterIniFile& ini) { ini.WriteBoolean(section, key, value); });
}

void VRWriteUserConfigFloat(const char* section, const char* key, double value) {
    WriteWithIni(section, key, [&](TAlterIniFile& ini) { ini.WriteFloat(section, key, value); });
}

void VRWriteUserConfigString(const char* section, const char* key, const char* value) {
    WriteWithIni(section, key, [&](TAlterIniFile& ini) { ini.WriteString(section, key, value); });
}

void VRWriteUserConfigDate(const char* section, const char* key, double value) {
    WriteWithIni(section, key, [&](TAlterIniFile& ini) { ini.WriteDate(section, key, value); });
}

void VRWriteUserConfigTime(const char* section, const char* key, double value) {
    WriteWithIni(section, key, [&](TAlterIniFile& ini) { ini.WriteTime(section, key, value); });
}

void VRWriteUserConfigDateTime(const char* section, const char* key, double value) {
    WriteWithIni(section, key, [&](TAlterIniFile& ini) { ini.WriteDateTime(section, key, value); });
}

namespace vrq_user_config {

// Null and empty names are both passed on as null. Unlike the readers and writers, this lets
// exceptions out; the new object is built before the lock is taken, so a failure there leaves the
// current one in use and file work in the constructor holds nobody up.
void SetUserConfigFiles(const char* primary, const char* alternate) {
    auto ini = std::make_unique<TAlterIniFile>(nullptr, primary && *primary ? primary : nullptr,
                                               alternate && *alternate ? alternate : nullptr);
    UserConfig& config = UserSettings();
    std::lock_guard<ForkSafeMutex> lock(config.mutex);
    // The old object is destroyed here, still under the lock, when no reader or writer can be
    // using it.
    config.ini = std::move(ini);
}

}  // namespace vrq_user_config
