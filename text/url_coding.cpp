/*
 * Turns bytes into percent-escaped text and back. One encoder, EncodeBytes, works from a 256-entry
 * escape table and is reached through UrlEncodeCommon by the auth, query, form and path functions;
 * the other, DoEncode, keeps a fixed set of characters and serves URLDoEncode and HTTPEncode. The
 * decoders share EscapeAt, which recognises an escape, and HexByte, which builds its byte. The
 * order of charset conversion and unescaping differs: URLDecodeCommon unescapes first, URLDoDecode
 * converts first.
 */
#include "text/url_coding.h"

#include <array>
#include <cstring>

#include "text/charset.h"

// EncodeBytes walks these sets to their NUL. '%' is in none of them because a flag decides about
// it, and the header's extern declarations give the const arrays external linkage.
const char QueryUnsafeChars[] = "\"'<>#";
const char PathUnsafeChars[] = "\"<>^`{}|/\\?#+";
const char AuthUnsafeChars[] = "\"':;<=>@[]^`{}|/\\?#";
const char FormUnsafeChars[] = "\"':;<=>@[]^`{}|/\\?#&!$(),~";

namespace {

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

// The high four bits pick the first digit: 0x2F with kUpper gives "%2F".
void Escape(std::string& out, unsigned char b, const char* digits) {
    const char e[3] = {'%', digits[b >> 4], digits[b & 15]};
    out.append(e, 3);
}


// Hex digit values, -1 for other bytes.
struct HexValues {
    signed char value[256];
    HexValues() {
        for (int b = 0; b < 256; ++b) value[b] = -1;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) value['a' + i] = value['A' + i] = static_cast<signed char>(10 + i);
    }
};
// Indexed by unsigned char, since a plain char of 0x80 or above could be a negative index.
const HexValues kHex;

// Whether s[i] is '%' with two hex digits after it, all inside the n bytes.
bool EscapeAt(const char* s, std::size_t n, std::size_t i) {
    return s[i] == '%' && i + 2 < n && kHex.value[static_cast<unsigned char>(s[i + 1])] >= 0 &&
           kHex.value[static_cast<unsigned char>(s[i + 2])] >= 0;
}

// Both characters must have passed EscapeAt, as a value of -1 would spoil the byte. '4' and '1'
// give 4 << 4 | 1 = 0x41, 'A'.
char HexByte(char hi, char lo) {
    return static_cast<char>(kHex.value[static_cast<unsigned char>(hi)] << 4 | kHex.value[static_cast<unsigned char>(lo)]);
}

