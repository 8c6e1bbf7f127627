/*
 * Does multiplication, division and modular powers on arrays of 32-bit words, least significant
 * first, with lengths passed alongside and output buffers supplied by the caller. pow_mod reduces
 * the base and then picks a method by the modulus: Montgomery multiplication with four-bit
 * exponent windows for an odd one, square and multiply with divmod for an even one. The Montgomery
 * setup also relies on divmod, to compute R^2 mod m. Divisors and moduli must come with a nonzero
 * top word.
 */
#include "net/cipher/big_int_words.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace bigint_words {

namespace {

using u128 = unsigned __int128;

// Longest modulus in 64-bit limbs.
constexpr unsigned kMaxLimbs = 18;

// -m0^-1 mod 2^64 for an odd m0 (Newton's iteration doubles the correct
// bits each step, starting from three).
u64 neg_inverse(u64 m0) {
    // An odd m0 is its own inverse modulo 8, which gives the three starting bits; five steps take
    // them to 6, 12, 24, 48 and 96, past the 64 needed.
    u64 x = m0;
    for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
    return ~x + 1;
}

// Montgomery arithmetic modulo an odd m of n 64-bit limbs, R = 2^(64 n).
class Montgomery {
public:
    Montgomery(const u32* m, unsigned lm) : n_((lm + 1) / 2) {
        to_limbs(m_, m, lm);
        minv_ = neg_inverse(m_[0]);
        // R^2 mod m, from 2^(128 n) divided by m.
        u32 big[4 * kMaxLimbs + 1] = {};
        big[4 * n_] = 1;
        u32 q[4 * kMaxLimbs + 1], r[2 * kMaxLimbs];
        divmod(q, r, big, 4 * n_ + 1, m, lm);
        // divmod writes lm words of r. With an odd lm the upper half of the top limb is still
        // unset, and to_limbs would read it.
        std::fill(r + lm, r + 2 * n_, 0u);
        to_limbs(r2_, r, 2 * n_);
    }

    unsigned limbs() const { return n_; }

    // x (32-bit words, below m) into Montgomery form.
    void enter(u64* out, const u32* x, unsigned lx) const {
        u64 plain[kMaxLimbs] = {};
        to_limbs(plain, x, lx);
        mul(out, plain, r2_);
    }

    // Montgomery form back to 32-bit words (2 n of them).
    void leave(u32* out, const u64* x) const {
        // Multiplying by a plain 1 leaves just the division by R, which takes the factor R out of
        // x.
        u64 one[kMaxLimbs] = {1};
        u64 plain[kMaxLimbs];
        mul(plain, x, one);
        for (unsigned i = 0; i < n_; ++i) {
            out[2 * i] = static_cast<u32>(plain[i]);
            out[2 * i + 1] = static_cast<u32>(plain[i] >> 32);
        }
    }

    // out = a b / R mod m (CIOS); out may alias a or b.
    void mul(u64* out, const u64* a, const u64* b) const {
        // Results gather here rather than in out, which is what permits aliasing.
        u64 t[kMaxLimbs + 2] = {};
        const unsigned n = n_;
        for (unsigned i = 0; i < n; ++i) {
            u64 c = 0;
            const u64 bi = b[i];
            for (unsigned j = 0; j < n; ++j) {
                const u128 s = static_cast<u128>(a[j]) * bi + t[j] + c;
                t[j] = static_cast<u64>(s);
                c = static_cast<u64>(s >> 64);
            }
            u128 s = static_cast<u128>(t[n]) + c;
            t[n] = static_cast<u64>(s);
            t[n + 1] = static_cast<u64>(s >> 64);
            // Chosen so that adding q * m clears the lowest limb, which the loop below then drops
            // by storing one place down. Scaled to decimal digits with m = 7, minv is 7, since 7 *
            // 7 = 49 is -1 modulo 10; t = 15 gives q = 5, and 15 + 35 = 50 shifts to 5.
            const u64 q = t[0] * minv_;
            s = static_cast<u128>(q) * m_[0] + t[0];
            c = static_cast<u64>(s >> 64);
            for (unsigned j = 1; j < n; ++j) {
                s = static_cast<u128>(q) * m_[j] + t[j] + c;
                t[j - 1] = static_cast<u64>(s);
                c = static_cast<u64>(s >> 64);
            }
            s = static_cast<u128>(t[n]) + c;
            t[n - 1] = static_cast<u64>(s);
            t[n] = t[n + 1] + static_cast<u64>(s >> 64);
        }
        // t < 2m: one subtraction at most.
        bool ge = t[n] != 0;
        if (!ge) {
            // Stays true when t equals m, so that the subtraction turns m into 0 and the result is
            // below m.
            ge = true;
            for (unsigned j = n; j-- > 0;)
                if (t[j] != m_[j]) {
                    ge = t[j] > m_[j];
                    break;
                }
        }
        if (ge) {
            u64 borrow = 0;
            for (unsigned j = 0; j < n; ++j) {
                const u128 d = static_cast<u128>(t[j]) - m_[j] - borrow;
                t[j] = static_cast<u64>(d);
                borrow = static_cast<u64>(d >> 64) & 1;
            }
        }
        std::copy(t, t + n, out);
    }

private:
    static void to_limbs(u64* out, const u32* w, unsigned lw) {
        // The OR needs a zeroed out. Word 3 lands in the upper half of limb 1.
        for (unsigned i = 0; i < lw; ++i) out[i / 2] |= u64{w[i]} << (32 * (i % 2));
    }

