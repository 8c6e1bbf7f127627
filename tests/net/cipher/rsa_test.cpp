/*
 * Checks the RSA functions on keys kept in 1024-byte blobs, with OpenSSL's bignums as the
 * independent reference. With a modulus of B bytes, plain text is cut into blocks of P = B - 1
 * bytes, each enciphered to B bytes, and one more block carries the length. Keys come from the
 * library's generator, or from bn_pair and blob where a test needs a modulus of known size or a
 * broken key. rsa_encrypt and rsa_decrypt size the buffers for the round trips. The last test
 * covers the AES entry points.
 */
#include "net/cipher/rsa.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bn_oracle.h"
#include "cipher_test_support.h"
#include "net/cipher/vrcrypt.h"

namespace {

using namespace ciphertest;

// A key blob of 1024 bytes: exponent image, modulus image, zeros.
Bytes blob(const CBigInt& exponent, const CBigInt& modulus) {
    // The two images fill the first 296 bytes, the length that vr_GenKey_rsa reports; the rest
    // stays zero, including the name field at 768.
    Bytes b(1024, '\0');
    exponent.store(u8(b));
    modulus.store(u8(b) + CBigInt::kImageSize);
    return b;
}

CBigInt word_value(std::uint32_t v) {
    CBigInt x;
    x = v;
    return x;
}

struct RsaPair {
    Bytes pub, pri;
};

// The reported lengths are 296 whatever the bit count, because number images have a fixed size.
// The buffers must still be 1024 bytes, as the name is stored at 768, beyond that length.
RsaPair rsa_generate(int bits, const char* name = nullptr) {
    RsaPair k{Bytes(1024, '\0'), Bytes(1024, '\0')};
    int pubLen = 0, priLen = 0;
    EXPECT_EQ(vr_GenKey_rsa(u8(k.pub), &pubLen, u8(k.pri), &priLen, bits, name), 0) << bits;
    EXPECT_EQ(pubLen, 296);
    EXPECT_EQ(priLen, 296);
    return k;
}

// A key pair from OpenSSL's primes: two primes of `bits` / 2 bits each,
// e = 65537, so that the modulus has an exact size.
RsaPair bn_pair(int bits) {
    BnCtx ctx(BN_CTX_new());
    Bn p(BN_new()), q(BN_new()), n(BN_new()), phi(BN_new()), e(BN_new()), d(BN_new()), p1(BN_new()), q1(BN_new());
    BN_set_word(e.get(), 65537);
    // Draws new primes until the modulus has exactly `bits` bits, since a product of two 256-bit
    // numbers can have only 511, and until e has an inverse. BN_mod_inverse returns null when e
    // shares a factor with phi; otherwise it leaves the private exponent in d.
    do {
        BN_generate_prime_ex(p.get(), bits / 2, 0, nullptr, nullptr, nullptr);
        BN_generate_prime_ex(q.get(), bits / 2, 0, nullptr, nullptr, nullptr);
        BN_mul(n.get(), p.get(), q.get(), ctx.get());
        BN_sub(p1.get(), p.get(), BN_value_one());
        BN_sub(q1.get(), q.get(), BN_value_one());
        BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
    } while (BN_num_bits(n.get()) != bits || !BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()));
    return {blob(from_bn(e.get()), from_bn(n.get())), blob(from_bn(d.get()), from_bn(n.get()))};
}

