// The least the date and number texts need of comparing text without regard
// to case (the runtime's string comparison functions are a separate unit):
// ASCII letters fold, every other byte or unit compares as it stands.
#pragma once

#include <cstddef>
#include <type_traits>

namespace strcmp_ascii {

inline unsigned Fold(unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Equal lengths and equal characters ignoring ASCII case.
template <typename Ch>
bool SameText(const Ch* a, std::size_t alen, const Ch* b, std::size_t blen) {
    if (alen != blen) return false;
    for (std::size_t i = 0; i < alen; ++i) {
        using U = std::make_unsigned_t<Ch>;
        if (Fold(static_cast<U>(a[i])) != Fold(static_cast<U>(b[i]))) return false;
    }
    return true;
}

// Whether text begins with prefix, ignoring ASCII case; text must hold at
// least as many characters (or a NUL before a mismatch).
template <typename Ch>
bool StartsWithText(const Ch* text, const Ch* prefix, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        using U = std::make_unsigned_t<Ch>;
        if (text[i] == 0 || Fold(static_cast<U>(text[i])) != Fold(static_cast<U>(prefix[i]))) return false;
    }
    return true;
}

}  // namespace strcmp_ascii
