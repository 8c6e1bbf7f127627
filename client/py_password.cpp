#include "client/py_password.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include <zlib.h>

#include "client/convert/py_text.h"
#include "text/crc32.h"
#include "text/password_codec.h"

namespace util {

namespace {

constexpr std::string_view kEncodedMark = "_ENCODE_";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string UnhexStrict(std::string_view hex) {
    if (hex.size() % 2 != 0) throw std::runtime_error("encoded password: odd number of hexadecimal digits");
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]);
        const int lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) throw std::runtime_error("encoded password: not hexadecimal text");
        bytes += static_cast<char>(hi << 4 | lo);
    }
    return bytes;
}

}  // namespace

std::string DecodePasswordHexEx(const std::string& text) {
    if (text.size() <= kEncodedMark.size() || text.compare(0, kEncodedMark.size(), kEncodedMark) != 0) return text;
    return DecodePassword(UnhexStrict(std::string_view(text).substr(kEncodedMark.size())));
}

std::string DecodePassword(const std::string& scrambled) {
    return ::DecodePassword(scrambled);
}

std::uint32_t crc(const std::string& name, const pybind11::bytes& data) {
    char* buffer = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &buffer, &length) != 0) {
        PyErr_Clear();
        throw std::runtime_error("Unable to extract bytes contents!");
    }
    const std::string gbkName = UTF8ToGBK(name);
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    // The name's part is the runtime's own; the data continues the same
    // CRC (one polynomial, reflected, inverted at both ends) through zlib,
    // whose core runs many times faster than a byte table, and takes
    // buffers of any length.
    return static_cast<std::uint32_t>(
        crc32_z(FunCrc32(gbkName.c_str(), nullptr, 0), bytes, static_cast<z_size_t>(length)));
}

}  // namespace util