    unsigned n_;
    u64 m_[kMaxLimbs] = {};
    u64 r2_[kMaxLimbs] = {};
    u64 minv_ = 0;
};

// Bit i of e.
bool bit(const u32* e, unsigned i) { return (e[i / 32] >> (i % 32)) & 1; }

// Four bits of e from bit i up.
unsigned nibble(const u32* e, unsigned le, unsigned i) {
    unsigned v = 0;
    for (unsigned k = 0; k < 4; ++k)
        if (i + k < 32 * le && bit(e, i + k)) v |= 1u << k;
    return v;
}

void pow_mod_odd(u32* out, const u32* a, const u32* e, unsigned le, const u32* m, unsigned lm) {
    const Montgomery mont(m, lm);
    const unsigned n = mont.limbs();
    // a^0 .. a^15 in Montgomery form.
    u64 table[16][kMaxLimbs] = {};
    const u32 one = 1;
    mont.enter(table[0], &one, 1);
    mont.enter(table[1], a, lm);
    for (unsigned i = 2; i < 16; ++i) mont.mul(table[i], table[i - 1], table[1]);

    const unsigned bits = 32 * (le - 1) + static_cast<unsigned>(std::bit_width(e[le - 1]));
    // Rounds up to whole windows: the exponent 0x10001 has 17 bits, so at starts at 20 and the
    // windows read 1, 0, 0, 0, 1.
    unsigned at = (bits + 3) / 4 * 4;
    u64 x[kMaxLimbs];
    std::copy(table[0], table[0] + n, x);
    bool first = true;
    while (at > 0) {
        at -= 4;
        if (!first)
            for (int k = 0; k < 4; ++k) mont.mul(x, x, x);
        first = false;
        const unsigned w = nibble(e, le, at);
        if (w) mont.mul(x, x, table[w]);
    }
    u32 words[2 * kMaxLimbs] = {};
    mont.leave(words, x);
    std::copy(words, words + lm, out);
}

// Square and multiply with a full product and a division per step, for
// the even moduli Montgomery form does not serve.
void pow_mod_even(u32* out, const u32* a, const u32* e, unsigned le, const u32* m, unsigned lm) {
    u32 x[kMaxWords] = {};
    std::copy(a, a + lm, x);
    const unsigned bits = 32 * (le - 1) + static_cast<unsigned>(std::bit_width(e[le - 1]));
    u32 product[kMaxWords], q[kMaxWords], r[kMaxWords];
    auto mulmod = [&](const u32* y) {
        std::fill(product, product + 2 * lm, 0u);
        mul(product, x, lm, y, lm);
        divmod(q, r, product, 2 * lm, m, lm);
        std::copy(r, r + lm, x);
    };
    // x starts as a, which covers the top bit, so the loop begins one bit lower. For exponent 5,
    // binary 101, x goes from a to a^2, a^4 and a^5.
    for (unsigned i = bits - 1; i-- > 0;) {
        u32 copy[kMaxWords];
        std::copy(x, x + lm, copy);
        mulmod(copy);
        if (bit(e, i)) mulmod(a);
    }
    std::copy(x, x + lm, out);
}

}  // namespace

void mul(u32* out, const u32* a, unsigned la, const u32* b, unsigned lb) {
    std::fill(out, out + la + lb, 0u);
    for (unsigned j = 0; j < lb; ++j) {
        u64 carry = 0;
        const u64 bj = b[j];
        if (bj == 0) continue;
        for (unsigned i = 0; i < la; ++i) {
            const u64 t = a[i] * bj + out[i + j] + carry;
            out[i + j] = static_cast<u32>(t);
            carry = t >> 32;
        }
        // Earlier rows end one word lower, so this word is still zero and can be assigned.
        out[j + la] = static_cast<u32>(carry);
    }
}

u32 mod_word(const u32* u, unsigned lu, u32 v) {
    u64 rem = 0;
    // rem stays below v, so the shifted value fits 64 bits. For words 5, 1 (2^32 + 5) and v = 7,
    // rem is 1, then 2.
    for (unsigned i = lu; i-- > 0;) rem = ((rem << 32) | u[i]) % v;
    return static_cast<u32>(rem);
}

