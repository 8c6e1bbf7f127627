/*
 * Runs regions through DecodeRegion, DecodeRegionSplit, EncodeRegion and the pointer-swapping
 * calls ConvertDataEx, unzip_data and zip_data, and compares what comes out with repeatable plain
 * text. The helpers decode and decode_split turn the out-parameters into owned strings, so that
 * most tests only compare values. Damaged input goes through both decoders, which have to agree on
 * the refusal. The log sink, the cipher backend and the default packet limits are process-wide: a
 * test that replaces one saves the previous setting and puts it back at its end.
 */
#include "net/body_codec.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/net_log.h"
#include "net/packet_limits.h"
#include "net_test_support.h"
#include "runtime/alloc.h"

namespace {

using namespace nettest;

struct Decoded {
    RegionStatus status;
    Bytes bytes;
};

// The bytes are copied before the block is freed, so the result owns its data. They stay empty on
// every status but Converted, so a test for a refusal has to look at the status.
Decoded decode(int mode, const Bytes& region, u64 cap = u64{1} << 20, const void* key = nullptr) {
    void* out = nullptr;
    u64 n = 0;
    const RegionStatus st = DecodeRegion(mode, key, region.data(), region.size(), cap, out, n);
    Decoded d{st, st == RegionStatus::Converted ? Bytes(static_cast<char*>(out), n) : Bytes()};
    VRQ_Free(out);
    return d;
}

// DecodeRegionSplit with an 8-byte head; the rest's capacity is kept to
// check what was reserved.
struct Split {
    RegionStatus status;
    Bytes whole;  // head and rest joined, when converted
    std::size_t capacity;
};

// rest starts out holding text on purpose: if the decoder appended instead of replacing, the
// joined result would differ from the plain text. The capacity is reported on failure too, which
// lets refused input be checked for excessive reserving.
Split decode_split(int mode, const Bytes& region, u64 cap = u64{1} << 20, const void* key = nullptr) {
    char head[8] = {};
    std::string rest = "left over";
    const RegionStatus st =
        DecodeRegionSplit(mode, key, region.data(), region.size(), cap, SplitOutput{head, sizeof head, &rest});
    return {st, st == RegionStatus::Converted ? Bytes(head, sizeof head) + rest : Bytes(), rest.capacity()};
}

// A linear congruential generator with a fixed seed, so equal lengths give equal text and a
// shorter sample is the start of a longer one. Only the letters a to f occur: the first step gives
// 52332 in the upper bits, 52332 % 6 is 0, and the text starts with 'a'.
Bytes sample(std::size_t n) {
    Bytes b(n, '\0');
    unsigned x = 7;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 6);
    }
    return b;
}

TEST(BodyCodec, PrefixedRoundTripLaysOutItsPrefix) {
    const Bytes plain = sample(100);
    void* out = nullptr;
    u64 n = 0;
    ASSERT_EQ(EncodeRegion(kModePrefixed, nullptr, plain.data(), plain.size(), out, n), RegionStatus::Converted);
    const Bytes enc(static_cast<char*>(out), n);
    VRQ_Free(out);
    // The 16-byte prefix holds the plain length, the length of the zlib stream behind it and eight
    // zero bytes.
    EXPECT_EQ(get_u32(enc, 0), 100u);
    EXPECT_EQ(get_u32(enc, 4), n - 16);
    EXPECT_EQ(enc.substr(8, 8), Bytes(8, '\0'));
    EXPECT_EQ(enc.substr(16), zlib_compress(plain));
    const Decoded d = decode(kModePrefixed, enc);
    EXPECT_EQ(d.status, RegionStatus::Converted);
    EXPECT_EQ(d.bytes, plain);
}

