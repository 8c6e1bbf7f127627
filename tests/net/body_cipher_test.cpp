/*
 * Drives the region ciphers with repeatable sample bytes: encoded and decoded again, given keys
 * they must refuse, and given damaged regions. The helpers encode and cipher_decode copy each
 * result into a CipherResult and free the library's buffer, so the tests compare plain values.
 * cipher_decode also runs the split decoder on the same input, which makes each decoding check
 * cover both decoders. The last test routes the transport's log through a global vector while it
 * runs and then searches the collected lines for key bytes.
 */
#include "net/body_cipher.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher_keys.h"
#include "net/body_codec.h"
#include "net/cipher/big_int.h"
#include "net/cipher/rijndael.h"
#include "net/cipher/rsa.h"
#include "net/net_log.h"
#include "runtime/alloc.h"

namespace {

using namespace nettest;

// The limit handed to both decoders, 16777216 bytes, far above the largest sample of 70000, so it
// never decides a result here.
constexpr u64 kCap = u64{1} << 24;

// The same n gives the same bytes on each run. The index x % 13 stays within the 13 letters and
// spaces, and x >> 28 is 0 to 15, so the XOR changes only the low four bits of a letter.
Bytes cipher_sample(std::size_t n) {
    Bytes b(n, '\0');
    u32 x = 12345;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>("value stream "[x % 13] ^ (x >> 28));
    }
    return b;
}

// bytes is filled only when status is Converted; with another status it stays empty.
struct CipherResult {
    RegionStatus status;
    Bytes bytes;
};

// An empty key stands for a null key pointer. The output is copied before VRQ_Free releases it,
// and out starts as null, so the free is also reached when nothing was converted.
CipherResult encode(int mode, const Bytes& key, const Bytes& region) {
    void* out = nullptr;
    u64 n = 0;
    const RegionStatus st =
        EncodeRegion(mode, key.empty() ? nullptr : key.data(), region.data(), region.size(), out, n);
    CipherResult r{st, st == RegionStatus::Converted ? Bytes(static_cast<char*>(out), n) : Bytes()};
    VRQ_Free(out);
    return r;
}

CipherResult cipher_decode(int mode, const Bytes& key, const Bytes& region) {
    void* out = nullptr;
    u64 n = 0;
    const RegionStatus st =
        DecodeRegion(mode, key.empty() ? nullptr : key.data(), region.data(), region.size(), kCap, out, n);
    CipherResult r{st, st == RegionStatus::Converted ? Bytes(static_cast<char*>(out), n) : Bytes()};
    VRQ_Free(out);
    // The split decoder agrees.
    char head[8];
    // The split decoder puts the first 8 decoded bytes in head and the remainder in rest, so the
    // two joined must equal the whole result.
    std::string rest;
    const RegionStatus split = DecodeRegionSplit(mode, key.empty() ? nullptr : key.data(), region.data(),
                                                 region.size(), kCap, SplitOutput{head, sizeof head, &rest});
    // (A region shorter than the head is refused by the split decoder.)
    if (r.bytes.size() >= sizeof head || st != RegionStatus::Converted) {
        EXPECT_EQ(split, st) << "mode " << mode;
    }
    // Both must have converted before the bytes are compared: for a region of 1 byte the whole
    // decoder succeeds while the split one refuses, and head holds nothing to compare.
    if (split == RegionStatus::Converted && st == RegionStatus::Converted) {
        EXPECT_EQ(Bytes(head, sizeof head) + rest, r.bytes);
    }
    return r;
}

// The length of the prefixed form of `region` (what the ciphers get).
u64 prefixed_length(const Bytes& region) { return encode(kModePrefixed, Bytes(), region).bytes.size(); }

// The modulus length in 32-bit words. A failed read is reported with EXPECT_TRUE because
// ASSERT_TRUE needs a function that returns void.
unsigned modulus_words(const Bytes& key) {
    CBigInt e, n;
    EXPECT_TRUE(ReadRsaKey(reinterpret_cast<const unsigned char*>(key.data()), e, n));
    return n.length;
}

// Takes b by value, so patching a field leaves the shared test key unchanged for later cases.
Bytes with_u32(Bytes b, std::size_t at, u32 v) {
    put_u32(b, at, v);
    return b;
}

