#include "client/convert/stream_to_python_text.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "client/convert/py_text.h"
#include "runtime/vrqv2g.h"
#include "text/multibyte.h"

namespace stm {

namespace {

// A str of ASCII bytes, copied without a decoder.
PyObject* AsciiStr(const char* p, std::size_t n) {
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (s && n) std::memcpy(PyUnicode_1BYTE_DATA(s), p, n);
    return s;
}

// GBK text through the characters of single pairs: 1 with *out set, 0 when
// the text needs the whole reading, -1 with a Python error set.
int GbkThroughPairs(const unsigned char* p, std::size_t n, PyObject** out) {
    using code_page_936::kLeadFirst;
    using code_page_936::kLeadLast;
    using code_page_936::kTrailFirst;
    using code_page_936::kTrailLast;
    std::size_t chars = 0;
    unsigned maxChar = 0;
    for (std::size_t i = 0; i < n;) {
        const unsigned b = p[i];
        if (b < 0x80) {
            ++chars;
            ++i;
            continue;
        }
        if (b < kLeadFirst || b > kLeadLast || i + 1 >= n) return 0;
        const unsigned t = p[i + 1];
        if (t < kTrailFirst || t > kTrailLast) return 0;
        const char16_t c = code_page_936::PairRow(b)[t - kTrailFirst];
        if (c == 0) return 0;
        if (c > maxChar) maxChar = c;
        ++chars;
        i += 2;
    }
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(chars), maxChar < 0x80 ? 0x7F : maxChar);
    if (!s) return -1;
    const int kind = PyUnicode_KIND(s);
    void* data = PyUnicode_DATA(s);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++k) {
        const unsigned b = p[i];
        Py_UCS4 c;
        if (b < 0x80) {
            c = b;
            ++i;
        } else {
            c = code_page_936::PairRow(b)[p[i + 1] - kTrailFirst];
            i += 2;
        }
        PyUnicode_WRITE(kind, data, static_cast<Py_ssize_t>(k), c);
    }
    *out = s;
    return 1;
}

}  // namespace

bool IsAsciiText(const char* p, std::size_t n) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t i = 0;
    std::uint64_t acc = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        acc |= w;
    }
    for (; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
    return (acc & kHigh) == 0;
}

PyObject* PyTextMaker::FromGBK(const char* p, std::size_t n) {
    if (IsAsciiText(p, n)) return AsciiStr(p, n);
    PyObject* s = nullptr;
    const int fast = GbkThroughPairs(reinterpret_cast<const unsigned char*>(p), n, &s);
    if (fast != 0) return s;
    if (n > static_cast<std::size_t>(INT32_MAX)) return PyErr_NoMemory();
    const std::u16string units = gbk_.Read(p, n);
    // GBK reads as characters of the basic plane alone.
    return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, units.data(), static_cast<Py_ssize_t>(units.size()));
}

int PyTextMaker::FromGraphName(const char* field, std::size_t size, PyObject** out) {
    const void* nul = std::memchr(field, 0, size);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
    // The runtime cuts a longer name to its field (to all of it, or to one
    // byte less and a NUL), where a character may be cut in two: such a name
    // reads without it.
    const bool fills = n + 1 >= size;
    Py_ssize_t consumed = 0;
    *out = PyUnicode_DecodeUTF8Stateful(field, static_cast<Py_ssize_t>(n), nullptr, fills ? &consumed : nullptr);
    if (*out) return 1;
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return -1;
    PyErr_Clear();
    const std::size_t whole = fills ? gbk::WithoutCutTail(field, n) : n;
    if (!code_page_936::ReadsEveryByte(field, whole)) return 0;
    *out = FromGBK(field, whole);
    return *out ? 1 : -1;
}

PyObject* PyTextMaker::FromUTF16Bytes(const unsigned char* p, std::size_t units, bool untilNul) {
    // Copied into aligned units first: the stream's bytes may sit anywhere.
    units_.resize(units);
    if (units) std::memcpy(units_.data(), p, 2 * units);
    std::size_t n = units;
    if (untilNul) {
        n = 0;
        while (n < units && units_[n] != 0) ++n;
    }
    return FromUnits(units_.data(), n);
}

PyObject* PyTextMaker::FromUTF16(const char16_t* p, std::size_t units) {
    std::size_t n = 0;
    if (p) {
        while (n < units && p[n] != 0) ++n;
    }
    return FromUnits(p, n);
}

PyObject* PyTextMaker::FromUnits(const char16_t* p, std::size_t n) {
    if (n == 0) return PyUnicode_New(0, 0);
    bool ascii = true;
    for (std::size_t i = 0; i < n && ascii; ++i) ascii = p[i] < 0x80;
    if (ascii) {
        PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
        if (!s) return nullptr;
        Py_UCS1* out = PyUnicode_1BYTE_DATA(s);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Py_UCS1>(p[i]);
        return s;
    }
    // Through wide text, as the runtime converts UTF-16 for the Python side.
    if (n > static_cast<std::size_t>(INT32_MAX)) return PyErr_NoMemory();
    const std::wstring wide = vrqv2g::u16toWString(p, static_cast<int>(n));
    if (wide.empty()) return PyUnicode_New(0, 0);
    if (!wideToUtf8_.IsOpen()) wideToUtf8_.Open(vrqv2g::kWideToUtf8);
    const std::string utf8 = vrqv2g::UnicodeToUTF8Linux(wideToUtf8_, wide.data(), wide.size());
    return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
}

}  // namespace stm
