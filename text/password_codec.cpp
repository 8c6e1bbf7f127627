/*
 * Scrambles text with a running XOR and writes it as hexadecimal, and reverses both steps. The
 * functions are layered: the hex forms wrap the byte scramble, the Ex forms add or test the
 * marker, and the exported C functions run one of these through ToHeap. Nothing is kept between
 * calls.
 */
#include "text/password_codec.h"

#include <cstddef>
#include <cstring>

#include "runtime/alloc.h"

namespace {

constexpr char kEncodedMark[] = "_ENCODE_";
// Leaves out the terminating NUL, so that the comparison and the cut cover just the marker's
// characters.
constexpr std::size_t kEncodedMarkLen = sizeof(kEncodedMark) - 1;
constexpr char kPasswordHex[] = "0123456789ABCDEF";

// The value of one hexadecimal digit, or -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hexadecimal digits from p; stops at the first character that is not
// one, keeping what was read before it.
unsigned char HexPair(const char* p) {
    unsigned value = 0;
    for (int i = 0; i < 2; ++i) {
        const int d = HexDigit(p[i]);
        if (d < 0) break;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return static_cast<unsigned char>(value);
}

char* CodecHeapCopy(const std::string& s) {
    return VRQ_Strdup(s.c_str());
}

// Catches every exception, because the callers are C functions and a failed string allocation must
// reach them as null.
template <typename Fn>
char* ToHeap(const char* s, Fn fn) {
    try {
        return CodecHeapCopy(fn(std::string(s ? s : "")));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// Runs upward so that r[i - 1] is already scrambled. Bytes 01 02 04 become 01 03 07, and the first
// is then XOR-ed with 07, giving 06 03 07.
std::string EncodePassword(const std::string& s) {
    std::string r = s;
    const std::size_t n = r.size();
    // A single byte XOR-ed with itself would become 0 and be lost.
    if (n < 2) return r;
    for (std::size_t i = 1; i < n; ++i) r[i] = static_cast<char>(r[i] ^ r[i - 1]);
    r[0] = static_cast<char>(r[0] ^ r[n - 1]);
    return r;
}

std::string DecodePassword(const std::string& s) {
    std::string r = s;
    const std::size_t n = r.size();
    if (n < 2) return r;
    // The first byte must come back before the loop needs it at i = 1, and while the last byte is
    // still scrambled. The loop runs downward so that r[i - 1] is still scrambled too.
    r[0] = static_cast<char>(r[0] ^ r[n - 1]);
    for (std::size_t i = n - 1; i >= 1; --i) r[i] = static_cast<char>(r[i] ^ r[i - 1]);
    return r;
}

std::string EncodePasswordHex(const std::string& s) {
    const std::string scrambled = EncodePassword(s);
    std::string hex;
    hex.reserve(scrambled.size() * 2);
    for (const char c : scrambled) {
        // Without the unsigned type a byte of 0x80 or above could give a negative index.
        const auto b = static_cast<unsigned char>(c);
        hex += kPasswordHex[b >> 4];
        hex += kPasswordHex[b & 0x0F];
    }
    return hex;
}

std::string DecodePasswordHex(const std::string& hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(HexPair(hex.data() + i));
    return DecodePassword(bytes);
}

std::string EncodePasswordHexEx(const std::string& s) {
    return kEncodedMark + EncodePasswordHex(s);
}

std::string DecodePasswordHexEx2(const std::string& s, bool* wasEncoded) {
    const bool marked = s.size() >= kEncodedMarkLen && s.compare(0, kEncodedMarkLen, kEncodedMark) == 0;
    if (wasEncoded) *wasEncoded = marked;
    return marked ? DecodePasswordHex(s.substr(kEncodedMarkLen)) : s;
}

std::string DecodePasswordHexEx(const std::string& s) {
    return DecodePasswordHexEx2(s, nullptr);
}

char* VRQ_EPH(const char* s) {
    return ToHeap(s, EncodePasswordHex);
}

char* VRQ_DPH(const char* s) {
    return ToHeap(s, DecodePasswordHex);
}

char* VRQ_EPHE(const char* s) {
    return ToHeap(s, EncodePasswordHexEx);
}

char* VRQ_DPHE(const char* s) {
    return ToHeap(s, [](const std::string& t) { return DecodePasswordHexEx(t); });
}
