#include "client/convert/stream_to_python_text.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/vrqv2g.h"

namespace stm {

namespace {

// A str of ASCII bytes, copied without a decoder.
PyObject* AsciiStr(const char* p, std::size_t n) {
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (s && n) std::memcpy(PyUnicode_1BYTE_DATA(s), p, n);
    return s;
}

// The characters of GBK's two-byte codes, one row of trail bytes per lead
// byte, filled from the runtime's own conversion the first time a text needs
// that row and kept for the process. 0 marks a code the table does not
// answer (unassigned, or converting to anything but one BMP character):
// texts holding one take the full conversion.
constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr unsigned kTrailCount = kTrailLast - kTrailFirst + 1;

std::atomic<const char16_t*> g_gbkRows[kLeadLast - kLeadFirst + 1];

// One character of UTF-8, or 0 unless utf8 holds exactly one BMP character.
char16_t SingleBmpChar(const std::string& utf8) {
    const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
    if (utf8.size() == 2 && (u[0] & 0xE0) == 0xC0) return static_cast<char16_t>(((u[0] & 0x1F) << 6) | (u[1] & 0x3F));
    if (utf8.size() == 3 && (u[0] & 0xF0) == 0xE0)
        return static_cast<char16_t>(((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F));
    return 0;
}

// The row of a lead byte, built on first use. Threads that race build it
// each; the first to publish wins and the others drop their copy.
const char16_t* GbkRow(unsigned lead, CharsetTranscoder& cv) {
    std::atomic<const char16_t*>& slot = g_gbkRows[lead - kLeadFirst];
    if (const char16_t* row = slot.load(std::memory_order_acquire)) return row;
    auto* fresh = new char16_t[kTrailCount]();
    for (unsigned t = kTrailFirst; t <= kTrailLast; ++t) {
        if (t == 0x7F) continue;
        const char code[2] = {static_cast<char>(lead), static_cast<char>(t)};
        fresh[t - kTrailFirst] = SingleBmpChar(cv.MultiToUTF8(std::string_view(code, 2)));
    }
    const char16_t* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
    delete[] fresh;
    return expected;
}

// GBK text through the table: 1 with *out set, 0 when the text needs the
// full conversion, -1 with a Python error set.
int GbkThroughTable(const unsigned char* p, std::size_t n, CharsetTranscoder& cv, PyObject** out) {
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
        const char16_t c = GbkRow(b, cv)[t - kTrailFirst];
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
            c = g_gbkRows[b - kLeadFirst].load(std::memory_order_acquire)[p[i + 1] - kTrailFirst];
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

PyObject* PyTextMaker::FromUTF8(const char* p, std::size_t n) {
    if (IsAsciiText(p, n)) return AsciiStr(p, n);
    return PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(n), nullptr);
}

PyObject* PyTextMaker::FromGBK(const char* p, std::size_t n) {
    if (IsAsciiText(p, n)) return AsciiStr(p, n);
    PyObject* s = nullptr;
    const int fast = GbkThroughTable(reinterpret_cast<const unsigned char*>(p), n, gbk_, &s);
    if (fast != 0) return s;
    const std::string utf8 = gbk_.MultiToUTF8(std::string_view(p, n));
    return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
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
