// OpenSSL's BIGNUM as the oracle of the cipher tests: conversions from and
// to CBigInt, random operands and owned BN handles.
#pragma once

#include <openssl/bn.h>

#include <memory>
#include <random>
#include <string>

#include "net/cipher/big_int.h"

namespace ciphertest {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

inline Bn to_bn(const CBigInt& x) {
    unsigned char bytes[4 * CBigInt::kCapacity];
    for (unsigned i = 0; i < CBigInt::kCapacity; ++i)
        for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<unsigned char>(x.words[i] >> (8 * k));
    const unsigned n = x.length > CBigInt::kCapacity ? CBigInt::kCapacity : x.length;
    return Bn(BN_lebin2bn(bytes, static_cast<int>(4 * n), nullptr));
}

// The value of `b` as a CBigInt in normal form (b must fit 35 words).
inline CBigInt from_bn(const BIGNUM* b) {
    unsigned char bytes[4 * CBigInt::kCapacity] = {};
    BN_bn2lebinpad(b, bytes, sizeof bytes);
    CBigInt x;
    unsigned n = 0;
    for (unsigned i = 0; i < CBigInt::kCapacity; ++i) {
        x.words[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                     static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
        if (x.words[i]) n = i + 1;
    }
    x.length = n ? n : 1;
    return x;
}

// A value of `words` words (normal form); with `zero_top` the top words
// up to that many may be zero, so the value may be shorter.
inline CBigInt random_value(std::mt19937_64& rng, unsigned words, unsigned zero_top = 0) {
    CBigInt x;
    for (unsigned i = 0; i < words; ++i) x.words[i] = static_cast<std::uint32_t>(rng());
    if (zero_top) {
        const unsigned z = static_cast<unsigned>(rng() % (zero_top + 1));
        for (unsigned i = 0; i < z && i < words; ++i) x.words[words - 1 - i] = 0;
    }
    unsigned n = words;
    while (n > 1 && x.words[n - 1] == 0) --n;
    x.length = n;
    return x;
}

inline std::string hex(const BIGNUM* b) {
    char* s = BN_bn2hex(b);
    std::string out = s ? s : "";
    OPENSSL_free(s);
    return out;
}

inline std::string hex(const CBigInt& x) { return hex(to_bn(x).get()); }

}  // namespace ciphertest
