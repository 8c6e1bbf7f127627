/*
 * Converts text between UTF-8 and GBK by two routes. The string functions reach GBK through the
 * thread's CharsetTranscoder, after characters of the user-defined areas are picked out to be
 * written as pairs. They come back through a per-thread reader that yields UTF-16, which is then
 * turned into UTF-8. The buffer functions u2g and g2u instead open an iconv converter for each
 * call and pass it to code_convert, which reports only success or failure.
 */
#include "client/convert/py_text.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <pybind11/pybind11.h>

#include "client/convert/stream_to_python_text.h"
#include "runtime/gbk_user_areas.h"
#include "runtime/libc_calls.h"
#include "runtime/vrqv2g.h"
#include "text/charset.h"
#include "text/code_page_936.h"

namespace util {

namespace {

// The character of the areas whose three bytes of UTF-8 start at `at`.
char16_t UserAreaCharAt(std::string_view utf8, std::size_t at) {
    const auto b1 = static_cast<unsigned char>(utf8[at + 1]);
    const auto b2 = static_cast<unsigned char>(utf8[at + 2]);
    // The lead byte is taken to be 0xEE and supplies 0xE000. For 0xEE 0x9D 0xA5, 0x1D << 6 is
    // 0x740 and the last byte gives 0x25, so the result is U+E765.
    return static_cast<char16_t>(0xE000 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
}

// The first character of the user-defined areas in utf8 from byte i on, or
// the size: U+E000..U+E765 are 0xEE 0x80 0x80 .. 0xEE 0x9D 0xA5, and 0xEE
// only ever starts a character.
std::size_t NextUserAreaChar(std::string_view utf8, std::size_t i) {
    const std::size_t n = utf8.size();
    while (i < n) {
        const void* lead = std::memchr(utf8.data() + i, 0xEE, n - i);
        if (lead == nullptr) return n;
        i = static_cast<std::size_t>(static_cast<const char*>(lead) - utf8.data());
        if (i + 2 < n) {
            const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
            const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
            // 0xEE also leads U+E766 to U+EFFF, so the decoded character must be tested too; on a
            // mismatch the search resumes one byte on.
            if (b1 >= 0x80 && b1 <= 0xBF && b2 >= 0x80 && b2 <= 0xBF && gbk_user_areas::IsChar(UserAreaCharAt(utf8, i)))
                return i;
        }
        ++i;
    }
    return n;
}

// One converter opened for a single call, closed on every way out.
class ScopedIconv {
public:
    ScopedIconv(const char* to, const char* from) : cd_(OpenConverter(to, from)) {}
    ~ScopedIconv() {
        // A failed open leaves (iconv_t)-1 in cd_, which must not be closed.
        if (ok()) CloseConverter(cd_);
    }
    ScopedIconv(const ScopedIconv&) = delete;
    ScopedIconv& operator=(const ScopedIconv&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

CharsetTranscoder& ThreadTranscoder() {
    thread_local CharsetTranscoder transcoder;
    return transcoder;
}

std::string PyUnicodeToGBKString(PyObject* str) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
    // The UTF-8 bytes belong to the str object, so the view made of them holds only while str
    // lives.
    if (utf8 == nullptr) throw pybind11::error_already_set();
    return GbkOfUtf8(std::string_view(utf8, static_cast<std::size_t>(size)));
}

std::string UTF8ToGBK(const std::string& utf8) { return GbkOfUtf8(utf8); }

std::string GbkOfUtf8(std::string_view utf8) {
    CharsetTranscoder& cv = ThreadTranscoder();
    const std::size_t first = NextUserAreaChar(utf8, 0);
    // Text without such characters, the empty string included, needs one conversion and no
    // splitting.
    if (first == utf8.size()) return cv.UTF8ToMulti(utf8);
    // The runs between the characters of the user-defined areas go through
    // the converter, which writes them as "?"; each of them is its pair.
    std::string out;
    const auto next = [&](std::size_t i) { return NextUserAreaChar(utf8, i); };
    const auto convert = [&](const char* run, std::size_t bytes, std::string& piece) {
        piece = cv.UTF8ToMulti(std::string_view(run, bytes));
        return true;
    };
    const auto put = [&](std::size_t at, std::string& to) {
        gbk_user_areas::AppendPair(UserAreaCharAt(utf8, at), to);
        // The index just past the character's three bytes: one at 5 gives 8.
        return at + 3;
    };
    gbk_user_areas::ConvertAround(utf8.data(), utf8.size(), first, next, convert, put, out);
    return out;
}

std::string to_utf8(const std::string& gbk) { return sv_to_utf8(gbk); }

std::string sv_to_utf8(std::string_view gbk) {
    if (stm::IsAsciiText(gbk.data(), gbk.size())) return std::string(gbk);
    // The length is narrowed to int below, so larger input is refused first.
    if (gbk.size() > static_cast<std::size_t>(INT32_MAX)) throw std::bad_alloc();
    thread_local code_page_936::Reader reader;
    const std::u16string units = reader.Read(gbk.data(), gbk.size());
    return units.empty() ? std::string() : vrqv2g::U16ToUTF8FromPtr(units.data(), static_cast<int>(units.size()));
}

int code_convert(iconv_t cd, char* in, std::size_t in_len, char* out, std::size_t out_len) {
    if (cd == nullptr || cd == reinterpret_cast<iconv_t>(-1)) return -1;
    if (out == nullptr || (in == nullptr && in_len != 0)) return -1;
    std::memset(out, 0, out_len);
    char* src = in;
    std::size_t left = in_len;
    char* dst = out;
    std::size_t room = out_len;
    // A non-negative result counts inexact conversions and is still success. Invalid or cut-off
    // input and a full buffer give -1, and what was written before that stays in out.
    return iconv(cd, &src, &left, &dst, &room) == static_cast<std::size_t>(-1) ? -1 : 0;
}

int u2g(char* in, int in_len, char* out, int out_len) {
    // Checked before the casts, which would turn -1 into a huge size.
    if (in_len < 0 || out_len < 0) return -1;
    ScopedIconv cv("gbk", "utf-8");
    if (!cv.ok()) return -1;
    return code_convert(cv.get(), in, static_cast<std::size_t>(in_len), out, static_cast<std::size_t>(out_len));
}

int g2u(char* in, std::size_t in_len, char* out, std::size_t out_len) {
    ScopedIconv cv("utf-8", "gbk");
    if (!cv.ok()) return -1;
    return code_convert(cv.get(), in, in_len, out, out_len);
}

}  // namespace util
