#include "services/language_caption.h"

#include <cstring>

#include "runtime/alloc.h"
#include "services/module_paths.h"
#include "services/private_profile.h"
#include "services/resource_string.h"
#include "text/escape_decode.h"
#include "text/string_quote.h"

std::atomic<int> VRQLanguageID{-1};

namespace {

// Key "Language" of section "system" of GlobalV.ini: the configuration
// home's, overridden by the module directory's; 0 or more.
int ReadLanguageId() {
    const char* home = VR_GetUserConfigHome(2);
    const std::string homeDir = home ? home : "";
    int value = GetPrivateProfileInt("system", "Language", 0, (homeDir + "GlobalV.ini").c_str());
    const char* module = VR_ModulePath();
    if (module && homeDir != module)
        value = GetPrivateProfileInt("system", "Language", value, (std::string(module) + "GlobalV.ini").c_str());
    return value < 0 ? 0 : value;
}

}  // namespace

std::string GetCaptionByLanguageID(const char* text, int language) {
    if (!text) return {};
    std::string captions;
    if (text[0] == '^' && text[1] == '$') {
        if (text[2] == '\0') return {};
        captions = DecodeESC(VRGetResourceString(text + 2).c_str());
    } else {
        captions = text;
    }
    // Pieces up to the language's own, counted as unsigned: a negative
    // language asks for more pieces than any text has.
    const auto wanted = static_cast<unsigned>(language);
    const char* piece = captions.c_str();
    for (unsigned n = 0;; ++n) {
        const char* bar = AnsiStrScan(piece, '|');
        if (!bar || *bar == '\0') return piece;  // the last piece
        if (n == wanted) return std::string(piece, static_cast<std::size_t>(bar - piece));
        piece = bar + 1;
    }
}

extern "C" {

int VR_GetLanguageId() {
    const int cached = VRQLanguageID.load(std::memory_order_acquire);
    if (cached >= 0) return cached;
    try {
        const int value = ReadLanguageId();
        // Two first calls at once read the same files and store the same value.
        VRQLanguageID.store(value, std::memory_order_release);
        return value;
    } catch (...) {
        return 0;  // no path could be made: language 0, read again next time
    }
}

char* VR_GetCaptionByLanguageID(const char* text, int language) {
    try {
        return VRQ_Strdup(GetCaptionByLanguageID(text, language).c_str());
    } catch (...) {
        return nullptr;
    }
}

char* VR_LanguageText(const char* text) { return VR_GetCaptionByLanguageID(text, VR_GetLanguageId()); }

}  // extern "C"
