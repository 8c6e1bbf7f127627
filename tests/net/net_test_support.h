// Packet builders, zlib helpers and a loopback peer for the transport tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "net/body_codec.h"
#include "net/packet.h"

namespace nettest {

using Bytes = std::string;

// Each pair of digits makes one byte, high digit first: "2b" gives 2 and 11, so 2 << 4 | 11 =
// 0x2B. Or-ing in 0x20 folds upper case to lower. Digits are not checked, and an odd last digit is
// dropped.
inline Bytes from_hex(const char* hex) {
    Bytes out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        out.push_back(static_cast<char>(nib(hex[i]) << 4 | nib(hex[i + 1])));
    }
    return out;
}

// Stores the low byte first whatever the host's byte order: 513 becomes 01 02 00 00. The four
// bytes must already exist, since b is not grown.
inline void put_u32(Bytes& b, std::size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

inline u32 get_u32(const Bytes& b, std::size_t at) {
    u32 v = 0;
    // Without the cast, a byte of 0x80 or more could be sign-extended and overwrite the higher
    // bits of v.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The 84-byte header with the given fields (everything else zero).
inline Bytes header(std::int32_t vid, std::int32_t mode, std::int32_t length, const char* magic = "dBuG") {
    Bytes h(84, '\0');
    std::memcpy(h.data(), magic, 4);
    put_u32(h, 8, static_cast<u32>(vid));
    put_u32(h, 12, static_cast<u32>(mode));
    // A negative length goes in as its two's complement, so -1 becomes FF FF FF FF; tests use this
    // to build headers that must be refused.
    put_u32(h, 16, static_cast<u32>(length));
    return h;
}

inline Bytes data_header(u32 type, std::uint16_t version = 4, std::uint8_t flags = 0) {
    Bytes d(8, '\0');
    put_u32(d, 0, type);
    // The version takes two bytes, low byte first; the byte after flags stays zero.
    d[4] = static_cast<char>(version & 0xFF);
    d[5] = static_cast<char>(version >> 8);
    d[6] = static_cast<char>(flags);
    return d;
}

inline Bytes zlib_compress(const Bytes& plain, int level = Z_DEFAULT_COMPRESSION) {
    // compressBound gives the worst-case size; compress2 then sets n to the size really used, and
    // the buffer is cut to it.
    uLongf n = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(n, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
                        static_cast<uLong>(plain.size()), level),
              Z_OK);
    out.resize(n);
    return out;
}

// A zlib stream that needs a preset dictionary.
inline Bytes zlib_with_dictionary(const Bytes& plain, const Bytes& dictionary) {
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, Z_DEFAULT_COMPRESSION), Z_OK);
    // Has to come after deflateInit and before the first deflate. The stream then names its
    // dictionary by checksum, and inflate stops with Z_NEED_DICT until it is given one.
    deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                         static_cast<uInt>(dictionary.size()));
    Bytes out(deflateBound(&zs, static_cast<uLong>(plain.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // The buffer holds deflateBound bytes, so a single call with Z_FINISH can complete the stream.
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The prefixed form of mode 8, with the plain length it announces.
inline Bytes prefixed(const Bytes& plain, u32 announced) {
    // The 16-byte prefix holds the announced length at offset 0, the compressed size at offset 4
    // and zeros after that. announced is a separate argument so that it can differ from the real
    // plain length.
    const Bytes z = zlib_compress(plain);
    Bytes p(16, '\0');
    put_u32(p, 0, announced);
    put_u32(p, 4, static_cast<u32>(z.size()));
    return p + z;
}

// A whole packet: header with `mode` and the length of `region`, then region.
inline Bytes packet_with_region(std::int32_t vid, std::int32_t mode, const Bytes& region) {
    return header(vid, mode, static_cast<std::int32_t>(region.size())) + region;
}

// A packet of `type` whose region is encoded in mode 0, 5 or 8.
inline Bytes packet(u32 type, const Bytes& body, std::int32_t vid = 1, std::int32_t mode = 0) {
    // The data header is part of the region and is compressed along with the body. For a mode
    // other than 5 or 8 the region stays plain, although the header still names that mode.
    const Bytes plain = data_header(type) + body;
    Bytes region = plain;
    if (mode == kModeZlib) region = zlib_compress(plain);
    if (mode == kModePrefixed) region = prefixed(plain, static_cast<u32>(plain.size()));
    return packet_with_region(vid, mode, region);
}

inline Bytes heartbeat_bytes() { return header(0, 0, 0); }

}  // namespace nettest
