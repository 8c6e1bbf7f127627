/*
 * Checks the Rijndael class against known AES vectors, against EVP on random data and against its
 * own refusal codes. Each test readies an object with init, which fixes mode, direction, key and
 * IV, and then calls the block or padding methods on it. The block methods count in bits and the
 * padding methods in bytes, and each returns the output size in its own unit or an error code.
 * Objects are reused between calls, which works because a call starts again from the IV given to
 * init.
 */
#include "net/cipher/rijndael.h"

#include <random>

#include <gtest/gtest.h>

#include "cipher_test_support.h"

namespace {

using namespace ciphertest;

const Bytes kKey128 = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kIv = from_hex("000102030405060708090a0b0c0d0e0f");

// One block through ECB, both ways.
Bytes ecb(const Bytes& key, const Bytes& in, Rijndael::Direction dir) {
    Rijndael r;
    EXPECT_EQ(r.init(Rijndael::ECB, dir, u8(key), static_cast<int>(key.size())), 0);
    Bytes out(in.size(), '\0');
    // A 16-byte block is passed as 128 bits, and 128 is also the return value expected on success;
    // only the key length is in bytes.
    const int bits = static_cast<int>(8 * in.size());
    EXPECT_EQ(dir == Rijndael::Encrypt ? r.blockEncrypt(u8(in), bits, u8(out)) : r.blockDecrypt(u8(in), bits, u8(out)),
              bits);
    return out;
}

// Bytes 00, 01, 02 and so on: counting_key(16) is 000102...0f.
Bytes counting_key(std::size_t n) {
    Bytes k(n, '\0');
    for (std::size_t i = 0; i < n; ++i) k[i] = static_cast<char>(i);
    return k;
}

TEST(Rijndael, Fips197Vectors) {
    struct Case {
        Bytes key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {kKey128, "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {counting_key(16), "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {counting_key(24), "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {counting_key(32), "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        // The key size goes into the failure message, since three of the cases share the same
        // plain text.
        EXPECT_EQ(to_hex(ecb(c.key, from_hex(c.plain), Rijndael::Encrypt)), c.cipher) << c.key.size();
        EXPECT_EQ(to_hex(ecb(c.key, from_hex(c.cipher), Rijndael::Decrypt)), c.plain) << c.key.size();
    }
}

TEST(Rijndael, Sp80038aCbcAndCfb1) {
    const Bytes plain = from_hex("6bc1bee22e409f96e93d7e117393172a");
    Rijndael enc;
    ASSERT_EQ(enc.init(Rijndael::CBC, Rijndael::Encrypt, u8(kKey128), 16, u8(kIv)), 0);
    Bytes out(16, '\0');
    ASSERT_EQ(enc.blockEncrypt(u8(plain), 128, u8(out)), 128);
    EXPECT_EQ(to_hex(out), "7649abac8119b246cee98e9b12e9197d");

    // CFB-1: the first sixteen bits 0110 1011 1100 0001 encipher to
    // 0110 1000 1011 0011; later bits do not change earlier ones.
    for (Rijndael::Direction dir : {Rijndael::Encrypt, Rijndael::Decrypt}) {
        Rijndael cfb;
        ASSERT_EQ(cfb.init(Rijndael::CFB1, dir, u8(kKey128), 16, u8(kIv)), 0);
        Bytes c(16, '\0');
        if (dir == Rijndael::Encrypt) {
            ASSERT_EQ(cfb.blockEncrypt(u8(plain), 128, u8(c)), 128);
            // Two bytes are the sixteen bits above: 0110 1000 is 68 and 1011 0011 is b3.
            EXPECT_EQ(to_hex(c.substr(0, 2)), "68b3");
        }
        Bytes back(16, '\0');
        // The cipher text comes from EVP and not from c, which stays all zeros in the Decrypt
        // pass.
        const Bytes cipher = evp_aes("CFB1", kKey128, kIv, plain, true, false);
        ASSERT_EQ(cfb.blockDecrypt(u8(cipher), 128, u8(back)), 128);
        EXPECT_EQ(back, plain) << "direction " << dir;
    }
}

// CBC and CFB-1 over whole blocks and CBC with padding, for every key size,
// against EVP on random data; decryption undoes encryption.
TEST(Rijndael, AgreesWithEvpOnRandomData) {
    // A fixed seed makes the same keys and data on every run, so a failure can be repeated.
    std::mt19937_64 rng(16);
    for (int round = 0; round < 60; ++round) {
        // Rounds 0, 1 and 2 give 16, 24 and 32 bytes, then the cycle repeats: twenty rounds for
        // each size.
        const std::size_t keyLen = 16 + 8 * (round % 3);
        const Bytes key = random_bytes(rng, keyLen);
        const Bytes iv = random_bytes(rng, 16);
        // Between 2 and 41 blocks. The lower bound matters: the CFB-1 part below takes the first
        // 32 bytes.
        const std::size_t blocks = 2 + rng() % 40;
        const Bytes data = random_bytes(rng, 16 * blocks);
        const int bits = static_cast<int>(128 * blocks);
        SCOPED_TRACE(keyLen);

        Rijndael enc, dec;
        ASSERT_EQ(enc.init(Rijndael::CBC, Rijndael::Encrypt, u8(key), static_cast<int>(keyLen), u8(iv)), 0);
        ASSERT_EQ(dec.init(Rijndael::CBC, Rijndael::Decrypt, u8(key), static_cast<int>(keyLen), u8(iv)), 0);
        Bytes c(data.size(), '\0'), p(data.size(), '\0');
        ASSERT_EQ(enc.blockEncrypt(u8(data), bits, u8(c)), bits);
        EXPECT_EQ(c, evp_aes("CBC", key, iv, data, true, false));
        ASSERT_EQ(dec.blockDecrypt(u8(c), bits, u8(p)), bits);
        EXPECT_EQ(p, data);

        Rijndael cfb;
        ASSERT_EQ(cfb.init(Rijndael::CFB1, Rijndael::Encrypt, u8(key), static_cast<int>(keyLen), u8(iv)), 0);
        // CFB-1 runs the block cipher once for each bit, so these 32 bytes cost 256 block
        // operations, as many as 4096 bytes in CBC.
        const Bytes small = data.substr(0, 32);
        Bytes cf(32, '\0'), back(32, '\0');
        ASSERT_EQ(cfb.blockEncrypt(u8(small), 256, u8(cf)), 256);
        EXPECT_EQ(cf, evp_aes("CFB1", key, iv, small, true, false));
        // The object that enciphered also deciphers, and must begin again at the IV to get the
        // first bits right.
        ASSERT_EQ(cfb.blockDecrypt(u8(cf), 256, u8(back)), 256);
        EXPECT_EQ(back, small);

        // Any length from 1 to the whole of data, so both partial and full last blocks turn up.
        const Bytes odd = data.substr(0, rng() % data.size() + 1);
        Bytes padded(odd.size() + 16, '\0');
        // enc has already enciphered data above. The match with EVP holds only if that call left
        // the IV as init set it.
        const int n = enc.padEncrypt(u8(odd), static_cast<int>(odd.size()), u8(padded));
        // Padding adds 1 to 16 bytes: 15 bytes become 16, while 16 become 32 because a full last
        // block gets a whole block of padding.
        ASSERT_EQ(n, static_cast<int>(16 * (odd.size() / 16 + 1)));
        padded.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(padded, evp_aes("CBC", key, iv, odd, true, true));
        Bytes plain(padded.size(), '\0');
        ASSERT_EQ(dec.padDecrypt(u8(padded), n, u8(plain)), static_cast<int>(odd.size()));
        EXPECT_EQ(plain.substr(0, odd.size()), odd);
    }
}

TEST(Rijndael, PaddingLengthsAndRefusals) {
    const Bytes key = counting_key(32);
    Rijndael enc, dec;
    ASSERT_EQ(enc.init(Rijndael::CBC, Rijndael::Encrypt, u8(key), 32), 0);
    ASSERT_EQ(dec.init(Rijndael::CBC, Rijndael::Decrypt, u8(key), 32), 0);
    Bytes in(16, 'a'), out(64, '\0'), back(64, '\0');
    // Empty or null input gives 0 and no output, where plain PKCS#7 would turn an empty message
    // into one block of padding.
    EXPECT_EQ(enc.padEncrypt(u8(in), 0, u8(out)), 0);
    EXPECT_EQ(enc.padEncrypt(nullptr, 5, u8(out)), 0);
    EXPECT_EQ(enc.padEncrypt(u8(in), 15, u8(out)), 16);
    ASSERT_EQ(enc.padEncrypt(u8(in), 16, u8(out)), 32);
    // The IV is never advanced: the same input gives the same output.
    Bytes again(64, '\0');
    enc.padEncrypt(u8(in), 16, u8(again));
    EXPECT_EQ(again.substr(0, 32), out.substr(0, 32));
    EXPECT_EQ(dec.padDecrypt(u8(out), 32, u8(back)), 16);
    // 17 bytes is not a whole number of blocks, so it is bad data; an empty input is no error and
    // gives 0.
    EXPECT_EQ(dec.padDecrypt(u8(out), 17, u8(back)), Rijndael::kBadData);
    EXPECT_EQ(dec.padDecrypt(u8(out), 0, u8(back)), 0);

    // A last block ending in 0, 17 or an inconsistent run is refused.
    for (const Bytes& block : {Bytes(16, '\0'), Bytes(16, '\x11'), Bytes(14, '\0') + "\x03\x03"}) {
        Rijndael ecbEnc, ecbDec;
        ecbEnc.init(Rijndael::ECB, Rijndael::Encrypt, u8(key), 32);
        ecbDec.init(Rijndael::ECB, Rijndael::Decrypt, u8(key), 32);
        Bytes c(16, '\0');
        ecbEnc.blockEncrypt(u8(block), 128, u8(c));
        EXPECT_EQ(ecbDec.padDecrypt(u8(c), 16, u8(back)), Rijndael::kBadData) << to_hex(block);
    }
    // A wrong direction, a CFB object and an uninitialised one.
    EXPECT_EQ(dec.padEncrypt(u8(in), 16, u8(out)), Rijndael::kNotInitialised);
    EXPECT_EQ(enc.padDecrypt(u8(out), 32, u8(back)), Rijndael::kWrongDirection);
    EXPECT_EQ(dec.blockEncrypt(u8(in), 128, u8(out)), Rijndael::kWrongDirection);
    EXPECT_EQ(enc.blockDecrypt(u8(out), 128, u8(back)), Rijndael::kWrongDirection);
    Rijndael cfb;
    cfb.init(Rijndael::CFB1, Rijndael::Encrypt, u8(key), 32);
    EXPECT_EQ(cfb.padEncrypt(u8(in), 16, u8(out)), Rijndael::kBadMode);
    Rijndael none;
    EXPECT_EQ(none.blockEncrypt(u8(in), 128, u8(out)), Rijndael::kNotInitialised);
    // Less than one block of 128 bits gives 0, not an error code.
    EXPECT_EQ(enc.blockEncrypt(u8(in), 0, u8(out)), 0);
    EXPECT_EQ(enc.blockEncrypt(u8(in), 127, u8(out)), 0);
}

TEST(Rijndael, InitCodesInOrderAndAFailedInitLeavesItUnready) {
    const Bytes key = counting_key(32);
    Rijndael r;
    EXPECT_EQ(r.init(static_cast<Rijndael::Mode>(3), Rijndael::Encrypt, u8(key), 32), Rijndael::kBadMode);
    EXPECT_EQ(r.init(Rijndael::CBC, static_cast<Rijndael::Direction>(2), u8(key), 32), Rijndael::kBadDirection);
    // Both the length and the key pointer are bad here, and the length is reported. The next call
    // has a good length, so the missing key shows.
    EXPECT_EQ(r.init(Rijndael::CBC, Rijndael::Encrypt, nullptr, 20), Rijndael::kBadKeyLength);
    EXPECT_EQ(r.init(Rijndael::CBC, Rijndael::Encrypt, nullptr, 32), Rijndael::kNoKey);
    ASSERT_EQ(r.init(Rijndael::CBC, Rijndael::Encrypt, u8(key), 32), 0);
    // The object was ready after the line above. This failure must also drop the earlier key, or
    // the padEncrypt below would go on with a key the caller meant to replace.
    EXPECT_EQ(r.init(Rijndael::CBC, Rijndael::Encrypt, u8(key), 20), Rijndael::kBadKeyLength);
    Bytes in(16, 'x'), out(32, '\0');
    EXPECT_EQ(r.padEncrypt(u8(in), 16, u8(out)), Rijndael::kNotInitialised);
}

}  // namespace