// Every mode both ways, the output sizes of each cipher, and the in-place
// swap of ConvertDataEx.
TEST(BodyCipher, EveryModeRoundTripsWithItsSize) {
    // For the project's own RSA: L words of modulus make a cipher block of B bytes, which carries
    // at most P bytes of plain text.
    const u64 L = modulus_words(own_keys().pub), B = 4 * L, P = B - 1;
    struct Case {
        const char* what;
        int mode;
        Bytes enc, dec;
        // Expected output size for a prefixed length p. Own RSA uses the data blocks plus one
        // length block: with B = 128 and P = 127, p = 300 gives (299 / 127 + 2) * 128 = 512.
        // OpenSSL RSA loses 11 bytes of each block to padding, leaving 117 of 128 or 245 of 256: p
        // = 300 gives 416 / 117 = 3 blocks, 384 bytes.
        u64 (*size)(u64 p, u64 B, u64 P);
    } cases[] = {
        {"Rijndael", kModeRijndael, aes_key(), aes_key(), [](u64 p, u64, u64) { return 16 * (p / 16 + 1); }},
        {"AES", kModeAes, aes_key(), aes_key(), [](u64 p, u64, u64) { return 16 * (p / 16 + 1); }},
        {"own RSA", kModeRsa, own_keys().pub, own_keys().pri,
         [](u64 p, u64 B, u64 P) { return ((p > P ? (p - 1) / P : 0) + 2) * B; }},
        {"own RSA, private key first", kModeRsa, own_keys().pri, own_keys().pub,
         [](u64 p, u64 B, u64 P) { return ((p > P ? (p - 1) / P : 0) + 2) * B; }},
        {"OpenSSL RSA", kModeOpenSslRsa, openssl_keys().pub, openssl_keys().pri,
         [](u64 p, u64, u64) { return (p + 116) / 117 * 128; }},
        {"OpenSSL RSA, private key first", kModeOpenSslRsa, openssl_keys().pri, openssl_keys().pub,
         [](u64 p, u64, u64) { return (p + 116) / 117 * 128; }},
        {"OpenSSL RSA of 2048 bits", kModeOpenSslRsa, openssl_keys_2048().pub, openssl_keys_2048().pri,
         [](u64 p, u64, u64) { return (p + 244) / 245 * 256; }},
    };
    for (const Case& c : cases) {
        for (std::size_t n : {1, 300, 70000}) {
            const Bytes region = cipher_sample(n);
            const CipherResult enc = encode(c.mode, c.enc, region);
            ASSERT_EQ(enc.status, RegionStatus::Converted) << c.what << " " << n;
            // The ciphers see the prefixed form of the region, so the size follows from that
            // length and not from n.
            EXPECT_EQ(enc.bytes.size(), c.size(prefixed_length(region), B, P)) << c.what << " " << n;
            const CipherResult dec = cipher_decode(c.mode, c.dec, enc.bytes);
            EXPECT_EQ(dec.status, RegionStatus::Converted) << c.what << " " << n;
            EXPECT_EQ(dec.bytes, region) << c.what << " " << n;
        }
        Bytes region = cipher_sample(500);
        void* data = region.data();
        int length = static_cast<int>(region.size());
        VRQFreeFn fn = nullptr;
        // The call replaces data and length with those of the encoded buffer, and the second call
        // takes them from there. Both returned buffers are freed only after the comparison, which
        // still reads through data.
        void* encoded = ConvertDataEx(c.mode, const_cast<char*>(c.enc.data()), 1, data, length, fn);
        ASSERT_NE(encoded, nullptr) << c.what;
        EXPECT_EQ(fn, VRQFree);
        void* decoded = ConvertDataEx(c.mode, const_cast<char*>(c.dec.data()), 0, data, length, fn);
        ASSERT_NE(decoded, nullptr) << c.what;
        EXPECT_EQ(Bytes(static_cast<char*>(data), static_cast<std::size_t>(length)), region) << c.what;
        VRQ_Free(encoded);
        VRQ_Free(decoded);
    }
}

// Mode 9's final block: P bytes give 16 (P / 16 + 1) bytes whose last
// deciphered byte is P mod 16.
TEST(BodyCipher, Mode9FinalBlock) {
    // 37 bytes fill two blocks and part of a third: 16 * (37 / 16 + 1) = 48, with last byte 5. 48
    // bytes end on a block boundary and still gain a whole block, whose last byte is 0.
    for (auto [p, size, last] : {std::tuple{48, 64, 0}, std::tuple{37, 48, 5}, std::tuple{1, 16, 1}}) {
        const Bytes plain = cipher_sample(static_cast<std::size_t>(p));
        void* out = nullptr;
        u64 n = 0;
        ASSERT_TRUE(EncipherBody(kModeAes, aes_key().data(), plain.data(), plain.size(), out, n));
        const Bytes enc(static_cast<char*>(out), n);
        VRQ_Free(out);
        EXPECT_EQ(n, static_cast<u64>(size));
        Bytes raw(enc.size(), '\0');
        // Deciphers without trimming, so the final block's last byte can be seen; DecipherBody
        // below would have removed it.
        OpenSSL_Decrypt_Aes(reinterpret_cast<const unsigned char*>(aes_key().data()), 32,
                            reinterpret_cast<const unsigned char*>(enc.data()), static_cast<int>(enc.size()),
                            reinterpret_cast<unsigned char*>(raw.data()));
        EXPECT_EQ(raw.back(), static_cast<char>(last)) << p;
        ASSERT_TRUE(DecipherBody(kModeAes, aes_key().data(), enc.data(), enc.size(), out, n));
        EXPECT_EQ(Bytes(static_cast<char*>(out), n), plain);
        VRQ_Free(out);
    }
}

