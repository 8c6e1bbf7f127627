// The probable-prime search of CBigInt.
#include <array>
#include <stdexcept>

#include "net/cipher/big_int.h"
#include "net/cipher/big_int_words.h"
#include "net/cipher/secure_random.h"

namespace {

constexpr unsigned kLargestSmallPrime = 4001;
constexpr unsigned kSmallPrimeCount = 550;

// The odd primes from 3 to 4001, in increasing order.
constexpr std::array<unsigned, kSmallPrimeCount> small_primes() {
    std::array<bool, kLargestSmallPrime + 1> composite{};
    std::array<unsigned, kSmallPrimeCount> out{};
    unsigned n = 0;
    for (unsigned i = 2; i <= kLargestSmallPrime; ++i) {
        if (composite[i]) continue;
        if (i > 2) out[n++] = i;
        for (unsigned j = i * i; j <= kLargestSmallPrime; j += i) composite[j] = true;
    }
    return out;
}

constexpr auto kSmallPrimes = small_primes();
static_assert(kSmallPrimes.front() == 3 && kSmallPrimes.back() == kLargestSmallPrime);

// Trials of the Euler test each candidate passes.
constexpr int kTrials = 5;

bool has_small_factor(const CBigInt& c) {
    for (const unsigned p : kSmallPrimes)
        if (bigint_words::mod_word(c.words, c.length, p) == 0) return true;
    return false;
}

// a^((c - 1) / 2) mod c is 1 or c - 1 for five random one-word bases a.
bool passes_euler_trials(const CBigInt& c) {
    const CBigInt k = c - 1u;
    const CBigInt s = k / 2u;
    for (int i = 0; i < kTrials; ++i) {
        std::uint32_t w;
        do w = SecureRandomWord();
        while (w < 2);
        CBigInt a;
        a = w;
        const CBigInt r = a.PowerMod(s, c);
        if (!(r == 1u) && !(r == k)) return false;
    }
    return true;
}

}  // namespace

CBigInt CBigInt::GetPrime(int n) {
    if (n < 1 || n > static_cast<int>(kCapacity)) throw std::length_error("prime size outside 1..35 words");
    const auto count = static_cast<unsigned>(n);
    CBigInt c;
    for (;;) {
        // The candidate: random words, the lowest made odd, the whole value
        // shifted up one bit (the top bit is lost) and bit 0 set again.
        c = 0u;
        SecureRandom(c.words, 4 * count);
        c.words[0] |= 1;
        for (unsigned i = count; i-- > 1;) c.words[i] = (c.words[i] << 1) | (c.words[i - 1] >> 31);
        c.words[0] = (c.words[0] << 1) | 1;
        c.length = bigint_words::significant(c.words, count);
        if (has_small_factor(c)) continue;
        if (!passes_euler_trials(c)) continue;
        *this = c;
        return c;
    }
}
