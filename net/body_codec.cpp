#include "net/body_codec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <version>
#include <zlib.h>

#include "net/body_cipher.h"
#include "net/malloc_block.h"
#include "net/net_log.h"
#include "net/packet_limits.h"
#include "runtime/alloc.h"
#include "runtime/zlib_codec.h"

namespace {

constexpr u64 kIntMax = static_cast<u64>(std::numeric_limits<int>::max());
// Deflate never expands data by more than this factor when inflated, so a
// first block of this many bytes per input byte is never too small.
constexpr u64 kInflateRatio = 1032;

std::atomic<const CipherBackend*> g_cipher{&kBodyCipherBackend};

bool is_enciphered(int mode) {
    return mode == kModeRijndael || mode == kModeRsa || mode == kModeAes || mode == kModeOpenSslRsa;
}

void put_u32(unsigned char* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

u32 get_u32(const unsigned char* p) {
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

// Room for the one-call compression of n bytes: the traditional estimate,
// raised to zlib's own bound where that is larger.
u64 compress_room(u64 n) { return std::max<u64>(n + n / 1000 + 12, compressBound(static_cast<uLong>(n))); }

// One zlib stream of `length` bytes into `dst` (capacity `room`); the
// compressed size, or 0 on failure.
u64 compress_into(unsigned char* dst, u64 room, const void* src, u64 length) {
    uLongf destLen = static_cast<uLongf>(room);
    const int rc = compress(dst, &destLen, static_cast<const Bytef*>(src), static_cast<uLong>(length));
    return rc == Z_OK ? destLen : 0;
}

RegionStatus inflate_whole(const void* src, u64 n, u64 first, u64 cap, void*& out, u64& outLength) {
    if (n == 0 || n > kIntMax) return RegionStatus::Damaged;
    cap = std::min(cap, kIntMax);
    // 0 lets the inflater start from the input size rounded up.
    const auto firstBlock = static_cast<std::int32_t>(std::min(first, cap));
    void* block = nullptr;
    u32 size = 0;
    if (!VRQ_zlibdMax(src, static_cast<std::int32_t>(n), block, size, firstBlock, cap))
        return RegionStatus::Damaged;
    if (size == 0) {
        VRQ_Free(block);
        return RegionStatus::Damaged;
    }
    out = block;
    outLength = size;
    return RegionStatus::Converted;
}

// The prefixed form: plain length, compressed length, eight zero bytes, then
// one zlib stream running to the end of the region.
RegionStatus inflate_prefixed(const unsigned char* p, u64 n, u64 maxOutput, void*& out, u64& outLength) {
    if (n <= kPrefixSize) return RegionStatus::Damaged;
    const u64 plain = get_u32(p);
    if (plain == 0 || plain > maxOutput) return RegionStatus::Damaged;
    const u64 cap = std::min(plain + plain / 1000 + 12, maxOutput);
    const u64 zlen = n - kPrefixSize;
    const u64 first = std::min(cap, zlen * kInflateRatio + 64);
    return inflate_whole(p + kPrefixSize, zlen, first, cap, out, outLength);
}

// Lets `op` write the bytes of `s` from its current size up to `n` without
// filling them first; op(p, n) returns the size to keep. `n` never exceeds
// the capacity here, so the string is not reallocated.
template <class Op>
void write_tail(std::string& s, std::size_t n, Op op) {
#if defined(__cpp_lib_string_resize_and_overwrite)
    s.resize_and_overwrite(n, op);
#elif defined(__GLIBCXX__)
    s.__resize_and_overwrite(n, op);
#else
    s.resize(n);
    s.resize(op(s.data(), n));
#endif
}

// A string of exactly `room` bytes' capacity holding what `s` held.
void regrow(std::string& s, u64 room) {
    std::string bigger;
    bigger.reserve(static_cast<std::size_t>(room));
    write_tail(bigger, s.size(), [&s](char* p, std::size_t n) {
        if (n) std::memcpy(p, s.data(), n);
        return n;
    });
    s.swap(bigger);
}

// Room for the rest after `room` is full: doubling, but stepping onto half
// the limit and then onto the limit, so that a growth (the old block and
// its copy) never holds more than the limit.
u64 next_room(u64 room, u64 limit) {
    const u64 half = limit / 2;
    return room < half ? std::min(room * 2, half) : limit;
}

// Smallest first room of the rest, unless the limit is smaller.
constexpr u64 kFirstRoom = 4096;

// One zlib stream inflated into a SplitOutput.
class SplitInflater {
public:
    ~SplitInflater() {
        if (started_) inflateEnd(&zs_);
    }

    // `limit`: most output bytes in all; `firstRoom`: the expected size of
    // the rest.
    RegionStatus run(const void* src, u64 n, u64 limit, u64 firstRoom, const SplitOutput& out) {
        std::string& s = *out.rest;
        std::string().swap(s);
        if (n == 0 || n > kIntMax || limit < out.head_size || limit > kIntMax) return RegionStatus::Damaged;
        zs_.next_in = static_cast<Bytef*>(const_cast<void*>(src));
        zs_.avail_in = static_cast<uInt>(n);
        const int init = inflateInit(&zs_);
        if (init == Z_MEM_ERROR) throw std::bad_alloc();
        if (init != Z_OK) return RegionStatus::Damaged;
        started_ = true;

        zs_.next_out = static_cast<Bytef*>(out.head);
        zs_.avail_out = static_cast<uInt>(out.head_size);
        int rc = out.head_size ? pump() : Z_OK;
        if (rc == Z_STREAM_END) return zs_.avail_out == 0 ? finish() : RegionStatus::Damaged;
        if (rc != Z_OK) return RegionStatus::Damaged;

        const u64 restLimit = limit - out.head_size;
        u64 room = std::min(std::max(firstRoom, kFirstRoom), restLimit);
        s.reserve(static_cast<std::size_t>(room));
        for (;;) {
            if (s.size() == room) {
                if (room >= restLimit) return at_limit() ? finish() : RegionStatus::Damaged;
                room = next_room(room, restLimit);
                regrow(s, room);
            }
            const std::size_t at = s.size();
            write_tail(s, static_cast<std::size_t>(room), [&](char* p, std::size_t cap) {
                zs_.next_out = reinterpret_cast<Bytef*>(p + at);
                zs_.avail_out = static_cast<uInt>(cap - at);
                rc = pump();
                return cap - zs_.avail_out;
            });
            if (rc == Z_STREAM_END) return finish();
            if (rc != Z_OK) return RegionStatus::Damaged;
        }
    }

private:
    // Inflates until the output is full (Z_OK) or the stream ends
    // (Z_STREAM_END); Z_BUF_ERROR when the input ends first, Z_DATA_ERROR
    // for a damaged stream or one that needs a dictionary.
    int pump() {
        for (;;) {
            const uLong in0 = zs_.total_in;
            const uLong out0 = zs_.total_out;
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) return rc;
            if (rc == Z_MEM_ERROR) throw std::bad_alloc();
            if (rc != Z_OK && rc != Z_BUF_ERROR) return Z_DATA_ERROR;
            if (zs_.avail_out == 0) return Z_OK;
            if (zs_.avail_in == 0 || (zs_.total_in == in0 && zs_.total_out == out0)) return Z_BUF_ERROR;
        }
    }

    // The output has reached the limit: true when nothing but the end of
    // the stream follows. One byte more means the limit is passed.
    bool at_limit() {
        unsigned char probe = 0;
        zs_.next_out = &probe;
        zs_.avail_out = 1;
        return pump() == Z_STREAM_END && zs_.avail_out == 1;
    }

    RegionStatus finish() {
        started_ = false;
        return inflateEnd(&zs_) == Z_OK ? RegionStatus::Converted : RegionStatus::Damaged;
    }

    z_stream zs_{};
    bool started_ = false;
};

// The prefixed form, split. The prefix's plain length bounds the output
// and, as far as the input could inflate, sizes the rest ahead.
RegionStatus inflate_prefixed_split(const unsigned char* p, u64 n, u64 maxOutput, const SplitOutput& out) {
    if (n <= kPrefixSize) return RegionStatus::Damaged;
    const u64 plain = get_u32(p);
    if (plain == 0 || plain > maxOutput) return RegionStatus::Damaged;
    const u64 limit = std::min(plain + plain / 1000 + 12, maxOutput);
    const u64 zlen = n - kPrefixSize;
    const u64 expect = std::min(plain, zlen * kInflateRatio + 64);
    const u64 rest = expect > out.head_size ? expect - out.head_size : 0;
    return SplitInflater().run(p + kPrefixSize, zlen, limit, rest, out);
}

// The prefixed form of `length` bytes, in a new block.
RegionStatus compress_prefixed(const void* region, u64 length, Block& out, u64& outLength) {
    if (length > std::numeric_limits<u32>::max()) return RegionStatus::NotConverted;
    const u64 room = compress_room(length);
    Block block(VRQ_Malloc(static_cast<std::int64_t>(kPrefixSize + room)));
    if (!block) return RegionStatus::NotConverted;
    auto* b = static_cast<unsigned char*>(block.get());
    const u64 c = compress_into(b + kPrefixSize, room, region, length);
    if (c == 0 || kPrefixSize + c > kIntMax) return RegionStatus::NotConverted;
    put_u32(b, static_cast<u32>(length));
    put_u32(b + 4, static_cast<u32>(c));
    std::memset(b + 8, 0, 8);
    out = std::move(block);
    outLength = kPrefixSize + c;
    return RegionStatus::Converted;
}

}  // namespace

const CipherBackend* SetCipherBackend(const CipherBackend* backend) { return g_cipher.exchange(backend); }

RegionStatus DecodeRegion(int mode, const void* key, const void* region, u64 length, u64 maxOutput,
                          void*& out, u64& outLength) {
    if (!region) return mode == kModeZlib || mode == kModePrefixed ? RegionStatus::Damaged
                                                                   : RegionStatus::NotConverted;
    try {
        if (mode == kModeZlib)
            return inflate_whole(region, length, 0, maxOutput, out, outLength);
        if (mode == kModePrefixed)
            return inflate_prefixed(static_cast<const unsigned char*>(region), length, maxOutput, out, outLength);
        if (!is_enciphered(mode) || !key) return RegionStatus::NotConverted;
        const CipherBackend* cipher = g_cipher.load();
        if (!cipher || !cipher->decipher) return RegionStatus::NotConverted;
        void* plain = nullptr;
        u64 plainLength = 0;
        if (!cipher->decipher(mode, key, region, length, plain, plainLength)) return RegionStatus::NotConverted;
        Block hold(plain);
        if (!plain) return RegionStatus::NotConverted;
        const RegionStatus st =
            inflate_prefixed(static_cast<const unsigned char*>(plain), plainLength, maxOutput, out, outLength);
        // A body that deciphers to nonsense may as well be a key mismatch:
        // it is carried as it came.
        return st == RegionStatus::Converted ? st : RegionStatus::NotConverted;
    } catch (...) {
        return RegionStatus::NotConverted;
    }
}

RegionStatus DecodeRegionSplit(int mode, const void* key, const void* region, u64 length, u64 maxOutput,
                               const SplitOutput& out) {
    if (!region || !out.rest || (!out.head && out.head_size))
        return mode == kModeZlib || mode == kModePrefixed ? RegionStatus::Damaged : RegionStatus::NotConverted;
    // Room for what zlib achieves on most value streams, so that the string
    // rarely grows (a growth copies what came so far); memory reserved and
    // not written stays virtual. Better ratios grow it on the way.
    constexpr u64 kExpectedRatio = 16;
    if (mode == kModeZlib) return SplitInflater().run(region, length, maxOutput, length * kExpectedRatio, out);
    if (mode == kModePrefixed)
        return inflate_prefixed_split(static_cast<const unsigned char*>(region), length, maxOutput, out);
    if (!is_enciphered(mode) || !key) return RegionStatus::NotConverted;
    const CipherBackend* cipher = g_cipher.load();
    if (!cipher || !cipher->decipher) return RegionStatus::NotConverted;
    void* plain = nullptr;
    u64 plainLength = 0;
    try {
        if (!cipher->decipher(mode, key, region, length, plain, plainLength)) return RegionStatus::NotConverted;
    } catch (...) {
        return RegionStatus::NotConverted;
    }
    Block hold(plain);
    if (!plain) return RegionStatus::NotConverted;
    const RegionStatus st =
        inflate_prefixed_split(static_cast<const unsigned char*>(plain), plainLength, maxOutput, out);
    // As DecodeRegion: a body that deciphers to nonsense is carried as it came.
    return st == RegionStatus::Converted ? st : RegionStatus::NotConverted;
}

RegionStatus EncodeRegion(int mode, const void* key, const void* region, u64 length, void*& out,
                          u64& outLength) {
    if (!region && length != 0) return RegionStatus::NotConverted;
    try {
        if (mode == kModeZlib) {
            const u64 room = compress_room(length);
            Block block(VRQ_Malloc(static_cast<std::int64_t>(room)));
            if (!block) return RegionStatus::NotConverted;
            const u64 c = compress_into(static_cast<unsigned char*>(block.get()), room, region, length);
            if (c == 0 || c > kIntMax) return RegionStatus::NotConverted;
            out = block.release();
            outLength = c;
            return RegionStatus::Converted;
        }
        if (mode == kModePrefixed) {
            Block block;
            const RegionStatus st = compress_prefixed(region, length, block, outLength);
            if (st == RegionStatus::Converted) out = block.release();
            return st;
        }
        if (!is_enciphered(mode) || !key || !region) return RegionStatus::NotConverted;
        const CipherBackend* cipher = g_cipher.load();
        if (!cipher || !cipher->encipher) return RegionStatus::NotConverted;
        Block prefixed;
        u64 p = 0;
        if (compress_prefixed(region, length, prefixed, p) != RegionStatus::Converted)
            return RegionStatus::NotConverted;
        void* enc = nullptr;
        u64 encLength = 0;
        if (!cipher->encipher(mode, key, prefixed.get(), p, enc, encLength)) return RegionStatus::NotConverted;
        Block hold(enc);
        if (!enc || encLength == 0 || encLength > kIntMax) return RegionStatus::NotConverted;
        out = hold.release();
        outLength = encLength;
        return RegionStatus::Converted;
    } catch (...) {
        return RegionStatus::NotConverted;
    }
}

void* ConvertDataExMax(int mode, void* key, int encode, void*& data, int& length, VRQFreeFn& free_fn,
                       u64 maxOutput) {
    if (!data || length < 0) return nullptr;
    void* out = nullptr;
    u64 n = 0;
    const RegionStatus st = encode ? EncodeRegion(mode, key, data, static_cast<u64>(length), out, n)
                                   : DecodeRegion(mode, key, data, static_cast<u64>(length), maxOutput, out, n);
    if (st != RegionStatus::Converted) return nullptr;
    if (n > kIntMax) {
        VRQ_Free(out);
        return nullptr;
    }
    data = out;
    length = static_cast<int>(n);
    free_fn = VRQFree;
    return out;
}

void* ConvertDataEx(int mode, void* key, int encode, void*& data, int& length, VRQFreeFn& free_fn) {
    return ConvertDataExMax(mode, key, encode, data, length, free_fn, DefaultPacketLimits().max_decoded);
}

void* VRCrypt_ConvertDataEx(int mode, void* key, int encode, void*& data, int& length, VRQFreeFn& free_fn) {
    return ConvertDataEx(mode, key, encode, data, length, free_fn);
}

void* unzip_data(int mode, void*& data, int& length, VRQFreeFn& free_fn) {
    if (mode != kModeZlib || !data || length <= 0) return nullptr;
    const u64 cap = DefaultPacketLimits().max_decoded;
    void* out = nullptr;
    u64 n = 0;
    // Room for five times the input first; larger bodies grow the block.
    if (inflate_whole(data, static_cast<u64>(length), 5 * static_cast<u64>(length), cap, out, n) !=
        RegionStatus::Converted)
        return nullptr;
    data = out;
    length = static_cast<int>(n);
    free_fn = VRQFree;
    return out;
}

void* zip_data(int mode, void* data, void** out, int* length, VRQFreeFn* free_fn) {
    if (mode != kModeZlib) {
        NetLog(NetLogLevel::debug, "zip_data: prop " + std::to_string(mode) + " != " + std::to_string(kModeZlib));
        return nullptr;
    }
    if (!data || !out || !length || *length < 0) return nullptr;
    const u64 n = static_cast<u64>(*length);
    // Twice the input, as much as zlib may need for tiny or incompressible
    // input.
    const u64 room = std::max<u64>(2 * n, compressBound(static_cast<uLong>(n)));
    Block block(VRQ_Malloc(static_cast<std::int64_t>(room)));
    if (!block) {
        NetLog(NetLogLevel::debug, "zip_data: can't malloc [" + std::to_string(room) + "]");
        return nullptr;
    }
    uLongf destLen = static_cast<uLongf>(room);
    const int rc = compress(static_cast<Bytef*>(block.get()), &destLen, static_cast<const Bytef*>(data),
                            static_cast<uLong>(n));
    if (rc != Z_OK || destLen > kIntMax) {
        NetLog(NetLogLevel::error, "zip_data: compress fail: status:" + std::to_string(rc) +
                                       ", destLen:" + std::to_string(destLen) + ", Len:" + std::to_string(n));
        return nullptr;
    }
    *out = block.release();
    *length = static_cast<int>(destLen);
    if (free_fn) *free_fn = VRQFree;
    return *out;
}