// Keys a mode refuses: nothing is converted either way, and ConvertDataEx
// leaves the caller's region as it was.
TEST(BodyCipher, RefusedKeysConvertNothing) {
    const Bytes region = cipher_sample(400);
    for (int mode : {kModeRijndael, kModeAes, kModeRsa, kModeOpenSslRsa}) {
        EXPECT_EQ(encode(mode, Bytes(), region).status, RegionStatus::NotConverted) << mode;
        EXPECT_EQ(cipher_decode(mode, Bytes(), region).status, RegionStatus::NotConverted) << mode;
        Bytes copy = region;
        void* data = copy.data();
        int length = static_cast<int>(copy.size());
        VRQFreeFn fn = nullptr;
        // Refusal is a null return with data, length and fn all untouched, so the caller can go on
        // using its own region.
        EXPECT_EQ(ConvertDataEx(mode, nullptr, 1, data, length, fn), nullptr);
        EXPECT_EQ(data, copy.data());
        EXPECT_EQ(length, 400);
        EXPECT_EQ(fn, nullptr);
    }
    // Mode 10 with 1000 or 2176 bits; mode 7 with a modulus of 0 or 36 words.
    for (u32 bits : {1000u, 2176u}) {
        // Works on a copy of a good key; only the bit count at offset 4 changes, so the refusal is
        // due to that field.
        Bytes key = openssl_keys_2048().pub;
        put_u32(key, 4, bits);
        EXPECT_EQ(encode(kModeOpenSslRsa, key, region).status, RegionStatus::NotConverted) << bits;
    }
    // A good encoding, so that the decodes below can fail only because of the word count patched
    // in at offset 152.
    const Bytes enc = encode(kModeRsa, own_keys().pub, region).bytes;
    for (u32 words : {0u, 36u}) {
        EXPECT_EQ(encode(kModeRsa, with_u32(own_keys().pub, 152, words), region).status, RegionStatus::NotConverted);
        EXPECT_EQ(cipher_decode(kModeRsa, with_u32(own_keys().pri, 152, words), enc).status,
                  RegionStatus::NotConverted);
    }
}

