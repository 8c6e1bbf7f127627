/*
 * Compresses known data with zlib and checks what VRQ_zlibdMax gives back for whole, empty,
 * truncated, damaged and oversized streams. Each call goes through an Inflated object, which
 * starts with poisoned outputs, keeps the result and frees the block when its scope ends. A
 * refused call must replace the poison with a null pointer, so success has to be read from the
 * return value.
 */
#include "runtime/zlib_codec.h"

#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "runtime/alloc.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes deflate_bytes(const Bytes& plain, const Bytes* dictionary = nullptr) {
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, Z_BEST_COMPRESSION), Z_OK);
    if (dictionary) {
        EXPECT_EQ(deflateSetDictionary(&zs, dictionary->data(), static_cast<uInt>(dictionary->size())),
                  Z_OK);
    }
    // deflateBound gives room enough for one deflate call with Z_FINISH to end the stream; in a
    // smaller buffer that call would stop at Z_OK instead of Z_STREAM_END.
    Bytes out(deflateBound(&zs, plain.size()));
    zs.next_in = const_cast<Bytef*>(plain.data());
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Text that compresses about tenfold.
Bytes sample_text(std::size_t n) {
    Bytes b(n);
    unsigned x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits from 16 up, because the lowest bits of such a generator repeat quickly: bit 0
        // merely alternates. The fixed seed gives the same text on every run.
        b[i] = static_cast<unsigned char>('a' + ((x >> 16) % 4));
    }
    return b;
}

struct Inflated {
    bool ok = false;
    void* out = reinterpret_cast<void*>(1);  // must be overwritten
    u32 len = 12345;

    Inflated(const Bytes& body, int initialSize, u64 cap = kZlibdDefaultMaxOutput)
        : Inflated(body.data(), static_cast<std::int32_t>(body.size()), initialSize, cap) {}
    Inflated(const void* src, std::int32_t n, int initialSize, u64 cap = kZlibdDefaultMaxOutput) {
        ok = VRQ_zlibdMax(src, n, out, len, initialSize, cap);
    }
    // Frees whatever the call stored, which is why a failing call must overwrite the poison too.
    ~Inflated() { VRQ_Free(out); }
    Bytes bytes() const {
        const auto* p = static_cast<const unsigned char*>(out);
        return Bytes(p, p + len);
    }
};

TEST(VrqZlibd, InflatesWholeBodyForAnyInitialSize) {
    const Bytes plain = sample_text(10000);
    const Bytes body = deflate_bytes(plain);
    ASSERT_LT(body.size(), plain.size());
    // The text is 10000 bytes: 1, 16 and 1024 are too small for it, 10000 fits exactly and 200000
    // is too large. Zero and a negative size must work as well.
    for (int initial : {0, -5, 1, 16, 1024, 10000, 200000}) {
        SCOPED_TRACE(initial);
        Inflated r(body, initial);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.len, plain.size());
        EXPECT_EQ(r.bytes(), plain);
    }
}

TEST(VrqZlibd, EmptyContentGivesNoBlock) {
    const Bytes body = deflate_bytes({});
    Inflated r(body, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, nullptr);
    EXPECT_EQ(r.len, 0u);
}

TEST(VrqZlibd, TruncatedBodyFailsInsteadOfLooping) {
    const Bytes body = deflate_bytes(sample_text(5000));
    // A zlib stream ends in a four-byte checksum: the first two cuts take one byte of it and then
    // all of it, the third falls in the compressed data, and the last leaves only the two-byte
    // header.
    for (std::size_t keep : {body.size() - 1, body.size() - 4, body.size() / 2, std::size_t{2}}) {
        SCOPED_TRACE(keep);
        Bytes cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(keep));
        Inflated r(cut, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, nullptr);
        EXPECT_EQ(r.len, 0u);
    }
}

TEST(VrqZlibd, BodyNeedingDictionaryFails) {
    const std::string dict = "the quick brown fox jumps over the lazy dog";
    const Bytes dictionary(dict.begin(), dict.end());
    // The stream's header asks for the dictionary, and VRQ_zlibdMax has no parameter to pass one.
    const Bytes body = deflate_bytes(dictionary, &dictionary);
    Inflated r(body, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, nullptr);
}

TEST(VrqZlibd, GarbageAndBadArgumentsFail) {
    const std::string junk = "this is not a zlib stream at all";
    Bytes corrupt = deflate_bytes(sample_text(3000));
    corrupt[corrupt.size() / 2] ^= 0x5a;
    corrupt[corrupt.size() / 2 + 1] ^= 0xa5;
    Bytes badChecksum = deflate_bytes(sample_text(3000));
    // The last byte belongs to the checksum, so here the data itself inflates whole and only the
    // final comparison can fail.
    badChecksum.back() ^= 1;

    EXPECT_FALSE(Inflated(junk.data(), static_cast<std::int32_t>(junk.size()), 0).ok);
    EXPECT_FALSE(Inflated(corrupt, 0).ok);
    EXPECT_FALSE(Inflated(badChecksum, 0).ok);
    EXPECT_FALSE(Inflated(nullptr, 10, 0).ok);
    EXPECT_FALSE(Inflated(junk.data(), 0, 0).ok);
    EXPECT_FALSE(Inflated(junk.data(), -1, 0).ok);
}

TEST(VrqZlibd, OutputAboveCapFails) {
    const Bytes zeros(300000, 0);
    const Bytes bomb = deflate_bytes(zeros);
    ASSERT_LT(bomb.size(), 1000u);

    // The cap is inclusive: 300000 bytes pass under a cap of 300000 and fail under 299999.
    Inflated atCap(bomb, 0, zeros.size());
    EXPECT_TRUE(atCap.ok);
    EXPECT_EQ(atCap.len, zeros.size());

    Inflated overCap(bomb, 0, zeros.size() - 1);
    EXPECT_FALSE(overCap.ok);
    EXPECT_EQ(overCap.out, nullptr);
    EXPECT_EQ(overCap.len, 0u);

    // A first block larger than the cap is cut down to it.
    EXPECT_FALSE(Inflated(bomb, 1 << 20, 4096).ok);
    // A cap of zero admits no output; it does not mean unlimited.
    EXPECT_FALSE(Inflated(bomb, 0, 0).ok);
}

}  // namespace
