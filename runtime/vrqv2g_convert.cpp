// Conversions between GBK, UTF-8, UTF-16, wide text and named charsets, each
// one converter run into an output first allocated at a room per input unit
// that fits nearly every text, and grown when a text needs more.
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "runtime/gbk_user_areas.h"
#include "runtime/vrqv2g.h"

namespace vrqv2g {
namespace {

// Converts count units of In into a fresh Out, starting with roomPerUnit
// output units for every input unit (plus extra), or an empty Out.
template <class Out, class In>
Out Run(IconvConverter& cv, const In* s, std::size_t count, std::size_t roomPerUnit,
        std::size_t extra = 0) {
    if (s == nullptr || count == 0) return Out();
    constexpr std::size_t kMax = SIZE_MAX / 8;
    if (count > kMax / sizeof(In) || count > (kMax - extra) / roomPerUnit) return Out();
    return cv.ConvertTo<Out>(s, count * sizeof(In), count * roomPerUnit + extra);
}

// Runs over a converter opened for this one text; the empty input never
// opens one.
template <class Out, class In>
Out RunOnce(IconvNames names, const In* s, std::size_t count, std::size_t roomPerUnit,
            std::size_t extra = 0) {
    if (s == nullptr || count == 0) return Out();
    IconvConverter cv(names);
    return Run<Out>(cv, s, count, roomPerUnit, extra);
}

std::size_t MeasureU16(const char16_t* s, std::size_t n) { return n != 0 ? n : u16cslen(s); }
std::size_t MeasureBytes(const char* s, std::size_t n) {
    return n != 0 || s == nullptr ? n : std::strlen(s);
}
std::size_t MeasureWide(const wchar_t* s, std::size_t n) {
    return n != 0 || s == nullptr ? n : std::wcslen(s);
}

// The target name with "//IGNORE" appended, in a stack buffer; null when it
// does not fit.
struct IgnoreName {
    char text[160];
    explicit IgnoreName(const char* charset) {
        const std::size_t len = std::strlen(charset);
        constexpr char kSuffix[] = "//IGNORE";
        if (len + sizeof kSuffix > sizeof text) {
            text[0] = '\0';
            ok = false;
            return;
        }
        std::memcpy(text, charset, len);
        std::memcpy(text + len, kSuffix, sizeof kSuffix);
    }
    bool ok = true;
};

// True when a converter from UTF-16 that skips what its charset lacks
// writes U+FFFD as something: the charset has a form for it.
bool WritesReplacementCharacter(IconvConverter& cv) {
    const char16_t replacement = static_cast<char16_t>(kReplacementCharacter);
    char room[8];
    std::size_t written = 0;
    return cv.Convert(&replacement, sizeof replacement, room, sizeof room, &written) && written > 0;
}

}  // namespace

std::string Char16ToString(IconvConverter& cv, const char16_t* s, std::size_t n) {
    const std::size_t count = MeasureU16(s, n);
    std::u16string mended;
    if (ReplaceLoneSurrogates(s, count, kGbkStandIn, mended)) s = mended.data();
    const std::size_t first = gbk_user_areas::NextChar(s, count, 0);
    if (first == count) return Run<std::string>(cv, s, count, 2);
    // The runs between the characters of GBK's user-defined areas go
    // through the converter, which has none of them; each of them is its
    // pair.
    std::string out;
    const auto next = [&](std::size_t i) { return gbk_user_areas::NextChar(s, count, i); };
    // A run the converter skips whole (characters GBK lacks) is empty.
    const auto convert = [&](const char16_t* run, std::size_t units, std::string& piece) {
        piece = Run<std::string>(cv, run, units, 2);
        return true;
    };
    const auto put = [&](std::size_t at, std::string& to) {
        gbk_user_areas::AppendPair(s[at], to);
        return at + 1;
    };
    gbk_user_areas::ConvertAround(s, count, first, next, convert, put, out);
    return out;
}

std::string Char16ToString(const char16_t* s, int n) {
    if (n < 0 || s == nullptr) return {};
    const std::size_t count = MeasureU16(s, static_cast<std::size_t>(n));
    if (count == 0) return {};
    IconvConverter cv(kU16ToGbk);
    return Char16ToString(cv, s, count);
}

bool Char16ToStringExact(const char16_t* s, std::size_t n, std::string& out) {
    out.clear();
    if (n == 0) return true;
    if (s == nullptr || n > SIZE_MAX / 8) return false;
    IconvConverter cv(kU16ToGbkExact);
    if (cv.ConvertInto(out, s, n * sizeof(char16_t), n * 2)) return true;
    out.clear();
    return false;
}

std::string Char16ToStringEx(const char16_t* s, int n, const char* charset) {
    if (n < 0 || s == nullptr) return {};
    const std::size_t count = MeasureU16(s, static_cast<std::size_t>(n));
    if (count == 0) return {};
    const IgnoreName target(charset != nullptr ? charset : "GBK");
    if (!target.ok) return {};
    IconvConverter cv(IconvNames{target.text, kU16ToGbk.from});
    std::u16string mended;
    if (ReplaceLoneSurrogates(s, count, kGbkStandIn, mended)) {
        // Where the charset has U+FFFD, the text says so instead.
        if (WritesReplacementCharacter(cv))
            ReplaceLoneSurrogates(s, count, static_cast<char16_t>(kReplacementCharacter), mended);
        s = mended.data();
    }
    return Run<std::string>(cv, s, count, 2);
}

std::u16string MultiToU16(IconvConverter& cv, const char* s, std::size_t n) {
    return Run<std::u16string>(cv, s, MeasureBytes(s, n), 1);
}

std::u16string MultiToU16(const char* s, int n) {
    if (n < 0) return {};
    return RunOnce<std::u16string>(kGbkToU16, s, MeasureBytes(s, static_cast<std::size_t>(n)), 1);
}

std::u16string MultiToU16Ex(const char* s, int n, const char* charset) {
    if (n < 0) return {};
    return RunOnce<std::u16string>({kGbkToU16.to, charset != nullptr ? charset : "GBK"}, s,
                                   MeasureBytes(s, static_cast<std::size_t>(n)), 1);
}

std::u16string UTF8ToU16(IconvConverter& cv, const char* s, std::size_t n) {
    return Run<std::u16string>(cv, s, MeasureBytes(s, n), 1);
}

std::u16string UTF8ToU16(const char* s, int n) {
    if (n < 0) return {};
    return RunOnce<std::u16string>(kUtf8ToU16, s, MeasureBytes(s, static_cast<std::size_t>(n)), 1);
}

std::wstring UTF8ToUnicodeLinux(IconvConverter& cv, const char* s, std::size_t n) {
    return Run<std::wstring>(cv, s, n, 1);
}

std::wstring UTF8ToUnicodeLinux(const char* s, int n) {
    if (n < 0) return {};
    return RunOnce<std::wstring>(kUtf8ToWide, s, static_cast<std::size_t>(n), 1);
}

std::wstring MultiToWStringLinux(IconvConverter& cv, const char* s, std::size_t n) {
    return Run<std::wstring>(cv, s, MeasureBytes(s, n), 1);
}

std::wstring MultiToWStringLinux(const char* s, int n) {
    if (n < 0) return {};
    return RunOnce<std::wstring>(kGbkToWide, s, MeasureBytes(s, static_cast<std::size_t>(n)), 1);
}

std::string UnicodeToUTF8Linux(IconvConverter& cv, const wchar_t* s, std::size_t n) {
    return Run<std::string>(cv, s, n, 4, 1);
}

std::string UnicodeToUTF8Linux(const wchar_t* s, int n) {
    if (n < 0) return {};
    return RunOnce<std::string>(kWideToUtf8, s, static_cast<std::size_t>(n), 4, 1);
}

std::string WideToStringLinux(IconvConverter& cv, const wchar_t* s, std::size_t n) {
    return Run<std::string>(cv, s, MeasureWide(s, n), 4);
}

std::string WideToStringLinux(const wchar_t* s, int n) {
    if (n < 0) return {};
    return RunOnce<std::string>(kWideToGbk, s, MeasureWide(s, static_cast<std::size_t>(n)), 4);
}

bool StrConvBetweenLinux(const std::string& src, std::string& dst, const std::string& toCode,
                         const std::string& fromCode, int mode) {
    dst.clear();
    if (src.empty()) return true;
    std::string target = toCode;
    if (mode == 0) {
        target += "//IGNORE";
    } else if (mode == 1) {
        target += "//TRANSLIT";
    }
    IconvConverter cv(target.c_str(), fromCode.c_str());
    if (!cv.IsOpen() || src.size() > SIZE_MAX / 8) return false;
    return cv.ConvertInto(dst, src.data(), src.size(), src.size() * 4);
}

}  // namespace vrqv2g

bool StrConvBetweenLinux(const std::string& src, std::string& dst, const std::string& toCode,
                         const std::string& fromCode, int mode) {
    return vrqv2g::StrConvBetweenLinux(src, dst, toCode, fromCode, mode);
}
