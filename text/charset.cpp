#include "text/charset.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "runtime/vrqv2g.h"
#include "text/code_page_936.h"
#include "text/multibyte.h"

namespace {

// Charsets of the direct conversions; the results must equal the route
// through wide text (vrqv2g::kUtf8ToWide then kWideToGbk, and kGbkToWide
// then kWideToUtf8).
constexpr vrqv2g::IconvNames kUtf8ToGbkDirect{"GBK//TRANSLIT", "UTF-8"};
constexpr vrqv2g::IconvNames kGbkToUtf8Direct{"UTF-8//TRANSLIT", "GBK"};
// Last resort for GBK text with bytes that are no characters: they are
// dropped, so one stray byte in a reply does not cost the whole text.
constexpr vrqv2g::IconvNames kGbkToWideLenient{"UTF-32LE//IGNORE", "GBK"};

// True when every byte is below 0x80: such a text is the same bytes in GBK
// and in UTF-8, and converting it changes nothing.
bool IsAscii(const char* s, std::size_t n) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, s + i, sizeof w);
        if (((w[0] | w[1] | w[2] | w[3]) & kHigh) != 0) return false;
    }
    std::uint64_t acc = 0;
    for (; i < n; ++i) acc |= static_cast<unsigned char>(s[i]);
    return (acc & 0x80) == 0;
}

bool IsAscii(const wchar_t* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (static_cast<std::uint32_t>(s[i]) >= 0x80) return false;
    }
    return true;
}

bool EnsureOpen(vrqv2g::IconvConverter& cv, vrqv2g::IconvNames names) {
    return cv.IsOpen() || cv.Open(names);
}

// The length of a C text by the count rule "0 means strlen"; -1 for a null
// text or a negative count.
long long MeasureText(const char* s, int n) {
    if (s == nullptr || n < 0) return -1;
    return n != 0 ? n : static_cast<long long>(std::strlen(s));
}

}  // namespace

// ---- CharsetTranscoder ----------------------------------------------------

std::string CharsetTranscoder::UTF8ToMulti(std::string_view utf8) {
    if (utf8.empty()) return {};
    if (IsAscii(utf8.data(), utf8.size())) return std::string(utf8);
    // One run straight to GBK, starting with room for as many bytes as the
    // UTF-8 has: every character GBK holds takes no more bytes there, and a
    // longer stand-in grows the room. It succeeds for valid UTF-8 and gives
    // what the route through wide text gives; invalid UTF-8, which the route
    // drops, takes the route itself.
    if (EnsureOpen(utf8ToGbk_, kUtf8ToGbkDirect)) {
        std::string out;
        if (utf8ToGbk_.ConvertInto(out, utf8.data(), utf8.size(), utf8.size())) return out;
    }
    if (!EnsureOpen(utf8ToWide_, vrqv2g::kUtf8ToWide)) return {};
    const std::wstring wide = vrqv2g::UTF8ToUnicodeLinux(utf8ToWide_, utf8.data(), utf8.size());
    if (wide.empty() || !EnsureOpen(wideToGbk_, vrqv2g::kWideToGbk)) return {};
    return vrqv2g::WideToStringLinux(wideToGbk_, wide.data(), wide.size());
}

std::string CharsetTranscoder::MultiToUTF8(std::string_view gbk) {
    if (gbk.empty()) return {};
    if (IsAscii(gbk.data(), gbk.size())) return std::string(gbk);
    // A GBK character of two bytes takes at most three in UTF-8 and an ASCII
    // byte one, so half as much again holds nearly every text (the one-byte
    // euro sign takes three, and grows the room). Anything that fails here
    // takes the route through wide text, whose result is the answer.
    if (EnsureOpen(gbkToUtf8_, kGbkToUtf8Direct) && gbk.size() < SIZE_MAX / 2) {
        std::string out;
        if (gbkToUtf8_.ConvertInto(out, gbk.data(), gbk.size(), gbk.size() + gbk.size() / 2 + 1)) {
            return out;
        }
    }
    if (!EnsureOpen(gbkToWide_, vrqv2g::kGbkToWide)) return {};
    std::wstring wide = vrqv2g::MultiToWStringLinux(gbkToWide_, gbk.data(), gbk.size());
    if (wide.empty() && EnsureOpen(gbkToWideLenient_, kGbkToWideLenient)) {
        // A text that is only a cut character has nothing to keep; a length
        // of 0 would have the converter measure the bytes up to a NUL, past
        // the end of the view.
        const std::size_t whole = gbk::WithoutCutTail(gbk.data(), gbk.size());
        if (whole == 0) return {};
        wide = vrqv2g::MultiToWStringLinux(gbkToWideLenient_, gbk.data(), whole);
    }
    if (wide.empty() || !EnsureOpen(wideToUtf8_, vrqv2g::kWideToUtf8)) return {};
    return vrqv2g::UnicodeToUTF8Linux(wideToUtf8_, wide.data(), wide.size());
}