TEST(BodyCodec, ConvertDataExSwapsInTheNewBlock) {
    Bytes plain = sample(5000);
    for (int mode : {kModeZlib, kModePrefixed}) {
        void* data = plain.data();
        int length = static_cast<int>(plain.size());
        VRQFreeFn fn = nullptr;
        // The third argument picks the direction, 1 to encode and 0 to decode. The new block is
        // both returned and stored in data, with length and fn updated alongside, so the decoding
        // call below can take the three variables as they stand.
        void* enc = ConvertDataEx(mode, nullptr, 1, data, length, fn);
        ASSERT_NE(enc, nullptr) << mode;
        EXPECT_EQ(data, enc);
        // Six different letters need fewer than three bits each, so 5000 bytes shrink well even
        // with the 16-byte prefix added.
        EXPECT_LT(length, 5000);
        EXPECT_EQ(fn, &VRQFree);
        void* back = ConvertDataEx(mode, nullptr, 0, data, length, fn);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(Bytes(static_cast<char*>(back), length), plain);
        // ConvertDataEx does not free the block it is given, so the caller still owns enc after
        // decoding it and releases both.
        fn(enc, 0);
        fn(back, 0);
    }
    // Modes it does not convert leave everything as it was.
    for (int mode : {0, 3, 4, 11, kModeRemove, kModeRijndael, kModeAes}) {
        void* data = plain.data();
        int length = 10;
        VRQFreeFn fn = nullptr;
        // The enciphered modes belong in this list because no key is passed. A null return has to
        // leave data, length and fn alone, since the caller goes on using its own block and has
        // nothing new to free.
        EXPECT_EQ(ConvertDataEx(mode, nullptr, 0, data, length, fn), nullptr) << mode;
        EXPECT_EQ(ConvertDataEx(mode, nullptr, 1, data, length, fn), nullptr) << mode;
        EXPECT_EQ(data, plain.data());
        EXPECT_EQ(length, 10);
        EXPECT_EQ(fn, nullptr);
    }
}

// Every faulty compressed region is refused as damaged, within the cap and
// without an exception.
TEST(BodyCodec, FaultyCompressedRegionsAreDamaged) {
    const Bytes plain = sample(4000);
    const Bytes z = zlib_compress(plain);
    // Zeros shrink about a thousandfold, so these 4 MiB become a region of a few KiB whose size
    // gives no hint of the output.
    const Bytes zeros(4 << 20, '\0');
    // "missing adler" drops just the four checksum bytes, so all the text can be produced and the
    // decoder must still insist on a complete stream. "prefixed bomb" announces exactly the cap
    // and so passes a check of the prefix alone; the real output has to be bounded as well.
    // "prefixed truncated" keeps the prefix and 24 bytes of the stream.
    struct Case {
        const char* name;
        int mode;
        Bytes region;
        u64 cap;
    } cases[] = {
        {"truncated", kModeZlib, z.substr(0, z.size() - 5), 1 << 20},
        {"missing adler", kModeZlib, z.substr(0, z.size() - 4), 1 << 20},
        {"garbage", kModeZlib, Bytes(64, '\x42'), 1 << 20},
        {"empty", kModeZlib, Bytes(), 1 << 20},
        {"dictionary", kModeZlib, zlib_with_dictionary(plain, "abcdef"), 1 << 20},
        {"bomb", kModeZlib, zlib_compress(zeros, 9), 64 << 10},
        {"just over the cap", kModeZlib, z, 3999},
        {"prefix too small", kModePrefixed, prefixed(plain, 10), 1 << 20},
        {"prefix above cap", kModePrefixed, prefixed(plain, 5000), 4999},
        {"prefix huge", kModePrefixed, prefixed(plain, 0xFFFFFFFF), 1 << 20},
        {"prefix zero", kModePrefixed, prefixed(plain, 0), 1 << 20},
        {"prefix only", kModePrefixed, Bytes(16, '\0'), 1 << 20},
        {"shorter than prefix", kModePrefixed, Bytes(9, '\x01'), 1 << 20},
        {"prefixed bomb", kModePrefixed, prefixed(zeros, 64 << 10), 64 << 10},
        {"prefixed truncated", kModePrefixed, prefixed(plain, 4000).substr(0, 40), 1 << 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.mode, c.region, c.cap).status, RegionStatus::Damaged) << c.name;
        // The split decoder refuses the same, and never reserved past the cap.
        const Split split = decode_split(c.mode, c.region, c.cap);
        EXPECT_EQ(split.status, RegionStatus::Damaged) << c.name;
        EXPECT_LE(split.capacity, c.cap) << c.name;
    }
    // At exactly the cap the body passes.
    EXPECT_EQ(decode(kModeZlib, z, 4000).bytes, plain);
    // Together with the 3999 case above, this fixes the cap as inclusive: 4000 bytes pass at 4000.
    EXPECT_EQ(decode(kModePrefixed, prefixed(plain, 4000), 4000).bytes, plain);
    EXPECT_EQ(decode_split(kModeZlib, z, 4000).whole, plain);
    EXPECT_EQ(decode_split(kModePrefixed, prefixed(plain, 4000), 4000).whole, plain);
}