std::string EncodeBytes(const std::string& bytes, const char* unsafe, const char* extra, int flags) {
    std::array<bool, 256> escape{};
    // Blank is 32 and so starts out marked; it becomes "%20" unless kUrlPlusForSpace is set.
    for (int b = 0; b < 256; ++b) escape[static_cast<std::size_t>(b)] = b < 33 || b > 126;
    for (const char* set : {unsafe, extra})
        if (set)
            for (const char* p = set; *p; ++p) escape[static_cast<unsigned char>(*p)] = true;
    if (flags & kUrlEscapePercent) escape['%'] = true;
    const bool plus = (flags & kUrlPlusForSpace) != 0;
    // With blanks written as '+', a literal '+' must become "%2B" or decoding would turn it into a
    // blank.
    if (plus) escape['+'] = true;
    const bool keepEscapes = (flags & kUrlEscapePercent) == 0;

    const char* s = bytes.data();
    const std::size_t n = bytes.size();
    // Sized for the worst case because the loop writes through a raw pointer without checking
    // room; the unused tail is cut at the end.
    std::string out(n * 3, '\0');  // every byte escaped at most
    char* o = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Blank and '%' are held back even when unmarked, as the branches below decide about them.
        if (!escape[b] && b != ' ' && b != '%') {
            *o++ = static_cast<char>(b);
        } else if (keepEscapes && b == '%' && EscapeAt(s, n, i)) {
            // The whole escape is copied and skipped, so "%41" stays "%41", even when extra lists
            // '%'. With kUrlEscapePercent it becomes "%2541".
            std::memcpy(o, s + i, 3);
            o += 3;
            i += 2;
        } else if (plus && b == ' ') {
            *o++ = '+';
        } else if (escape[b]) {
            o[0] = '%';
            o[1] = kUpper[b >> 4];
            o[2] = kUpper[b & 15];
            o += 3;
        } else {
            *o++ = static_cast<char>(b);
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

bool Kept(unsigned char b) {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
    // strchr also matches the terminating NUL of its list, so byte 0 has to be ruled out first.
    return b != 0 && std::strchr("!$'()*-.@_", b) != nullptr;
}

// '%' is not among the kept characters, so an escape already present is escaped again. "a b&"
// becomes "a+b%26".
std::string DoEncode(const char* s, std::size_t n, const char* digits) {
    std::string out;
    out.reserve(n + n / 2);
    for (std::size_t i = 0; i < n && s[i] != '\0'; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (Kept(b))
            out += static_cast<char>(b);
        else if (b == ' ')
            out += '+';
        else
            Escape(out, b, digits);
    }
    return out;
}

}  // namespace

std::string UrlEncodeCommon(const char* s, int n, const char* unsafe, const char* extra, int flags, bool toUtf8) {
    if (!s || n < 0) return {};
    const std::size_t length = n == 0 ? std::strlen(s) : static_cast<std::size_t>(n);
    if (length == 0) return {};
    // Conversion comes before escaping so that the escapes spell UTF-8 bytes.
    const std::string bytes = toUtf8 ? MultiToUTF8(s, static_cast<int>(length)) : std::string(s, length);
    if (bytes.empty()) return {};
    return EncodeBytes(bytes, unsafe, extra, flags);
}

std::string UrlEncodeAuth(const char* s, int n, const char* extra) {
    return UrlEncodeCommon(s, n, AuthUnsafeChars, extra, 0, true);
}

std::string UrlEncodeQuery(const char* s, int n, const char* extra) {
    return UrlEncodeCommon(s, n, QueryUnsafeChars, extra, 0, true);
}

std::string UrlEncodeForm(const char* s, int n, const char* extra, bool toUtf8) {
    return UrlEncodeCommon(s, n, FormUnsafeChars, extra, kUrlPlusForSpace | kUrlEscapePercent, toUtf8);
}

// Appends '/' after each segment and takes the last one off again when the path had none. "a/b"
// grows to "/a/b/" and ends as "/a/b"; "/a//b" keeps its empty segment.
std::string UrlEncodePath(const char* path, const char* extra) {
    if (!path || !*path) return "/";
    const std::size_t n = std::strlen(path);
    std::string out = path[0] == '/' ? "" : "/";
    std::size_t start = 0;
    for (;;) {
        const char* slash = static_cast<const char*>(std::memchr(path + start, '/', n - start));
        const std::size_t end = slash ? static_cast<std::size_t>(slash - path) : n;
        const std::size_t length = end - start;
        // A segment is encoded over exactly its bytes: an empty one adds
        // nothing (a count of 0 would mean the rest of the text).
        if (length > 0) out += UrlEncodeCommon(path + start, static_cast<int>(length), PathUnsafeChars, extra, 0, true);
        // An empty last piece, as after the final '/' of "a/", adds no second slash.
        if (slash || length > 0) out += '/';
        if (!slash) break;
        start = end + 1;
    }
    if (out == "/") return out;
    if (path[n - 1] != '/') out.pop_back();
    return out;
}

std::string URLDoEncode(const char* s, int n) {
    if (!s || n < 0) return {};
    const std::string bytes = MultiToUTF8(s, n);
    // The converted string's own size is passed on, since n may be 0 and conversion may change the
    // length.
    return DoEncode(bytes.data(), bytes.size(), kUpper);
}

std::string HTTPEncode(std::string s) { return DoEncode(s.data(), s.size(), kLower); }

std::string URLDecodeCommon(const char* s, int n, int flags, bool toMulti) {
    if (!s || n < 1) return {};
    const auto length = static_cast<std::size_t>(n);
    // Decoding never lengthens the text, so n bytes are enough for the raw pointer.
    std::string out(length, '\0');
    char* o = out.data();
    const bool plus = (flags & kUrlPlusForSpace) != 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = s[i];
        if (c == '%' && EscapeAt(s, length, i)) {
            *o++ = HexByte(s[i + 1], s[i + 2]);
            // Decoded bytes are not looked at again: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            *o++ = plus && c == '+' ? ' ' : c;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    if (!toMulti || out.empty()) return out;
    // Done last because one character may be spread over several escapes, whose bytes make sense
    // only once joined.
    return UTF8ToMulti(out.data(), static_cast<int>(out.size()));
}

std::string URLDecode(const char* s, int n) { return URLDecodeCommon(s, n, 0, true); }

std::string URLFormDecode(const char* s, int n, bool toMulti) {
    return URLDecodeCommon(s, n, kUrlPlusForSpace, toMulti);
}

std::string URLDoDecode(const char* s, int n) {
    if (!s || n < 0) return {};
    const std::string text = UTF8ToMulti(s, n);
    // Measured to the first NUL, so anything the conversion leaves after one is ignored.
    const std::size_t length = std::strlen(text.c_str());
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 1 < length && text[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (EscapeAt(text.data(), length, i)) {
            // This byte is stored as it is; the charset conversion has already taken place and
            // does not touch it.
            out += HexByte(text[i + 1], text[i + 2]);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}
