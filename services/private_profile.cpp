/*
 * Reads and writes INI values through the shared document layer, in C style with caller buffers
 * and in C++ style with strings. Text and integer reads go through Lookup, where an installed hook
 * replaces the file; doubles, section listings and writes go to the document directly. The
 * buffer-filling section calls build a vector first and then pack it with CopyNulList.
 */
#include "services/private_profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "services/ini/ini_cache.h"
#include "services/ini/ini_file.h"

namespace {

// Consulted by Lookup alone, so while a hook is set a value just written need not be the one read
// back.
std::atomic<PrivateProfileFn> g_profileHook{nullptr};

// The value, or nothing when the file, section or key is missing.
std::optional<std::string> Lookup(const char* section, const char* key, const char* fileName) {
    if (!section || !key || !fileName) return std::nullopt;
    // An installed hook has the last word: a null result or an exception counts as a missing key,
    // and the file is not tried afterwards. The text is copied at once, so the hook's pointer need
    // not outlive this step.
    if (const PrivateProfileFn hook = g_profileHook.load(std::memory_order_acquire)) {
        try {
            const char* value = hook(section, key, fileName);
            if (value) return std::string(value);
        } catch (...) {
        }
        return std::nullopt;
    }
    std::optional<std::string> value;
    try {
        WithIniDocument(fileName, [&](const CIniFile& doc) {
            // The null default tells a missing key from one with an empty value; only the former
            // leaves the optional unset.
            if (const char* text = doc.ReadString(section, key, nullptr)) value.emplace(text);
        });
    } catch (...) {
        value.reset();
    }
    return value;
}

// The room of a caller's buffer. A size above INT_MAX is what a host that
// declares the size as an int hands over for a negative one; no buffer is
// that large, so it is taken as no room at all.
u32 Room(u32 size) { return size > static_cast<u32>(INT_MAX) ? 0 : size; }

// Copies items, each with its NUL, then a closing NUL when room is left.
u32 CopyNulList(const std::vector<std::string>& items, char* out, u32 size) {
    size = Room(size);
    if (!out || size == 0) return 0;
    std::uint64_t used = 0;
    for (const std::string& item : items) {
        // Items go in whole or not at all. For "ab" and "cde", size 8 takes both (7 bytes) plus
        // the closing NUL and returns 8; size 6 takes only "ab" and returns 4.
        if (used + item.size() + 1 > size) break;
        std::memcpy(out + used, item.data(), item.size());
        out[used + item.size()] = '\0';
        used += item.size() + 1;
    }
    if (used < size) {
        out[used] = '\0';
        return static_cast<u32>(used + 1);
    }
    // Reached only when the items fill the buffer exactly: the last item's own NUL ends it, with
    // no closing one.
    return size;
}

}  // namespace

std::string ProfileReadString(const char* section, const char* key, const char* defaultText, const char* fileName) {
    std::optional<std::string> value = Lookup(section, key, fileName);
    if (value) return std::move(*value);
    return defaultText ? defaultText : "";
}

// Exceptions from the document layer pass through here; GetPrivateProfileSection catches them for
// its callers.
std::vector<std::string> ProfileSectionLines(const char* section, const char* fileName) {
    std::vector<std::string> lines;
    if (!section || !fileName) return lines;
    WithIniDocument(fileName, [&](const CIniFile& doc) {
        doc.ForEachKeyLine(section, [&](const IniEntry& e) { lines.emplace_back(e.text()); });
    });
    return lines;
}

std::vector<std::string> ProfileSectionNames(const char* fileName) {
    std::vector<std::string> names;
    if (!fileName) return names;
    WithIniDocument(fileName, [&](const CIniFile& doc) {
        for (const auto& [name, entry] : doc.Sections()) names.push_back(name);
    });
    return names;
}

bool ProfileSectionExists(const char* section, const char* fileName) {
    if (!section || !fileName) return false;
    bool found = false;
    WithIniDocument(fileName, [&](const CIniFile& doc) { found = doc.FindSection(section) != nullptr; });
    return found;
}

u32 GetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* out, u32 size,
                            const char* fileName) {
    const std::optional<std::string> value = Lookup(section, key, fileName);
    const char* text = value ? value->c_str() : (defaultText ? defaultText : "");
    const std::size_t length = value ? value->size() : std::strlen(text);
    size = Room(size);
    // The rest of the buffer is zeroed, but a text of size bytes or more gets no terminator:
    // "hello" fills size 5 exactly, while size 8 adds three zeros. The result is the full length
    // either way, so a result below size means a terminated copy.
    if (out && size > 0) {
        const std::size_t copied = std::min<std::size_t>(length, size);
        std::memcpy(out, text, copied);
        if (copied < size) std::memset(out + copied, 0, size - copied);
    }
    return length > UINT32_MAX ? UINT32_MAX : static_cast<u32>(length);
}

int ProfileIntValue(std::string_view text, int defaultValue) {
    // strtol would stop at an embedded NUL and accept the digits before it, so such text is
    // refused first.
    if (text.empty() || text.find('\0') != std::string_view::npos) return defaultValue;
    const std::string whole(text);
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(whole.c_str(), &end, 10);
    // The whole text must be a number: "12x" gives the default. The explicit range test matters
    // where long is wider than int.
    if (end == whole.c_str() || *end != '\0' || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return defaultValue;
    return static_cast<int>(number);
}

// Laxer than ProfileIntValue: the default serves only a missing key, while a present value yields
// its leading digits, so "12x" gives 12 and "abc" gives 0.
int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* fileName) {
    const std::optional<std::string> value = Lookup(section, key, fileName);
    if (!value) return defaultValue;
    // At most 20 characters of the value count.
    const std::string digits(value->c_str(), strnlen(value->c_str(), 20));
    return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
}

double GetPrivateProfileDouble(const char* section, const char* key, double defaultValue, const char* fileName) {
    if (!section || !key || !fileName) return defaultValue;
    double result = defaultValue;
    try {
        WithIniDocument(fileName,
                        [&](const CIniFile& doc) { result = doc.ReadDouble(section, key, defaultValue); });
    } catch (...) {
        // Drops whatever a failed read may have left behind.
        result = defaultValue;
    }
    return result;
}

u32 GetPrivateProfileSection(const char* section, char* out, u32 size, const char* fileName) {
    try {
        return CopyNulList(ProfileSectionLines(section, fileName), out, size);
    } catch (...) {
        // A failure looks like an empty section: one NUL and a result of 1, or 0 when there is no
        // buffer.
        return CopyNulList({}, out, size);
    }
}

u32 GetPrivateProfileSectionNames(char* out, u32 size, const char* fileName) {
    try {
        return CopyNulList(ProfileSectionNames(fileName), out, size);
    } catch (...) {
        return CopyNulList({}, out, size);
    }
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName) {
    if (!fileName || !*fileName || IniChangeRefused(section, key, value)) return false;
    try {
        return ChangeIniDocument(fileName, [&](CIniFile& doc) { doc.WriteString(section, key, value); });
    } catch (...) {
        return false;
    }
}

bool WritePrivateProfileInt(const char* section, const char* key, int value, const char* fileName) {
    // Enough for the longest int, "-2147483648", which takes 12 bytes with its NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return WritePrivateProfileString(section, key, text, fileName);
}

int GetPrivateProfileBOM() { return 0; }

// Returns the hook it replaces, so a caller can put it back; null makes Lookup read the files
// again.
PrivateProfileFn SetPrivateProfileHook(PrivateProfileFn fn) {
    return g_profileHook.exchange(fn, std::memory_order_acq_rel);
}