void divmod(u32* q, u32* r, const u32* u, unsigned lu, const u32* v, unsigned lv) {
    lu = significant(u, lu);
    std::fill(q, q + std::max(lu, 1u), 0u);
    std::fill(r, r + lv, 0u);
    if (lu < lv) {
        std::copy(u, u + lu, r);
        return;
    }
    // The general method below reads the divisor's second-highest word, so a single word is
    // divided separately.
    if (lv == 1) {
        u64 rem = 0;
        for (unsigned i = lu; i-- > 0;) {
            const u64 cur = (rem << 32) | u[i];
            q[i] = static_cast<u32>(cur / v[0]);
            rem = cur % v[0];
        }
        r[0] = static_cast<u32>(rem);
        return;
    }
    // Knuth D: normalise so that the divisor's top bit is set.
    const int s = std::countl_zero(v[lv - 1]);
    u32 vn[kMaxWords], un[kMaxWords + 1];
    // The tests of s avoid a shift by 32, which is undefined for 32-bit words.
    for (unsigned i = lv - 1; i > 0; --i) vn[i] = (v[i] << s) | (s ? v[i - 1] >> (32 - s) : 0);
    vn[0] = v[0] << s;
    un[lu] = s ? u[lu - 1] >> (32 - s) : 0;
    for (unsigned i = lu - 1; i > 0; --i) un[i] = (u[i] << s) | (s ? u[i - 1] >> (32 - s) : 0);
    un[0] = u[0] << s;

    constexpr u64 b = u64{1} << 32;
    for (unsigned j = lu - lv + 1; j-- > 0;) {
        const u64 num = (u64{un[j + lv]} << 32) | un[j + lv - 1];
        u64 qhat = num / vn[lv - 1];
        u64 rhat = num % vn[lv - 1];
        // Corrects the estimate with the next divisor word. Once rhat reaches b the test can no
        // longer hold, and rhat << 32 would overflow.
        while (qhat >= b || qhat * vn[lv - 2] > ((rhat << 32) | un[j + lv - 2])) {
            --qhat;
            rhat += vn[lv - 1];
            if (rhat >= b) break;
        }
        // un[j .. j + lv] -= qhat * vn.
        std::int64_t t = 0;
        u64 k = 0;
        for (unsigned i = 0; i < lv; ++i) {
            const u64 p = qhat * vn[i];
            t = static_cast<std::int64_t>(un[i + j]) - static_cast<std::int64_t>(k) -
                static_cast<std::int64_t>(p & 0xFFFFFFFFu);
            un[i + j] = static_cast<u32>(t);
            // A negative t shifts to a negative number, so subtracting it adds the borrow to k.
            k = (p >> 32) - static_cast<u64>(t >> 32);
        }
        t = static_cast<std::int64_t>(un[j + lv]) - static_cast<std::int64_t>(k);
        un[j + lv] = static_cast<u32>(t);
        q[j] = static_cast<u32>(qhat);
        if (t < 0) {
            // Rare: qhat was one too large; add the divisor back.
            --q[j];
            u64 c = 0;
            for (unsigned i = 0; i < lv; ++i) {
                const u64 sum = u64{un[i + j]} + vn[i] + c;
                un[i + j] = static_cast<u32>(sum);
                c = sum >> 32;
            }
            // The carry cancels the borrow that had wrapped this top word.
            un[j + lv] = static_cast<u32>(un[j + lv] + c);
        }
    }
    for (unsigned i = 0; i < lv; ++i) r[i] = (un[i] >> s) | (s ? static_cast<u32>(u64{un[i + 1]} << (32 - s)) : 0);
}

void pow_mod(u32* out, const u32* base, unsigned lb, const u32* e, unsigned le, const u32* m, unsigned lm) {
    std::fill(out, out + lm, 0u);
    lb = significant(base, lb);
    le = significant(e, le);
    // Everything is 0 modulo 1, so this must precede the exponent-0 case, which stores 1.
    if (lm == 1 && m[0] == 1) return;
    // The base reduced first: the result never depends on its size.
    u32 a[kMaxWords] = {};
    if (lb >= lm) {
        u32 q[kMaxWords];
        divmod(q, a, base, lb, m, lm);
    } else {
        std::copy(base, base + lb, a);
    }
    if (le == 0) {
        out[0] = 1;
        return;
    }
    // neg_inverse exists only for an odd lowest limb.
    if (m[0] & 1)
        pow_mod_odd(out, a, e, le, m, lm);
    else
        pow_mod_even(out, a, e, le, m, lm);
}

}  // namespace bigint_words