// Raw AES-256-CBC from a zero IV of 16-byte blocks (no final block added).
Bytes aes_cbc(const Bytes& plain) {
    Rijndael r;
    r.init(Rijndael::CBC, Rijndael::Encrypt, reinterpret_cast<const unsigned char*>(aes_key().data()), 32);
    Bytes out(plain.size(), '\0');
    // blockEncrypt takes its length in bits: a 32-byte block goes in as 256.
    r.blockEncrypt(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(8 * plain.size()),
                   reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// record_cipher_log has no context argument, so it finds the running test's vector here. While
// this is null, records are dropped.
std::vector<std::string>* g_cipher_log = nullptr;

void record_cipher_log(NetLogLevel, const std::string& text) {
    if (g_cipher_log) g_cipher_log->push_back(text);
}

// Regions outside each mode's format, and wrong keys: the body stays
// encoded (no over-read under the sanitizers), and nothing of a key is
// logged.
TEST(BodyCipher, HostileRegionsAndWrongKeysStayEncoded) {
    std::vector<std::string> log;
    g_cipher_log = &log;
    const NetLogSink previousSink = SetNetLogSink(record_cipher_log);
    const Bytes region = cipher_sample(2000);
    const Bytes aes9 = encode(kModeAes, aes_key(), region).bytes;
    const Bytes rsa7 = encode(kModeRsa, own_keys().pub, region).bytes;
    const Bytes rsa10 = encode(kModeOpenSslRsa, openssl_keys().pub, region).bytes;
    const std::size_t B = 4 * modulus_words(own_keys().pub);

    // Two correctly enciphered blocks ending in v. A final byte is a length mod 16, so only 0 to
    // 15 can occur; 200 and 255 are also negative when read as signed char.
    auto last_byte = [](int v) {
        Bytes block = cipher_sample(32);
        block[31] = static_cast<char>(v);
        return aes_cbc(block);
    };
    // The length block replaced by one holding P + 1.
    Bytes tooLong = rsa7;
    {
        CBigInt e, n, t;
        ReadRsaKey(reinterpret_cast<const unsigned char*>(own_keys().pub.data()), e, n);
        // B is P + 1, the smallest length above what a block can carry.
        t = static_cast<unsigned>(B);
        // Enciphered with the real public key, so the private key recovers exactly B and the
        // decoder has to reject the value itself.
        const CBigInt c = t.PowerMod(e, n);
        // Overwrites the last block, where the length is kept, with the low byte of each word
        // first: byte 5 is bits 8 to 15 of word 1.
        for (std::size_t i = 0; i < B; ++i)
            tooLong[tooLong.size() - B + i] = static_cast<char>(c.words[i / 4] >> (8 * (i % 4)));
    }
    // A 1024-bit key relabelled as 2048 bits, with zeros added to lengthen the blob. Its case
    // doubles rsa10 so that the region is a multiple of 256 bytes and the length alone gives no
    // cause for refusal.
    Bytes pri2048Bits = openssl_keys().pri + Bytes(1024, '\0');
    put_u32(pri2048Bits, 4, 2048);
    // A valid block holding only 5 bytes. Put before rsa10 it becomes an inner block, where a full
    // 117 bytes are expected.
    Bytes shortFirst(128, '\0');
    ASSERT_EQ(OpenSSL_Encrypt_Rsa(openssl_keys().pub.data(), reinterpret_cast<const unsigned char*>("short"), 5,
                                  reinterpret_cast<unsigned char*>(shortFirst.data())),
              128);
    CBigInt zero;
    Bytes zeroModulus = own_keys().pri;
    zero.store(reinterpret_cast<unsigned char*>(zeroModulus.data()) + 148);

    // Each case departs from a good key and region in one respect, so its label names the cause of
    // the refusal.
    struct Case {
        const char* what;
        int mode;
        Bytes key, region;
    } cases[] = {
        {"mode 9, last byte 16", kModeAes, aes_key(), last_byte(16)},
        {"mode 9, last byte 200", kModeAes, aes_key(), last_byte(200)},
        {"mode 9, last byte 255", kModeAes, aes_key(), last_byte(255)},
        {"mode 9, one byte short", kModeAes, aes_key(), aes9.substr(0, aes9.size() - 1)},
        {"mode 9, one byte over", kModeAes, aes_key(), aes9 + "x"},
        {"mode 9, wrong key", kModeAes, Bytes(32, 'w'), aes9},
        {"mode 6, wrong key", kModeRijndael, Bytes(32, 'w'), encode(kModeRijndael, aes_key(), region).bytes},
        {"mode 7, one byte short", kModeRsa, own_keys().pri, rsa7.substr(0, rsa7.size() - 1)},
        {"mode 7, one byte over", kModeRsa, own_keys().pri, rsa7 + "x"},
        {"mode 7, one block only", kModeRsa, own_keys().pri, rsa7.substr(0, B)},
        {"mode 7, length block above P", kModeRsa, own_keys().pri, tooLong},
        {"mode 7, modulus of 33 words", kModeRsa, with_u32(own_keys().pri, 152, 33), rsa7},
        {"mode 7, zero modulus", kModeRsa, zeroModulus, rsa7},
        {"mode 7, wrong key", kModeRsa, other_own_keys().pri, rsa7},
        {"mode 10, one byte short", kModeOpenSslRsa, openssl_keys().pri, rsa10.substr(0, rsa10.size() - 1)},
        {"mode 10, one byte over", kModeOpenSslRsa, openssl_keys().pri, rsa10 + "x"},
        {"mode 10, RSA_size not k", kModeOpenSslRsa, pri2048Bits, rsa10 + rsa10},
        {"mode 10, short inner block", kModeOpenSslRsa, openssl_keys().pri, shortFirst + rsa10},
        {"mode 10, DER past the blob", kModeOpenSslRsa, with_u32(openssl_keys().pri, 0, 761), rsa10},
        {"mode 10, wrong key", kModeOpenSslRsa, other_openssl_keys().pri, rsa10},
    };
    for (const Case& c : cases) {
        const CipherResult r = cipher_decode(c.mode, c.key, c.region);
        EXPECT_EQ(r.status, RegionStatus::NotConverted) << c.what;
        EXPECT_TRUE(r.bytes.empty()) << c.what;
    }
    // The sink and the global pointer are put back before log goes out of scope, since later
    // records would otherwise reach a destroyed vector.
    SetNetLogSink(previousSink);
    g_cipher_log = nullptr;
    // Bytes 8 to 23 of each key serve as the sample to look for; in the OpenSSL blob they lie past
    // the fields at offsets 0 and 4.
    for (const Bytes* key : {&aes_key(), &own_keys().pri, &openssl_keys().pri})
        for (const std::string& line : log) EXPECT_EQ(line.find(key->substr(8, 16)), std::string::npos) << line;
}

}  // namespace