// The split decoder gives what the whole one gives, whatever the growth of
// its string: well-compressed bodies grow it several times, the prefix of
// mode 8 sizes it ahead. Its capacity never passes the cap.
TEST(BodyCodec, SplitDecodingMatchesWholeDecodingWithinTheCap) {
    Bytes runs;  // compresses far better than the first guess
    // Each run has 1000 to 1006 equal letters and the loop stops at the first size of 3 MiB or
    // more. The overshoot is at most 1005 bytes, which the 12345 spare bytes of the cap cover.
    for (int i = 0; runs.size() < (3u << 20); ++i) runs += Bytes(1000 + i % 7, static_cast<char>('a' + i % 5));
    // Plain doubling would go from 2 MiB to 4 MiB and pass this cap, so the growth of the string
    // has to be clamped.
    const u64 cap = (3u << 20) + 12345;  // no power of two
    // Eight bytes fill the head exactly and leave the rest empty; nine put a single byte into the
    // rest.
    for (const Bytes& plain : {Bytes(8, 'h'), sample(9), sample(70000), runs}) {
        for (int mode : {kModeZlib, kModePrefixed}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << plain.size() << " bytes");
            const Bytes region =
                mode == kModeZlib ? zlib_compress(plain, 9) : prefixed(plain, static_cast<u32>(plain.size()));
            const Split split = decode_split(mode, region, cap);
            ASSERT_EQ(split.status, RegionStatus::Converted);
            EXPECT_EQ(split.whole, plain);
            // The head uses up 8 bytes of the cap, so the string may reserve no more than the
            // remaining 3158065.
            EXPECT_LE(split.capacity, cap - 8);
        }
    }
    // Output short of the head is damaged; so is an unconvertible mode's
    // region left alone.
    EXPECT_EQ(decode_split(kModeZlib, zlib_compress("abc")).status, RegionStatus::Damaged);
    // Seven bytes with a truthful prefix are one short of the head, and the 8-byte body above is
    // the shortest that converts.
    EXPECT_EQ(decode_split(kModePrefixed, prefixed("abcdefg", 7)).status, RegionStatus::Damaged);
    for (int mode : {0, 3, kModeRijndael, kModeAes})
        EXPECT_EQ(decode_split(mode, sample(64)).status, RegionStatus::NotConverted) << mode;
}

TEST(BodyCodec, UnzipDataDecodesOnlyMode5) {
    Bytes plain = sample(300);
    Bytes z = zlib_compress(plain);
    void* data = z.data();
    int length = static_cast<int>(z.size());
    VRQFreeFn fn = nullptr;
    // The refusal has to leave data and length as they were, because the next call reuses them.
    EXPECT_EQ(unzip_data(kModePrefixed, data, length, fn), nullptr);
    void* out = unzip_data(kModeZlib, data, length, fn);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(static_cast<char*>(out), length), plain);
    fn(out, 0);

    // Half a stream starts out valid and fails only on the way, possibly after some output was
    // made. Even then the caller's pointer and length must survive.
    Bytes damaged = z.substr(0, z.size() / 2);
    data = damaged.data();
    length = static_cast<int>(damaged.size());
    fn = nullptr;
    EXPECT_EQ(unzip_data(kModeZlib, data, length, fn), nullptr);
    EXPECT_EQ(data, damaged.data());
    EXPECT_EQ(length, static_cast<int>(damaged.size()));
}

// The sink is a plain function without a context argument, so it reaches the test's log through
// this pointer. record_log does not check it: set it before installing the sink and clear it only
// after the old sink is back.
std::vector<std::string>* g_log = nullptr;

void record_log(NetLogLevel level, const std::string& text) {
    g_log->push_back((level == NetLogLevel::debug ? "debug: " : "error: ") + text);
}

