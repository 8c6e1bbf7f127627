// Byte helpers and OpenSSL EVP oracles of the cipher tests.
#pragma once

#include <openssl/evp.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace ciphertest {

using Bytes = std::string;

inline Bytes from_hex(const std::string& hex) {
    Bytes out;
    // OR with 0x20 folds capitals to small letters: 'B' is 0x42, becomes 0x62 and gives 11.
    // Characters that are no hex digits are not detected.
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // A last digit without a partner is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(nib(hex[i]) << 4 | nib(hex[i + 1])));
    return out;
}

inline std::string to_hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline const unsigned char* u8(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }
inline unsigned char* u8(Bytes& b) { return reinterpret_cast<unsigned char*>(b.data()); }

inline Bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
    Bytes b(n, '\0');
    for (auto& c : b) c = static_cast<char>(rng());
    return b;
}

// AES through EVP: "cbc" or "cfb1" by key length, PKCS#7 padding or none.
inline Bytes evp_aes(const char* mode, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt,
                     bool padding) {
    const std::string name = "AES-" + std::to_string(key.size() * 8) + "-" + mode;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding adds at most one 16-byte block, so 32 spare bytes are enough.
    Bytes out(in.size() + 32, '\0');
    int n = 0, m = 0;
    // Each step runs only if the ones before it succeeded, and both handles are freed at the end
    // either way. An empty iv is passed as null.
    bool ok = cipher && ctx && EVP_CipherInit_ex2(ctx, cipher, u8(key), iv.empty() ? nullptr : u8(iv), encrypt, nullptr);
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    ok = ok && EVP_CipherUpdate(ctx, u8(out), &n, u8(in), static_cast<int>(in.size()));
    ok = ok && EVP_CipherFinal_ex(ctx, u8(out) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    EXPECT_TRUE(ok) << name;
    // On failure the result is empty, besides the failed expectation, so a caller's comparison
    // does not run on half-written output.
    out.resize(ok ? static_cast<std::size_t>(n + m) : 0);
    return out;
}

}  // namespace ciphertest