// ---- Between UTF-8 and GBK ------------------------------------------------

std::string UTF8ToMulti(const char* s, int n) {
    const long long len = MeasureText(s, n);
    if (len <= 0) return {};
    return CharsetTranscoder().UTF8ToMulti(std::string_view(s, static_cast<std::size_t>(len)));
}

std::string UTF8ToANSI(const std::string& s) { return CharsetTranscoder().UTF8ToMulti(s); }

std::string MultiToUTF8(const char* s, int n) {
    const long long len = MeasureText(s, n);
    if (len <= 0) return {};
    return CharsetTranscoder().MultiToUTF8(std::string_view(s, static_cast<std::size_t>(len)));
}

std::string ANSIToUTF8(const std::string& s) { return CharsetTranscoder().MultiToUTF8(s); }

// ---- Between wide text and the byte forms ---------------------------------

namespace {

std::string WideToUtf8(const wchar_t* s, std::size_t n) {
    if (s == nullptr || n == 0) return {};
    if (IsAscii(s, n)) return std::string(s, s + n);
    vrqv2g::IconvConverter cv(vrqv2g::kWideToUtf8);
    return vrqv2g::UnicodeToUTF8Linux(cv, s, n);
}

std::wstring Utf8ToWide(const char* s, std::size_t n) {
    if (s == nullptr || n == 0) return {};
    vrqv2g::IconvConverter cv(vrqv2g::kUtf8ToWide);
    return vrqv2g::UTF8ToUnicodeLinux(cv, s, n);
}

}  // namespace

std::string UnicodeToUTF8FromPtr(const wchar_t* s, int n) {
    return n > 0 ? WideToUtf8(s, static_cast<std::size_t>(n)) : std::string();
}

std::string UnicodeToUTF8(const std::wstring& w) { return WideToUtf8(w.data(), w.size()); }

std::wstring UTF8ToUnicodeFromPtr(const char* s, int n) {
    return n > 0 ? Utf8ToWide(s, static_cast<std::size_t>(n)) : std::wstring();
}

std::wstring UTF8ToUnicode(const std::string& s) { return Utf8ToWide(s.data(), s.size()); }

std::string WideToString(const wchar_t* s, int n, int* /*outLen*/) {
    return vrqv2g::WideToStringLinux(s, n);
}

std::wstring MultiToWString(const char* s, int n) { return vrqv2g::MultiToWStringLinux(s, n); }

// ---- File names and named charsets ----------------------------------------

std::string FileNameToANSI(const std::string& s) { return s; }

std::string ANSIToFileName(const std::string& s) { return s; }

bool StrConvBetween(const std::string& src, std::string& dst, const std::string& toCode,
                    const std::string& fromCode, int mode) {
    return StrConvBetweenLinux(src, dst, toCode, fromCode, mode);
}

std::u16string UnicodeEncode(const char* s, int codePage) {
    if (s == nullptr) return {};
    const std::size_t len = std::strlen(s);
    if (len > static_cast<std::size_t>(INT_MAX)) return {};
    if (codePage == 936) return code_page_936::Read(s, len);
    return vrqv2g::MultiToU16Ex(s, static_cast<int>(len), vrqv2g::LocaleNameFromCodePage(codePage));
}

std::string UnicodeDecode(const char16_t* s, int codePage) {
    const std::size_t len = vrqv2g::u16cslen(s);
    if (len == 0 || len > static_cast<std::size_t>(INT_MAX)) return {};
    if (codePage == 936) return code_page_936::Write(s, len);
    return vrqv2g::Char16ToStringEx(s, static_cast<int>(len), vrqv2g::LocaleNameFromCodePage(codePage));
}