TEST(BodyCodec, ZipDataLogsAWrongModeAndHandlesTinyInput) {
    std::vector<std::string> log;
    g_log = &log;
    NetLogSink previous = SetNetLogSink(record_log);
    char one = 'x';
    void* out = nullptr;
    int length = 1;
    VRQFreeFn fn = nullptr;
    EXPECT_EQ(zip_data(4, &one, &out, &length, &fn), nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "debug: zip_data: prop 4 != 5");

    // A single byte needs more room than twice its size.
    ASSERT_NE(zip_data(kModeZlib, &one, &out, &length, &fn), nullptr);
    EXPECT_EQ(fn, &VRQFree);
    // length now holds the compressed size. A zlib stream wraps its data in a two-byte header and
    // a four-byte checksum, so even one byte of text takes more than six.
    const Decoded d = decode(kModeZlib, Bytes(static_cast<char*>(out), length));
    EXPECT_EQ(d.bytes, "x");
    fn(out, 0);
    EXPECT_EQ(log.size(), 1u);
    SetNetLogSink(previous);
    g_log = nullptr;
}

// A stand-in cipher (bytes XORed with the key's first byte) shows the hook's
// contract: enciphered modes compress with the prefix, then encipher; without
// a key nothing is converted.
bool xor_bytes(int, const void* key, const void* in, u64 n, void*& out, u64& outLength) {
    const auto k = *static_cast<const unsigned char*>(key);
    // The result comes from VRQ_Malloc because the tests release converted blocks with VRQ_Free.
    auto* block = static_cast<unsigned char*>(VRQ_Malloc(static_cast<std::int64_t>(n)));
    if (!block) return false;
    for (u64 i = 0; i < n; ++i) block[i] = static_cast<const unsigned char*>(in)[i] ^ k;
    out = block;
    outLength = n;
    return true;
}

TEST(BodyCodec, EncipheredModesGoThroughTheCipherBackend) {
    const Bytes plain = sample(700);
    const unsigned char key = 0x5A;
    void* out = nullptr;
    u64 n = 0;
    // XOR undoes itself, so one function serves both directions. The backend is registered by
    // address and is static so that it outlives the registration.
    static const CipherBackend backend{xor_bytes, xor_bytes};
    const CipherBackend* previous = SetCipherBackend(&backend);
    ASSERT_EQ(EncodeRegion(kModeAes, &key, plain.data(), plain.size(), out, n), RegionStatus::Converted);
    Bytes enc(static_cast<char*>(out), n);
    VRQ_Free(out);
    // The prefix is enciphered along with the stream. All four bytes of the word met the same key
    // byte, so a single XOR uncovers the length 700.
    EXPECT_EQ(get_u32(enc, 0) ^ 0x5A5A5A5Au, 700u);
    EXPECT_EQ(decode(kModeAes, enc, 1 << 20, &key).bytes, plain);
    EXPECT_EQ(decode_split(kModeAes, enc, 1 << 20, &key).whole, plain);
    EXPECT_EQ(decode(kModeAes, enc, 1 << 20, nullptr).status, RegionStatus::NotConverted);
    // Deciphering with 0x11 leaves each byte XORed with 0x4B, which turns the length 700 into more
    // than a billion. With an enciphered mode this counts as NotConverted, not as Damaged.
    const unsigned char wrong = 0x11;
    EXPECT_EQ(decode(kModeAes, enc, 1 << 20, &wrong).status, RegionStatus::NotConverted);
    EXPECT_EQ(decode_split(kModeAes, enc, 1 << 20, &wrong).status, RegionStatus::NotConverted);
    SetCipherBackend(nullptr);
    EXPECT_EQ(decode(kModeAes, enc, 1 << 20, &key).status, RegionStatus::NotConverted);
    EXPECT_EQ(EncodeRegion(kModeAes, &key, plain.data(), plain.size(), out, n), RegionStatus::NotConverted);
    SetCipherBackend(previous);
}

TEST(PacketLimitsTest, ClampKeepsLengthsWithinInt) {
    // A packet limit of 0 is raised to 1, and the largest u64 is lowered to the ceiling.
    const PacketLimits c = ClampPacketLimits({0, ~u64{0}});
    EXPECT_EQ(c.max_packet, 1u);
    EXPECT_EQ(c.max_decoded, kPacketLengthCeiling);
    const PacketLimits before = DefaultPacketLimits();
    SetDefaultPacketLimits({100, 200});
    EXPECT_EQ(DefaultPacketLimits().max_packet, 100u);
    EXPECT_EQ(DefaultPacketLimits().max_decoded, 200u);
    SetDefaultPacketLimits(before);
}

}  // namespace
