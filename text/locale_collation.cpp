/*
 * Compares two texts by the rules of a code page's locale, or by plain byte and ASCII rules when
 * that locale cannot be created. VRQ_StrComp_L asks the state's callback for the code page and
 * hands over to VRQ_StrComp_CP, which opens the locale for that one call and frees it on return.
 */
#include "text/locale_collation.h"

#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/libc_calls.h"
#include "runtime/lobject.h"
#include "runtime/vrqv2g.h"
#include "text/string_compare.h"

namespace {

struct LocaleFree {
    void operator()(locale_t l) const { FreeLocale(l); }
};
using Locale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree>;

Locale LocaleOf(int codePage) {
    return Locale(NewLocale(LC_ALL_MASK, vrqv2g::LocaleNameFromCodePage(codePage), static_cast<locale_t>(nullptr)));
}

int Collate(const std::string& a, const std::string& b, locale_t loc) {
    return loc ? strcoll_l(a.c_str(), b.c_str(), loc) : std::strcmp(a.c_str(), b.c_str());
}

}  // namespace

extern "C" {

int VRQ_StrComp_CP(int codePage, const char* a, int alen, const char* b, int blen, bool caseSensitive) {
    try {
        if (!a) a = "";
        if (!b) b = "";
        const Locale loc = LocaleOf(codePage);
        // A negative length means up to the NUL; with both negative the texts are compared whole,
        // without copies.
        if (alen < 0 && blen < 0) {
            if (!caseSensitive) return loc ? strcasecmp_l(a, b, loc.get()) : AsciiCaseCompare(a, b);
            return Collate(a, b, loc.get());
        }
        if (alen < 0) alen = static_cast<int>(std::min<std::size_t>(std::strlen(a), INT32_MAX));
        if (blen < 0) blen = static_cast<int>(std::min<std::size_t>(std::strlen(b), INT32_MAX));
        const auto n = static_cast<std::size_t>(std::min(alen, blen));
        if (!caseSensitive) {
            // Over the shorter length: neither text is read past its end.
            const int r = loc ? strncasecmp_l(a, b, n, loc.get()) : AsciiCaseCompareN(a, b, n);
            // A tie over the shared length is settled by length: "abc" against "abcd" gives 3 - 4
            // = -1. Both lengths are non-negative by now, so the subtraction cannot overflow.
            return r != 0 ? r : alen - blen;
        }
        if (n == 0) return alen - blen;
        // strcoll_l takes no length, so the shared parts are copied to get a NUL at their end.
        const int r = Collate(std::string(a, n), std::string(b, n), loc.get());
        return r != 0 ? r : alen - blen;
    } catch (...) {
        return 0;
    }
}

int VRQ_StrComp_L(VRQ_State* L, const char* a, int alen, const char* b, int blen, bool caseSensitive) {
    // Without a state the result is 0, the same as for equal texts; without a callback, code page
    // 0 is used.
    if (!L) return 0;
    const int codePage = L->callback ? static_cast<int>(L->callback(L, VRQ_CB_CODEPAGE, nullptr, nullptr)) : 0;
    return VRQ_StrComp_CP(codePage, a, alen, b, blen, caseSensitive);
}

}  // extern "C"