Bytes rsa_encrypt(const Bytes& key, const Bytes& plain) {
    // The length function gives an upper bound, so the buffer is cut to the real size afterwards;
    // a refusal leaves it empty.
    Bytes out(static_cast<std::size_t>(vr_Encrypt_Rsa_OutBufLen(u8(key), static_cast<int>(plain.size()))), '\0');
    const int n = vr_Encrypt_Rsa(u8(key), u8(plain), static_cast<int>(plain.size()), u8(out));
    EXPECT_GT(n, 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// -1 for a refused input, else the plain bytes.
std::pair<int, Bytes> rsa_decrypt(const Bytes& key, const Bytes& cipher) {
    // Each block loses a byte when deciphered, so the cipher text's size is always room enough.
    Bytes out(cipher.size(), '\0');
    const int n = vr_Decrypt_Rsa(u8(key), u8(cipher), static_cast<int>(cipher.size()), u8(out));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // The count is returned beside the bytes because a refusal and an empty message both give
    // empty bytes; only -1 against 0 tells them apart.
    return {n, out};
}

unsigned modulus_words(const Bytes& key) {
    CBigInt e, n;
    EXPECT_TRUE(ReadRsaKey(u8(key), e, n));
    return n.length;
}

TEST(Rsa, GoldenBlockLayout) {
    std::ifstream file(PYVRQ_SOURCE_DIR "/tests/net/cipher/golden/rsa_blocks.txt");
    ASSERT_TRUE(file) << "golden file missing";
    std::vector<std::uint32_t> modulus, pub, pri;
    Bytes plain, expected;
    std::string line;
    // Each line is a name followed by hex values. For the three numbers a value is one 32-bit
    // word; for plain and block it is a run of bytes, added to what earlier lines gave. Blank
    // lines, lines starting with # and unknown names are skipped.
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key;
        if (key.empty() || key[0] == '#') continue;
        std::vector<std::uint32_t>* target = key == "modulus" ? &modulus : key == "public" ? &pub
                                             : key == "private"                            ? &pri
                                                                                           : nullptr;
        while (words >> value) {
            if (target)
                target->push_back(static_cast<std::uint32_t>(std::stoul(value, nullptr, 16)));
            else if (key == "plain")
                plain += from_hex(value);
            else if (key == "block")
                expected += from_hex(value);
        }
    }
    // Words are stored lowest first, so the file lists the least significant word first.
    auto value = [](const std::vector<std::uint32_t>& w) {
        CBigInt x;
        for (std::size_t i = 0; i < w.size(); ++i) x.words[i] = w[i];
        x.length = static_cast<std::uint32_t>(w.size());
        return x;
    };
    const Bytes pubKey = blob(value(pub), value(modulus)), priKey = blob(value(pri), value(modulus));
    // The bound is len / P + len + 2B. Here B = 8 and P = 7, so 10 bytes give 1 + 10 + 16 = 27,
    // while the three blocks really written take 24.
    EXPECT_EQ(vr_Encrypt_Rsa_OutBufLen(u8(pubKey), 10), 10 / 7 + 10 + 16);
    EXPECT_EQ(to_hex(rsa_encrypt(pubKey, plain)), to_hex(expected));
    EXPECT_EQ(rsa_decrypt(priKey, expected).second, plain);
}

// The block geometry of a 16-word modulus (B = 64, P = 63).
TEST(Rsa, BlockCountsOfASixteenWordModulus) {
    // bn_pair is needed for the exact size: a generated modulus can come out a word shorter than
    // asked.
    const RsaPair k = bn_pair(512);
    ASSERT_EQ(modulus_words(k.pub), 16u);
    std::mt19937_64 rng(3);
    // The output is 64 bytes for each started block of 63, plus 64 for the length. 63 bytes fit
    // one block and give 128, 64 need two and give 192, and 1000 need sixteen and give 64 * 17.
    // Empty input still gets one data block, hence 128.
    struct Case {
        std::size_t in;
        std::size_t out;
    } cases[] = {{0, 128}, {10, 128}, {63, 128}, {64, 192}, {126, 192}, {127, 256}, {1000, 64 * 17}};
    for (const Case& c : cases) {
        const Bytes plain = random_bytes(rng, c.in);
        const Bytes cipher = rsa_encrypt(k.pub, plain);
        EXPECT_EQ(cipher.size(), c.out) << c.in;
        const auto [n, back] = rsa_decrypt(k.pri, cipher);
        EXPECT_EQ(n, static_cast<int>(c.in));
        EXPECT_EQ(back, plain) << c.in;
    }
    // 64 / 63 + 64 + 128 = 193, one more than the 192 bytes written for this length.
    EXPECT_EQ(vr_Encrypt_Rsa_OutBufLen(u8(k.pub), 64), 193);
}

// Generated pairs: sizes, a nonzero top byte, agreement of every block with
// BN_mod_exp, round trips both ways (private-key "encryption" included).
TEST(Rsa, GeneratedPairsAgreeWithBignum) {
    BnCtx ctx(BN_CTX_new());
    std::mt19937_64 rng(5);
    // 128 and 1087 are the ends of the accepted range; 127 and 1088 are refused in a test below.
    for (int bits : {128, 512, 1024, 1087}) {
        const RsaPair k = rsa_generate(bits);
        CBigInt e, d, n, n2;
        ASSERT_TRUE(ReadRsaKey(u8(k.pub), e, n));
        ASSERT_TRUE(ReadRsaKey(u8(k.pri), d, n2));
        EXPECT_EQ(n, n2);
        // With a nonzero top byte the modulus is at least 256 to the power P, so every block of P
        // bytes is below it and can be deciphered again.
        EXPECT_NE(n.words[n.length - 1] >> 24, 0u) << bits;
        if (bits == 1024) {
            EXPECT_TRUE(n.length == 31 || n.length == 32) << n.length;
        }
        const Bytes plain = random_bytes(rng, 300);
        const Bytes cipher = rsa_encrypt(k.pub, plain);
        EXPECT_EQ(rsa_decrypt(k.pri, cipher).second, plain) << bits;
        // The two exponents undo each other in either order, so what the private key enciphers the
        // public key deciphers.
        EXPECT_EQ(rsa_decrypt(k.pub, rsa_encrypt(k.pri, plain)).second, plain) << bits;

        const unsigned B = 4 * n.length, P = B - 1;
        Bn r(BN_new());
        const Bn E = to_bn(e), N = to_bn(n);
        // A block is read as a little-endian number. The result is padded to B bytes, because a
        // small one would otherwise come out short and not line up with the cipher text.
        const Bn M(BN_lebin2bn(u8(plain), static_cast<int>(P), nullptr));
        ASSERT_TRUE(BN_mod_exp(r.get(), M.get(), E.get(), N.get(), ctx.get()));
        Bytes first(B, '\0');
        BN_bn2lebinpad(r.get(), u8(first), static_cast<int>(B));
        EXPECT_EQ(cipher.substr(0, B), first) << bits;
    }
}

TEST(Rsa, NamesAndUserIds) {
    const RsaPair k = rsa_generate(256, "a-name-of-forty-characters-and-more-0123");
    for (const Bytes& b : {k.pub, k.pri}) {
        // The name field is 32 bytes, 768 to 799: of the 40 characters 31 are kept, and the last
        // byte is the closing zero.
        EXPECT_EQ(std::string(b.data() + 768), "a-name-of-forty-characters-and-");  // 31
        EXPECT_EQ(b[799], '\0');
        Bytes copy = b;
        // The result points into the caller's blob, so it lives as long as the blob and is not to
        // be freed.
        EXPECT_EQ(vr_RsaUserID(u8(copy)), copy.data() + 768);
    }
    Bytes large(2048, '\0');
    // Bytes 4 and 5 hold a little-endian count: 00 08 is 2048 and 00 04 is 1024. The name sits 256
    // bytes before the end of the blob, at 1792 or 768. In an own RSA key the same bytes hold the
    // exponent's word count, and the name is found at 768.
    large[4] = 0;
    large[5] = 8;  // 2048 bits
    EXPECT_EQ(vr_RsaUserID(u8(large)), large.data() + 1792);
    large[5] = 4;  // 1024 bits
    EXPECT_EQ(vr_RsaUserID(u8(large)), large.data() + 768);
}

// Keys come from the system's random source: pairs made in one second
// differ, and the C library's rand() sequence is untouched.
TEST(Rsa, KeyGenerationIsRandomAndLeavesRandAlone) {
    const RsaPair a = rsa_generate(256), b = rsa_generate(256);
    EXPECT_NE(a.pub, b.pub);
    EXPECT_NE(a.pri, b.pri);
    std::srand(1);
    std::vector<int> plainRun, withKey;
    for (int i = 0; i < 5; ++i) plainRun.push_back(std::rand());
    // The same seed again, now with a key generated between the first and second draw. Had the
    // generator called rand() or srand(), the four later numbers would differ.
    std::srand(1);
    withKey.push_back(std::rand());
    rsa_generate(256);
    for (int i = 1; i < 5; ++i) withKey.push_back(std::rand());
    EXPECT_EQ(plainRun, withKey);
}

TEST(Rsa, GenerationRefusesBitCountsOutsideItsRange) {
    for (int bits : {0, 64, 127, 1088, 4096}) {
        // The fill byte and the length of 7 show that a refused call writes nothing.
        Bytes pub(1024, '\xAB'), pri(1024, '\xAB');
        int pubLen = 7, priLen = 7;
        EXPECT_EQ(vr_GenKey_rsa(u8(pub), &pubLen, u8(pri), &priLen, bits, "x"), -1) << bits;
        EXPECT_EQ(pub, Bytes(1024, '\xAB'));
        EXPECT_EQ(pubLen, 7);
    }
}

// Unusable keys and inputs outside the format give -1 both ways.
TEST(Rsa, RefusesBadKeysAndInputs) {
    const RsaPair k = bn_pair(256);
    const Bytes cipher = rsa_encrypt(k.pub, "hello");
    // Eight words make B = 32 and P = 31, so "hello" takes one data block and the length block.
    ASSERT_EQ(cipher.size(), 64u);
    Bytes out(256, '\0');

    // Overwrites the word count of one number image, 4 bytes in and low byte first. `at` is 0 for
    // the exponent and 148 for the modulus; the key is taken by value, so k stays intact.
    auto with_length = [](Bytes key, std::size_t at, std::uint32_t words) {
        for (int i = 0; i < 4; ++i) key[at + 4 + i] = static_cast<char>(words >> (8 * i));
        return key;
    };
    struct KeyCase {
        const char* what;
        Bytes key;
    } keys[] = {
        {"exponent of 0 words", with_length(k.pub, 0, 0)},
        {"exponent of 36 words", with_length(k.pub, 0, 36)},
        {"modulus of 33 words", with_length(k.pub, 148, 33)},
        {"modulus of 0 words", with_length(k.pub, 148, 0)},
        {"modulus with a zero top word", with_length(k.pub, 148, 9)},
        {"zero modulus", blob(word_value(65537), word_value(0))},
        {"modulus 1", blob(word_value(65537), word_value(1))},
        {"exponent 1", blob(word_value(1), word_value(1000003))},
    };
    // The count of 9 takes in a zero word above the eight real ones, so the top word is 0. The
    // last three keys are well formed, and it is their values that make them unusable.
    for (const KeyCase& c : keys) {
        EXPECT_EQ(vr_Encrypt_Rsa(u8(c.key), reinterpret_cast<const unsigned char*>("hello"), 5, u8(out)), -1)
            << c.what;
        EXPECT_EQ(vr_Decrypt_Rsa(u8(c.key), u8(cipher), static_cast<int>(cipher.size()), u8(out)), -1) << c.what;
    }
    // keys[2] is the modulus of 33 words. The length function has no -1: an unusable key gives 0.
    EXPECT_EQ(vr_Encrypt_Rsa_OutBufLen(u8(keys[2].key), 10), 0);

    // Cipher text must be whole blocks of 32 bytes and at least two of them, so 32 alone fails as
    // well as 63 and 65.
    for (std::size_t len : {0, 16, 32, 63, 65}) {
        EXPECT_EQ(vr_Decrypt_Rsa(u8(k.pri), u8(cipher), static_cast<int>(len), u8(out)), -1) << len;
    }
    EXPECT_EQ(vr_Encrypt_Rsa(u8(k.pub), nullptr, 3, u8(out)), -1);
    EXPECT_EQ(vr_Decrypt_Rsa(nullptr, u8(cipher), 64, u8(out)), -1);

    // A length block above P (here P + 1 = 32) is refused before anything
    // is written.
    CBigInt e, n;
    ASSERT_TRUE(ReadRsaKey(u8(k.pub), e, n));
    Bytes forged = cipher;
    // Enciphers the false length with the public key, as a real length block would be, and puts it
    // in the second block, low byte first. It deciphers properly to 32, so only the check against
    // P can refuse it.
    const CBigInt c = word_value(32).PowerMod(e, n);
    for (int i = 0; i < 32; ++i) forged[32 + i] = static_cast<char>(c.words[i / 4] >> (8 * (i % 4)));
    Bytes untouched(64, '\x5A');
    EXPECT_EQ(vr_Decrypt_Rsa(u8(k.pri), u8(forged), 64, u8(untouched)), -1);
    EXPECT_EQ(untouched, Bytes(64, '\x5A'));
}

// A modulus whose top byte is 0 cannot hold every plain block: blocks not
// below it are refused rather than enciphered into garbage.
TEST(Rsa, RefusesABlockNotBelowTheModulus) {
    // B = 4 and P = 3. The block FF FF FF is 0xFFFFFF, above 0xF00001, while 1, 2, 3 reads as
    // 0x030201 and fits; with its length block it gives 8 bytes.
    const Bytes key = blob(word_value(3), word_value(0x00F00001u));  // one word, top byte 0
    Bytes out(64, '\0');
    const unsigned char big[3] = {0xFF, 0xFF, 0xFF};  // 0xFFFFFF > modulus
    EXPECT_EQ(vr_Encrypt_Rsa(u8(key), big, 3, u8(out)), -1);
    const unsigned char small[3] = {1, 2, 3};
    EXPECT_EQ(vr_Encrypt_Rsa(u8(key), small, 3, u8(out)), 8);
}

TEST(VrAes, EntryPointsOfTheOwnRijndael) {
    const Bytes key32(32, '\x01'), key20(20, '\x01');
    Bytes in(20, 'z'), out(64, '\x77');
    // A key of 20 bytes gives -5 in both directions, and the output buffer keeps its fill.
    EXPECT_EQ(vr_Encrypt(u8(key20), 20, u8(in), 20, u8(out)), -5);
    EXPECT_EQ(out, Bytes(64, '\x77'));
    ASSERT_EQ(vr_Encrypt(u8(key32), 32, u8(in), 20, u8(out)), 32);
    // These functions take no IV: the result equals padded CBC with an IV of zeros, 20 bytes
    // becoming 32.
    EXPECT_EQ(out.substr(0, 32), evp_aes("CBC", key32, Bytes(16, '\0'), in, true, true));
    Bytes back(32, '\0');
    EXPECT_EQ(vr_Decrypt(u8(key32), 32, u8(out), 32, u8(back)), 20);
    EXPECT_EQ(back.substr(0, 20), in);
    EXPECT_EQ(vr_Decrypt(u8(key20), 20, u8(out), 32, u8(back)), -5);
    EXPECT_EQ(vr_Decrypt(u8(key32), 32, u8(out), 31, u8(back)), -7);
    EXPECT_EQ(vr_Encrypt(u8(key32), 32, u8(in), 0, u8(out)), 0);
}

}  // namespace
