/*
 * Checks CBigInt, an unsigned integer kept as 32-bit words, least significant first, with a count
 * of the words in use. Hand-worked cases cover carries, borrows, normal form, refusals and the
 * stored image, while random operands are compared with OpenSSL's BIGNUM through to_bn and
 * from_bn. The operand generators have fixed seeds and the traces print the operands in hex, so a
 * failing round can be repeated. Primes differ from run to run, so they are checked by their
 * properties.
 */
#include "net/cipher/big_int.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "bn_oracle.h"

namespace {

using namespace ciphertest;

// The lowest word comes first, so {0, 1} is 2^32. The length is taken from the list as it is, so
// the last word given must not be zero if the value is to be in normal form.
CBigInt words(std::vector<std::uint32_t> w) {
    CBigInt x;
    for (std::size_t i = 0; i < w.size(); ++i) x.words[i] = w[i];
    x.length = static_cast<std::uint32_t>(w.size());
    return x;
}

CBigInt word(unsigned v) {
    CBigInt x;
    x = v;
    return x;
}

// The words above the length are checked for zero too, which catches a stale carry or an uncleared
// top word. A wrong length ends this helper but not the test that called it.
void expect_words(const CBigInt& x, std::vector<std::uint32_t> w) {
    ASSERT_EQ(x.length, w.size());
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(x.words[i], w[i]) << "word " << i;
    for (std::size_t i = w.size(); i < CBigInt::kCapacity; ++i) EXPECT_EQ(x.words[i], 0u) << "word " << i;
}

TEST(BigInt, WordEdgesCarryBorrowAndNormalForm) {
    expect_words(word(0xFFFFFFFFu) + 1u, {0, 1});
    expect_words(words({0, 1}) - 1u, {0xFFFFFFFFu});
    expect_words(words({5, 1}) - 5u, {0, 1});
    // The borrow runs through two words and empties the third, so the length has to drop from 3 to
    // 2.
    expect_words(words({0, 0, 1}) - 1u, {0xFFFFFFFFu, 0xFFFFFFFFu});
    // Subtraction stops at zero instead of wrapping or going negative.
    expect_words(word(3) - word(5), {0});
    expect_words(word(5) - word(5), {0});
    expect_words(word(5) - 7u, {0});
    // A zero factor leaves a product of length 0, unequal to a zero of length 1.
    const CBigInt zeroProduct = words({1, 2}) * word(0);
    EXPECT_EQ(zeroProduct.length, 0u);
    EXPECT_NE(zeroProduct, word(0));
    // {7, 7} is 7 * 2^32 + 7, so a seventh of it is 2^32 + 1.
    expect_words(words({7, 7}) / 7u, {1, 1});
    expect_words(words({7, 7}) / word(7), {1, 1});
    expect_words(words({7, 7}) % 7u, {0});
    expect_words(words({7, 7}) % word(7), {0});
    // (2^32 - 1)^2 is 2^64 - 2^33 + 1, which leaves 1 in the low word and 0xFFFFFFFE in the high
    // one.
    expect_words(word(0xFFFFFFFFu) * 0xFFFFFFFFu, {1, 0xFFFFFFFEu});
    // Power squares its value: 2^16 becomes 2^32, the first square that needs a second word.
    expect_words(word(0x10000).Power(), {0, 1});
    expect_words(word(1).Power(), {1});
    // A value of two words beats any single word.
    EXPECT_TRUE(words({0, 1}) > 0xFFFFFFFFu);
    EXPECT_FALSE(words({0, 1}) < 0u);
    EXPECT_TRUE(word(3) < 4u);
    EXPECT_TRUE(words({9, 1}) > words({0xFFFFFFFFu}));
    EXPECT_FALSE(word(4) > word(4));
    EXPECT_FALSE(word(4) < word(4));
}

TEST(BigInt, PowerModAndReversionExamples) {
    // 3^5 is 243, which is 34 * 7 + 5.
    expect_words(word(3).PowerMod(word(5), word(7)), {5});
    // Exponents 0 and 1 reduce like any other.
    expect_words(word(10).PowerMod(word(0), word(7)), {1});
    expect_words(word(10).PowerMod(word(1), word(7)), {3});
    // Modulo 1 everything is 0, so the usual answer of 1 for exponent 0 would be wrong here.
    expect_words(word(10).PowerMod(word(0), word(1)), {0});
    // An even modulus takes the plain path.
    expect_words(word(3).PowerMod(word(5), word(10)), {3});
    // Reversion gives the modular inverse: 3 * 5 = 2 * 7 + 1, and below 10 * 12 = 7 * 17 + 1.
    expect_words(word(3).Reversion(word(7)), {5});
    expect_words(word(10).Reversion(word(17)), {12});
}

TEST(BigInt, RefusesWhatDoesNotFitAndZeroDivisors) {
    // All 35 words filled with ones make the largest value that can be held, 2^1120 - 1, so adding
    // 1 already needs a 36th word.
    CBigInt top;
    for (auto& w : top.words) w = 0xFFFFFFFFu;
    top.length = CBigInt::kCapacity;
    EXPECT_THROW(top + 1u, std::length_error);
    EXPECT_THROW(top * 2u, std::length_error);
    EXPECT_THROW(top.Power(), std::length_error);
    EXPECT_NO_THROW(top - 1u);
    EXPECT_THROW(top / word(0), std::domain_error);
    EXPECT_THROW(top % 0u, std::domain_error);
    EXPECT_THROW(top.PowerMod(word(3), word(0)), std::domain_error);
    CBigInt p;
    // The argument is a size in words, accepted from 1 up to the capacity of 35.
    EXPECT_THROW(p.GetPrime(0), std::length_error);
    EXPECT_THROW(p.GetPrime(36), std::length_error);
}

TEST(BigInt, StoredImageRoundTripsAndRefusesAbnormalForms) {
    std::mt19937_64 rng(7);
    const CBigInt x = random_value(rng, 20);
    unsigned char image[CBigInt::kImageSize];
    x.store(image);
    // The length is stored from byte 4 and the words from byte 8.
    EXPECT_EQ(image[4], 20);
    CBigInt y;
    ASSERT_TRUE(y.load(image));
    EXPECT_EQ(y, x);
    // The optional second argument limits the length, so a value of 20 words is refused at 19.
    EXPECT_FALSE(y.load(image, 19));

    // In "zero top word" the length 3 covers words 0 to 2 while only word 1 is set, so the word
    // that should be the highest one in use is zero.
    struct Case {
        const char* what;
        unsigned length;
        unsigned nonzero_at;  // a word set to 1 (kCapacity: none)
    } cases[] = {
        {"length 0", 0, 0},
        {"length 36", 36, 0},
        {"zero top word", 3, 1},
        {"word beyond the length", 2, 5},
    };
    for (const Case& c : cases) {
        unsigned char bad[CBigInt::kImageSize] = {};
        bad[4] = static_cast<unsigned char>(c.length);
        bad[8 + 4 * c.nonzero_at] = 1;
        // Starting from a known value shows that a refused load leaves its target unchanged.
        CBigInt z = x;
        EXPECT_FALSE(z.load(bad)) << c.what;
        EXPECT_EQ(z, x) << c.what;
    }
}

// Every operation against OpenSSL's BIGNUM on random operands within
// capacity, some with zero top words (shorter values) and one-word divisors.
TEST(BigInt, AgreesWithBignum) {
    std::mt19937_64 rng(20240611);
    BnCtx ctx(BN_CTX_new());
    Bn r(BN_new());
    for (int round = 0; round < 400; ++round) {
        // Operands of at most 17 words keep the product within 34 words, inside the capacity. In
        // every fourth round b has a single word.
        const unsigned la = 1 + static_cast<unsigned>(rng() % 17);
        const unsigned lb = 1 + static_cast<unsigned>(rng() % (round % 4 == 0 ? 1 : 17));
        const CBigInt a = random_value(rng, la, 2);
        CBigInt b = random_value(rng, lb, 2);
        if (b.is_zero()) b = 1u;
        const Bn A = to_bn(a), B = to_bn(b);
        SCOPED_TRACE(hex(a) + " , " + hex(b));

        BN_add(r.get(), A.get(), B.get());
        EXPECT_EQ(a + b, from_bn(r.get()));
        if (BN_cmp(A.get(), B.get()) > 0) {
            BN_sub(r.get(), A.get(), B.get());
            EXPECT_EQ(a - b, from_bn(r.get()));
        } else {
            EXPECT_EQ(a - b, word(0));
        }
        BN_mul(r.get(), A.get(), B.get(), ctx.get());
        const CBigInt product = a * b;
        // from_bn gives zero the length 1, but a product with a zero factor has length 0, so the
        // two would not compare equal.
        if (a.is_zero()) {
            EXPECT_EQ(product.length, 0u);
        } else {
            EXPECT_EQ(product, from_bn(r.get()));
        }
        BN_div(r.get(), nullptr, A.get(), B.get(), ctx.get());
        EXPECT_EQ(a / b, from_bn(r.get()));
        BN_mod(r.get(), A.get(), B.get(), ctx.get());
        EXPECT_EQ(a % b, from_bn(r.get()));
        // The low word of a longer b may be zero; setting its lowest bit keeps the one-word
        // divisor valid.
        const std::uint32_t v = b.words[0] | 1;
        EXPECT_EQ(a % v, word(static_cast<unsigned>(BN_mod_word(A.get(), v))));
    }
}

TEST(BigInt, PowerModAndReversionAgreeWithBignum) {
    std::mt19937_64 rng(99);
    BnCtx ctx(BN_CTX_new());
    Bn r(BN_new());
    for (int round = 0; round < 120; ++round) {
        const unsigned lm = 1 + static_cast<unsigned>(rng() % 32);
        CBigInt m = random_value(rng, lm, 1);
        if (round % 5 != 0) m.words[0] |= 1;  // mostly odd, as RSA moduli are
        // A modulus of 0 or 1 is replaced by 3, so that each round has a usable modulus.
        if (m < 2u) m = 3u;
        const CBigInt base = random_value(rng, 1 + static_cast<unsigned>(rng() % 35), 3);
        const CBigInt e = random_value(rng, 1 + static_cast<unsigned>(rng() % 35), 3);
        const Bn M = to_bn(m), Base = to_bn(base), E = to_bn(e);
        SCOPED_TRACE(hex(base) + " ^ " + hex(e) + " mod " + hex(m));
        ASSERT_TRUE(BN_mod_exp(r.get(), Base.get(), E.get(), M.get(), ctx.get()));
        EXPECT_EQ(base.PowerMod(e, m), from_bn(r.get()));

        const CBigInt x = base % m;
        // An inverse exists only when x and m share no factor. BN_mod_inverse returns null
        // otherwise, and the round then makes no comparison.
        if (BN_mod_inverse(r.get(), to_bn(x).get(), M.get(), ctx.get()) != nullptr) {
            EXPECT_EQ(x.Reversion(m), from_bn(r.get()));
        }
    }
}

TEST(BigInt, GetPrimeGivesTheCandidateShapeAndPrimes) {
    BnCtx ctx(BN_CTX_new());
    CBigInt p;
    for (int i = 0; i < 20; ++i) {
        const CBigInt q = p.GetPrime(1);
        EXPECT_EQ(q, p);
        EXPECT_EQ(q.words[0] & 3u, 3u);
        // With a size of one word, words[0] is the whole prime, so these remainders show that it
        // has no odd divisor from 3 to 4001.
        for (unsigned d = 3; d <= 4001; d += 2) EXPECT_NE(q.words[0] % d, 0u) << q.words[0];
    }
    for (int n : {2, 5, 15, 17}) {
        const CBigInt q = p.GetPrime(n);
        EXPECT_LE(q.length, static_cast<unsigned>(n));
        EXPECT_EQ(q.words[0] & 3u, 3u);
        // BN_check_prime answers -1 on an error, so the result is compared with 1 and not just
        // tested for being nonzero.
        EXPECT_EQ(BN_check_prime(to_bn(q).get(), ctx.get(), nullptr), 1) << hex(q);
    }
}

// Primes come from the system's random source: the C library's rand()
// sequence is neither consumed nor reseeded.
TEST(BigInt, GetPrimeLeavesRandAlone) {
    std::srand(1);
    const int first = std::rand();
    const int second = std::rand();
    // Seeding again replays the same sequence. If GetPrime drew from rand(), the next value would
    // come later in the sequence than second; if it reseeded, the sequence would start elsewhere.
    std::srand(1);
    EXPECT_EQ(std::rand(), first);
    CBigInt p;
    p.GetPrime(4);
    EXPECT_EQ(std::rand(), second);
}

}  // namespace
