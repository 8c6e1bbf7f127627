/*
 * Exercises the RSA and AES entry points of vrcrypt.h and holds their results against OpenSSL's
 * own command and EVP interface. An RSA key travels as a blob: the DER length, the bit count, the
 * DER from byte 8 and a user name in the last 256 bytes. The helpers cut the DER out for the
 * command line or overwrite single header fields to provoke one refusal at a time. The two shared
 * key pairs are made on first use and kept for the whole run, so a test changes only copies of
 * them.
 */
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "cipher_test_support.h"
#include "net/cipher/vrcrypt.h"

namespace {

using namespace ciphertest;

struct Pair {
    Bytes pub, pri;
    int size = 0;
};

// The buffers have room for the largest blob, 2048 bytes, and are cut to the reported size
// afterwards. The public and the private blob have the same size, so one field serves both.
Pair generate(int bits, const char* name = nullptr) {
    Pair k{Bytes(2048, '\0'), Bytes(2048, '\0')};
    int priLen = 0;
    EXPECT_EQ(OpenSSL_GenKey_rsa(k.pub.data(), &k.size, k.pri.data(), &priLen, bits, name), 0) << bits;
    EXPECT_EQ(priLen, k.size);
    k.pub.resize(static_cast<std::size_t>(k.size));
    k.pri.resize(static_cast<std::size_t>(k.size));
    return k;
}

// One pair of each size, made once (generation takes a while).
const Pair& pair1024() {
    static const Pair k = generate(1024, "user-1024");
    return k;
}
const Pair& pair2048() {
    static const Pair k = generate(2048, "user-2048");
    return k;
}

int der_length(const Bytes& blob) {
    // The casts to unsigned char matter: where char is signed, a byte of 0x80 or more would extend
    // its sign and spoil the combined value.
    return static_cast<int>(static_cast<unsigned char>(blob[0]) | static_cast<unsigned char>(blob[1]) << 8);
}

Bytes der(const Bytes& blob) { return blob.substr(8, static_cast<std::size_t>(der_length(blob))); }

void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

Bytes encrypt(const Bytes& blob, const Bytes& plain, int kind, int* rc = nullptr) {
    // The library says how much room it needs. For a blob with an unusable bit count that is 0, so
    // the encryption call has to refuse before it writes anything.
    Bytes out(static_cast<std::size_t>(OpenSSL_Encrypt_Rsa_OutBufLen(blob.data(), static_cast<int>(plain.size()))),
              '\0');
    const int n = OpenSSL_Encrypt_RsaEx(blob.data(), u8(plain), static_cast<int>(plain.size()), u8(out), kind);
    // The raw code goes out through rc, because the returned string is empty for every failure
    // alike.
    if (rc) *rc = n;
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::pair<int, Bytes> decrypt(const Bytes& blob, const Bytes& cipher, int kind) {
    // Each block loses at least 11 bytes of padding when deciphered, so the plain text fits into
    // the size of the cipher text.
    Bytes out(cipher.size(), '\0');
    const int n = OpenSSL_Decrypt_RsaEx(blob.data(), u8(cipher), static_cast<int>(cipher.size()), u8(out), kind);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return {n, out};
}

// Runs a shell command in a scratch directory holding `files`; its exit
// status and output.
std::pair<int, std::string> run_openssl(const std::string& command, const std::vector<std::pair<std::string, Bytes>>& files) {
    // mkdtemp replaces the X characters in place, which is why this is a writable array and not a
    // string constant.
    char dir[] = "/tmp/pyvrq-openssl-XXXXXX";
    if (!mkdtemp(dir)) return {-1, ""};
    for (const auto& [name, bytes] : files) std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << bytes;
    const std::string full = "cd " + std::string(dir) + " && " + command + " > out.txt 2>&1";
    const int rc = std::system(full.c_str());
    std::ifstream in(std::string(dir) + "/out.txt", std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::system(("rm -rf " + std::string(dir)).c_str());
    return {rc, out};
}

TEST(OpenSslRsa, GeneratedBlobsLayoutAndKeyTypes) {
    for (const Pair* k : {&pair1024(), &pair2048()}) {
        const bool large = k == &pair2048();
        EXPECT_EQ(k->size, large ? 2048 : 1024);
        EXPECT_EQ(OpenSSL_Key_Type(k->pri.data(), k->size), 1);
        EXPECT_EQ(OpenSSL_Key_Type(k->pub.data(), k->size), 2);
        // The name takes the last 256 bytes, which leaves the DER 760 bytes after the header in
        // the small blob and 1784 in the large one.
        const std::size_t nameAt = large ? 1792 : 768;
        EXPECT_EQ(std::string(k->pub.data() + nameAt), large ? "user-2048" : "user-1024");
        Bytes copy = k->pri;
        // The result points into the blob itself, so it is valid only as long as the blob is.
        EXPECT_EQ(vr_RsaUserID(u8(copy)), copy.data() + nameAt);
    }
    // A bit count off the 128 grid is no key, whatever the DER.
    Bytes odd = pair1024().pri;
    set_u32(odd, 4, 1000);
    EXPECT_EQ(OpenSSL_Key_Type(odd.data(), 1024), 0);
    EXPECT_EQ(OpenSSL_Key_Type(pair1024().pri.data(), 8), 0);
    // A blob needs its 8-byte header, the DER and 256 bytes of name. With 263 added to the DER
    // length it is one byte short.
    EXPECT_EQ(OpenSSL_Key_Type(pair1024().pri.data(), der_length(pair1024().pri) + 263), 0);
    EXPECT_EQ(OpenSSL_Encrypt_Rsa_OutBufLen(odd.data(), 10), 0);
}

// The DER is PKCS#1 and passes OpenSSL's own key check.
TEST(OpenSslRsa, DerPassesTheOpensslCheck) {
    const auto [rc, out] = run_openssl("openssl rsa -inform DER -in pri.der -check -noout",
                                       {{"pri.der", der(pair1024().pri)}});
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("RSA key ok"), std::string::npos) << out;
    // The option -RSAPublicKey_in makes the command expect the bare PKCS#1 public key instead of
    // the usual wrapping with an algorithm identifier.
    const auto [rc2, out2] = run_openssl("openssl rsa -RSAPublicKey_in -inform DER -in pub.der -noout",
                                         {{"pub.der", der(pair2048().pub)}});
    EXPECT_EQ(rc2, 0) << out2;
}

TEST(OpenSslRsa, GenerationRefusesAndLeavesTheBlobsAlone) {
    // 0 and -128 are multiples of 128 but not positive, 1000 is no multiple, and 2176 and 4096
    // exceed the limit of 2048.
    for (int bits : {0, -128, 1000, 2176, 4096, 256}) {
        // The fill pattern makes a write to the buffers visible, even one made before the refusal.
        Bytes pub(2048, '\xAB'), pri(2048, '\xAB');
        int pubLen = 5, priLen = 5;
        EXPECT_NE(OpenSSL_GenKey_rsa(pub.data(), &pubLen, pri.data(), &priLen, bits, "x"), 0) << bits;
        EXPECT_EQ(pub, Bytes(2048, '\xAB')) << bits;
        EXPECT_EQ(pri, Bytes(2048, '\xAB')) << bits;
        EXPECT_EQ(pubLen, 5);
    }
}

TEST(OpenSslRsa, BlockSizesAndRoundTripsBothWays) {
    // A 1024-bit key has blocks of 128 bytes that carry up to 117 bytes of input, so 118 bytes
    // take two blocks. With 64 bits a block would have 8 bytes, fewer than the padding alone
    // takes.
    EXPECT_EQ(OpenSSL_Rsa_len(118, 1024), 256);
    EXPECT_EQ(OpenSSL_Rsa_len(0, 1024), 0);
    EXPECT_EQ(OpenSSL_Rsa_len(10, 64), 0);
    std::mt19937_64 rng(10);
    for (const Pair* k : {&pair1024(), &pair2048()}) {
        // PKCS#1 v1.5 padding takes at least 11 bytes of each block, which leaves M at 117 or 245.
        const std::size_t K = k == &pair1024() ? 128 : 256, M = K - 11;
        // The sizes lie on both sides of a full block. For the 1024-bit key the last case is 588
        // bytes, five full blocks and 3 bytes more, and gives 768.
        struct Case {
            std::size_t in, out;
        } cases[] = {{1, K}, {M, K}, {M + 1, 2 * K}, {2 * M, 2 * K}, {5 * M + 3, 6 * K}};
        for (const Case& c : cases) {
            const Bytes plain = random_bytes(rng, c.in);
            // Public encryption, private decryption; private "encryption"
            // (signature padding), public decryption.
            for (auto [enc, dec] : {std::pair{&k->pub, &k->pri}, std::pair{&k->pri, &k->pub}}) {
                // Kind 0 accepts either half of the pair, so the same call works in both
                // directions.
                const Bytes cipher = encrypt(*enc, plain, 0);
                EXPECT_EQ(cipher.size(), c.out) << c.in;
                EXPECT_EQ(decrypt(*dec, cipher, 0).second, plain) << c.in;
            }
        }
    }
}

// Our ciphertext of the public key comes back through the openssl command.
TEST(OpenSslRsa, CiphertextDecryptsWithTheOpensslCommand) {
    // The text fits into one RSA block, which is all that the command deciphers in a single run.
    const Bytes plain = "body of a packet";
    const Bytes cipher = encrypt(pair1024().pub, plain, 1);
    const auto [rc, out] = run_openssl(
        "openssl pkeyutl -decrypt -inkey pri.der -keyform DER -pkeyopt rsa_padding_mode:pkcs1 -in c.bin",
        {{"pri.der", der(pair1024().pri)}, {"c.bin", cipher}});
    EXPECT_EQ(rc, 0) << out;
    // The output file also collects the error stream, so any message from the command would make
    // this comparison fail.
    EXPECT_EQ(out, plain);
}

TEST(OpenSslRsa, KindsSelectTheKey) {
    const Pair& k = pair1024();
    int rc = 0;
    // Kind 1 demands a public key and kind 2 a private one, and the wrong half gives -2.
    // OpenSSL_Key_Type counts the other way round, with 1 for private and 2 for public.
    encrypt(k.pri, "x", 1, &rc);
    EXPECT_EQ(rc, -2);
    encrypt(k.pub, "x", 2, &rc);
    EXPECT_EQ(rc, -2);
    const Bytes cipher = encrypt(k.pub, "x", 1);
    EXPECT_EQ(decrypt(k.pri, cipher, 1).first, -2);
    EXPECT_EQ(decrypt(k.pub, cipher, 2).first, -2);
    EXPECT_EQ(decrypt(k.pri, cipher, 2).second, "x");
}

// Inputs outside the format are refused with their codes and no over-read.
TEST(OpenSslRsa, RefusesWhatBreaksTheFormat) {
    const Pair& k = pair1024();
    // 200 bytes split into 117 and 83, so the cipher text has two blocks and its first one is
    // full.
    const Bytes plain(200, 'p');
    const Bytes cipher = encrypt(k.pub, plain, 0);
    ASSERT_EQ(cipher.size(), 256u);
    Bytes out(512, '\0');

    // Off the k grid, a partial last block included.
    for (int len : {1, 127, 129, 255}) EXPECT_EQ(OpenSSL_Decrypt_Rsa(k.pri.data(), u8(cipher), len, u8(out)), -3) << len;
    // A non-final block of fewer than m bytes.
    const Bytes shortFirst = encrypt(k.pub, "short", 0) + cipher.substr(128);
    // Both blocks decipher correctly on their own. The refusal comes from the first one yielding 5
    // bytes where every block but the last must yield 117.
    EXPECT_EQ(decrypt(k.pri, shortFirst, 0).first, -1);

    Bytes zeroBits = k.pri;
    set_u32(zeroBits, 4, 0);
    EXPECT_EQ(decrypt(zeroBits, cipher, 0).first, -1);
    EXPECT_EQ(encrypt(zeroBits, plain, 0).size(), 0u);
    EXPECT_EQ(OpenSSL_Encrypt_Rsa(zeroBits.data(), u8(plain), 10, u8(out)), -1);
    // The blob claims 2048 bits for a 1024-bit key: RSA_size is not k.
    Bytes claims2048 = k.pri + Bytes(1024, '\0');
    // The copy was extended to 2048 bytes to match the size it now claims. 256 bytes of input are
    // exactly one block of the claimed key, so the length check passes and the mismatch with the
    // real key has to be noticed.
    set_u32(claims2048, 4, 2048);
    EXPECT_EQ(OpenSSL_Decrypt_Rsa(claims2048.data(), u8(cipher), 256, u8(out)), -1);
    EXPECT_EQ(OpenSSL_Encrypt_Rsa(claims2048.data(), u8(plain), 10, u8(out)), -1);
    // A DER that would run into the name, or past 2048 bits.
    Bytes longDer = k.pri;
    // The header and 761 bytes of DER end at 769, one byte past the start of the name at 768.
    set_u32(longDer, 0, 761);
    EXPECT_EQ(decrypt(longDer, cipher, 0).first, -3);
    Bytes tooManyBits = k.pri;
    // 2176 is 17 * 128, so it fits the grid and fails only for exceeding 2048.
    set_u32(tooManyBits, 4, 2176);
    EXPECT_EQ(decrypt(tooManyBits, cipher, 0).first, -3);
    Bytes negative = k.pri;
    // Read as a signed int this bit count is negative, although it is a multiple of 128.
    set_u32(negative, 4, 0x80000000u);
    EXPECT_EQ(decrypt(negative, cipher, 0).first, -3);
    EXPECT_EQ(OpenSSL_Decrypt_Rsa(nullptr, u8(cipher), 128, u8(out)), -3);
    EXPECT_EQ(OpenSSL_Encrypt_Rsa(k.pub.data(), u8(plain), 0, u8(out)), -3);
    // Garbage DER is no key.
    Bytes garbage = k.pri;
    // Only the first 32 bytes of the DER change. The header still holds valid numbers, so the
    // refusal has to come from parsing the key.
    for (int i = 8; i < 40; ++i) garbage[static_cast<std::size_t>(i)] = '\x42';
    EXPECT_EQ(decrypt(garbage, cipher, 0).first, -2);
}

// OpenSSL 3.2 and later answer a wrong key's PKCS#1 v1.5 decryption with a
// synthetic plain text rather than an error: whatever the code, the input
// does not come back.
TEST(OpenSslRsa, AWrongKeyGivesNoPlainText) {
    const Pair other = generate(1024);
    const Bytes plain(50, 'q');
    const auto [rc, back] = decrypt(other.pri, encrypt(pair1024().pub, plain, 0), 0);
    EXPECT_NE(back, plain) << rc;
}

TEST(OpenSslAes, LengthsFinalBlockAndEvpAgreement) {
    const Bytes key(32, '\x07');
    // The output is always longer than the input: an input of whole blocks gets one more block
    // with a count of 0, so 16 bytes become 32.
    struct Case {
        int in, out;
    } cases[] = {{0, 16}, {5, 16}, {15, 16}, {16, 32}, {37, 48}, {48, 64}};
    std::mt19937_64 rng(9);
    for (const Case& c : cases) {
        const Bytes plain = random_bytes(rng, static_cast<std::size_t>(c.in));
        Bytes out(static_cast<std::size_t>(OpenSSL_AES_len(c.in)), '\0');
        ASSERT_EQ(OpenSSL_Encrypt_Aes(u8(key), 32, u8(plain), c.in, u8(out)), c.out) << c.in;
        // The same as CBC over the input and a final block of the rest,
        // zeros and its length in the last byte.
        Bytes last(16, '\0');
        // For 37 bytes the rest is 5: two blocks are enciphered as they are, and the final one
        // holds the 5 bytes, ten zeros and the count 5.
        const int rest = c.in % 16;
        if (rest) {
            last.replace(0, static_cast<std::size_t>(rest), plain.substr(static_cast<std::size_t>(c.in - rest)));
            last[15] = static_cast<char>(rest);
        }
        const Bytes expected =
            evp_aes("CBC", key, Bytes(16, '\0'), plain.substr(0, static_cast<std::size_t>(c.in - rest)) + last, true, false);
        EXPECT_EQ(out, expected) << c.in;
        Bytes back(out.size(), '\0');
        ASSERT_EQ(OpenSSL_Decrypt_Aes(u8(key), 32, u8(out), c.out, u8(back)), c.in) << c.in;
        EXPECT_EQ(back.substr(0, static_cast<std::size_t>(c.in)), plain);
        // Decryption writes the final block whole, count byte included, so its output buffer must
        // be as long as the cipher text and not just the plain text.
        EXPECT_EQ(static_cast<int>(back[static_cast<std::size_t>(c.out - 1)]), rest) << c.in;
    }
    for (int keyLen : {16, 24}) {
        const Bytes k(static_cast<std::size_t>(keyLen), '\x09');
        Bytes out(32, '\0'), back(32, '\0');
        // The first 20 bytes of the longer key merely serve as plain text here.
        ASSERT_EQ(OpenSSL_Encrypt_Aes(u8(k), keyLen, u8(key), 20, u8(out)), 32);
        EXPECT_EQ(OpenSSL_Decrypt_Aes(u8(k), keyLen, u8(out), 32, u8(back)), 20);
    }
}

TEST(OpenSslAes, RefusesBadKeysAndInputsOutsideTheFormat) {
    const Bytes key(32, '\x07');
    Bytes in(40, 'a'), out(64, '\x66');
    EXPECT_EQ(OpenSSL_Encrypt_Aes(u8(key), 20, u8(in), 5, u8(out)), -1);
    // A refused key must leave the output buffer untouched.
    EXPECT_EQ(out, Bytes(64, '\x66'));
    EXPECT_EQ(OpenSSL_Encrypt_Aes(nullptr, 32, u8(in), 5, u8(out)), -2);
    EXPECT_EQ(OpenSSL_Decrypt_Aes(u8(key), 20, u8(in), 16, u8(out)), -1);
    EXPECT_EQ(OpenSSL_Decrypt_Aes(nullptr, 32, u8(in), 16, u8(out)), -2);
    for (int len : {0, -16, 15, 17, 33}) EXPECT_EQ(OpenSSL_Decrypt_Aes(u8(key), 32, u8(in), len, u8(out)), -3) << len;
    // A last plain byte of 16..255 would count bytes beyond the input.
    for (int last : {16, 17, 200, 255}) {
        Bytes block(16, '\0');
        // The block is enciphered through EVP because the library's own encryption never stores
        // such a count. As signed characters 200 and 255 are negative, so the count has to be read
        // as an unsigned byte to be refused for its size.
        block[15] = static_cast<char>(last);
        const Bytes cipher = evp_aes("CBC", key, Bytes(16, '\0'), block, true, false);
        EXPECT_EQ(OpenSSL_Decrypt_Aes(u8(key), 32, u8(cipher), 16, u8(out)), -3) << last;
    }
    EXPECT_EQ(OpenSSL_AES_len(-1), 0);
}

}  // namespace
