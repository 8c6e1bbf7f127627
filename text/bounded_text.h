// A writer into a caller's buffer of known capacity, for the number layouts:
// it keeps room for the NUL, never writes past the capacity, and drops what
// would not fit. Narrow text is written as it stands; into UTF-16 a byte
// widens with sign extension (ASCII keeps its value) and GBK text converts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/vrqv2g.h"

template <typename Ch>
class BoundedText {
public:
    // capacity counts characters of the buffer, NUL included.
    BoundedText(Ch* buffer, std::size_t capacity) : buf_(buffer), cap_(capacity) {}

    void Put(char c) {
        if (n_ + 1 < cap_) buf_[n_++] = Widen(c);
    }
    // A character of the buffer's own type, as it stands.
    void PutUnit(Ch c) {
        if (n_ + 1 < cap_) buf_[n_++] = c;
    }
    void Put(const char* s) {
        while (*s) Put(*s++);
    }
    // A text in GBK: copied into narrow text, converted into UTF-16.
    void PutText(const std::string& gbk) {
        if constexpr (sizeof(Ch) == 1) {
            for (const char c : gbk) Put(c);
        } else {
            if (!gbk.empty()) PutUnits(vrqv2g::MultiToU16(gbk.data(), static_cast<int>(gbk.size())));
        }
    }
    // The currency string, converted at most once per text.
    void PutCurrency(const std::string& gbk) {
        if constexpr (sizeof(Ch) == 1) {
            PutText(gbk);
        } else {
            if (gbk.empty()) return;
            if (!converted_) {
                currency_ = vrqv2g::MultiToU16(gbk.data(), static_cast<int>(gbk.size()));
                converted_ = true;
            }
            PutUnits(currency_);
        }
    }
    // Writes the NUL; the characters before it.
    int Finish() {
        if (cap_) buf_[n_ < cap_ ? n_ : cap_ - 1] = 0;
        return static_cast<int>(n_);
    }
    std::size_t Size() const { return n_; }

private:
    void PutUnits(const std::u16string& units) {
        for (const char16_t c : units)
            if (n_ + 1 < cap_) buf_[n_++] = c;
    }
    static Ch Widen(char c) {
        if constexpr (sizeof(Ch) == 1)
            return c;
        else
            return static_cast<Ch>(static_cast<std::int16_t>(static_cast<signed char>(c)));
    }

    Ch* buf_;
    std::size_t cap_;
    std::size_t n_ = 0;
    bool converted_ = false;
    std::u16string currency_;
};
