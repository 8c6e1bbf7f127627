// The process locale: its name from LANG, and locales found by name.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/libc_calls.h"
#include "runtime/vrqv2g.h"
#include "text/charset.h"
#include "text/format_settings.h"

namespace {

// Replaced only while the module loads (and released when it unloads);
// readers take no lock.
std::atomic<locale_t> gCompareLocale{nullptr};
// Holds a VRQ_Strdup copy, so whoever swaps it out must release the old text with VRQ_Free.
std::atomic<char*> gCompareLocaleName{nullptr};

}  // namespace

locale_t UTF8CompareLocale() { return gCompareLocale.load(std::memory_order_acquire); }

// The pointer stays owned by this unit and is valid only until the name is next replaced or
// released; with no name set the result is empty text, not null.
const char* UTF8CompareLocaleName() {
    const char* name = gCompareLocaleName.load(std::memory_order_acquire);
    return name ? name : "";
}

void ReleaseCompareLocale() {
    // Both pointers are swapped to null before they are freed, so a read that comes later finds no
    // name and no locale.
    VRQ_Free(gCompareLocaleName.exchange(nullptr, std::memory_order_acq_rel));
    FreeLocale(gCompareLocale.exchange(nullptr, std::memory_order_acq_rel));
}

std::string getposixlocalename() {
    const char* lang = std::getenv("LANG");
    if (!lang) return "en_US.utf8";
    const char* dot = std::strchr(lang, '.');
    // The charset after the dot is dropped for UTF-8: "de_DE.ISO-8859-1" gives "de_DE.utf8".
    return std::string(lang, dot ? static_cast<std::size_t>(dot - lang) : std::strlen(lang)) + ".utf8";
}

// Null or empty means the name from LANG. The new locale belongs to the caller, while the name is
// recorded here.
locale_t GetNewLocalPOSIX(const char* name) {
    const std::string chosen = name && *name ? std::string(name) : getposixlocalename();
    const std::string utf8 = ANSIToUTF8(chosen);
    VRQ_Free(gCompareLocaleName.exchange(VRQ_Strdup(utf8.c_str()), std::memory_order_acq_rel));
    return NewLocale(LC_ALL_MASK, utf8.c_str(), nullptr);
}

int SetUTF8CompareLocale(const char* name) {
    const locale_t fresh = GetNewLocalPOSIX(name);
    // On failure the locale already in use stays in place.
    if (!fresh) return 0;
    FreeLocale(gCompareLocale.exchange(fresh, std::memory_order_acq_rel));
    return 1;
}

std::string AdjustLocaleName(const char* name, const char* suffix) {
    std::string s = name ? name : "";
    if (const std::size_t dash = s.find('-'); dash != std::string::npos) s[dash] = '_';

    // The split gets its own writable copy, so s keeps the whole name when there are fewer than
    // two pieces.
    std::string pieces = s;
    std::vector<char*> parts = splitChar(pieces.data(), '_');
    if (parts.size() >= 2) {
        vrqv2g::strlwr(parts[0]);
        vrqv2g::strlwr(parts[1]);
        s = JoinChar(std::vector<const char*>(parts.begin(), parts.end()), '_', 0);
    }
    if (!suffix || !*suffix) return s;

    std::string at = s;
    std::vector<char*> mods = splitChar(at.data(), '@');
    const std::vector<const char*> cmods(mods.begin(), mods.end());
    // The suffix goes ahead of a modifier: "sr_rs@latin" with ".utf8" becomes "sr_rs.utf8@latin".
    const std::string head = std::string(cmods.empty() ? "" : cmods[0]) + suffix;
    const std::string tail = JoinChar(cmods, '@', 1);
    return tail.empty() ? head : head + "@" + tail;
}

void GetFormatSettingsN(const char* name, TFormatSettings& fs) {
    if (!name || !*name) {
        // This locale is the shared one, so it is not freed here, unlike those created below.
        GetFormatSettings(UTF8CompareLocale(), fs);
        return;
    }
    locale_t l = NewLocale(LC_ALL_MASK, ANSIToUTF8(AdjustLocaleName(name, ".utf8")).c_str(), nullptr);
    if (!l) l = NewLocale(LC_ALL_MASK, ANSIToUTF8(AdjustLocaleName(name, nullptr)).c_str(), nullptr);
    if (!l) {
        const locale_t fallback = NewLocale(LC_ALL_MASK, UTF8CompareLocaleName(), nullptr);
        GetFormatSettings(fallback, fs);
        FreeLocale(fallback);
        return;
    }
    GetFormatSettings(l, fs);
    FreeLocale(l);
}
