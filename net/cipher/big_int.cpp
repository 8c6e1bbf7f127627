/*
 * Implements the arithmetic, comparison and stored image of a fixed-capacity unsigned integer on
 * top of the word routines in bigint_words. Computed results are built in local buffers or values
 * and trimmed to their significant words. The operators count on normal form: comparison ranks by
 * length first, and addition and subtraction read the shorter operand past its length, expecting
 * zeros there. Division, remainder and modular power test for a zero divisor themselves, because
 * the word routines do not.
 */
#include "net/cipher/big_int.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "net/cipher/big_int_words.h"

using bigint_words::u32;
using bigint_words::u64;

namespace {

[[noreturn]] void too_long() { throw std::length_error("big integer beyond 35 words"); }
[[noreturn]] void zero_divisor() { throw std::domain_error("big integer division by zero"); }

// Words in use: a length-0 value (a zero product) reads as no words.
unsigned used(const CBigInt& x) { return std::min<unsigned>(x.length, CBigInt::kCapacity); }

// A value from `n` words, leading zeros dropped; zero has length 1.
CBigInt from_words(const u32* w, unsigned n) {
    n = bigint_words::significant(w, n);
    // Must come before the copy, since the buffer can be longer than r.words: a sum carrying out
    // of word 34 arrives with n = 36.
    if (n > CBigInt::kCapacity) too_long();
    CBigInt r;
    std::copy(w, w + n, r.words);
    r.length = n == 0 ? 1 : n;
    return r;
}

bool divisor_is_zero(const CBigInt& a) { return bigint_words::significant(a.words, used(a)) == 0; }

}  // namespace

CBigInt& CBigInt::operator=(unsigned int v) {
    reserved = 0;
    length = 1;
    std::fill(std::begin(words), std::end(words), 0u);
    words[0] = v;
    return *this;
}

bool CBigInt::operator==(const CBigInt& a) const {
    // A zero product has length 0 and so differs from a zero of length 1; is_zero accepts both.
    if (length != a.length) return false;
    return std::equal(words, words + used(*this), a.words);
}

bool CBigInt::operator>(const CBigInt& a) const {
    if (length != a.length) return length > a.length;
    for (unsigned i = used(*this); i-- > 0;)
        if (words[i] != a.words[i]) return words[i] > a.words[i];
    return false;
}

CBigInt CBigInt::operator+(const CBigInt& a) const {
    u32 sum[kCapacity + 1] = {};
    const unsigned n = std::max(used(*this), used(a));
    u64 carry = 0;
    for (unsigned i = 0; i < n; ++i) {
        const u64 s = u64{words[i]} + a.words[i] + carry;
        sum[i] = static_cast<u32>(s);
        carry = s >> 32;
    }
    sum[n] = static_cast<u32>(carry);
    return from_words(sum, n + 1);
}

CBigInt CBigInt::operator+(unsigned int v) const {
    CBigInt b;
    b = v;
    return *this + b;
}

CBigInt CBigInt::operator-(const CBigInt& a) const {
    CBigInt r;
    if (!(*this > a)) return r;
    u32 diff[kCapacity] = {};
    const unsigned n = used(*this);
    u64 borrow = 0;
    for (unsigned i = 0; i < n; ++i) {
        // A negative difference wraps modulo 2^64 and sets bit 32, which becomes the next borrow:
        // 0 - 1 stores 0xFFFFFFFF and borrows 1.
        const u64 d = u64{words[i]} - a.words[i] - borrow;
        diff[i] = static_cast<u32>(d);
        borrow = (d >> 32) & 1;
    }
    return from_words(diff, n);
}

CBigInt CBigInt::operator-(unsigned int v) const {
    CBigInt r;
    if (used(*this) <= 1 && words[0] <= v) return r;
    r = *this;
    if (r.length == 0) r.length = 1;
    const u32 w0 = r.words[0];
    r.words[0] = w0 - v;
    // The borrow turns zero words into 0xFFFFFFFF and ends at the first nonzero one. Words 0, 0, 1
    // less 1 become 0xFFFFFFFF, 0xFFFFFFFF, 0, and the length falls from 3 to 2.
    if (w0 < v) {
        for (unsigned i = 1; i < r.length; ++i) {
            if (r.words[i] != 0) {
                --r.words[i];
                break;
            }
            r.words[i] = 0xFFFFFFFFu;
        }
    }
    if (r.length > 1 && r.words[r.length - 1] == 0) --r.length;
    return r;
}

CBigInt CBigInt::operator*(const CBigInt& a) const {
    const unsigned la = used(*this), lb = used(a);
    u32 product[2 * kCapacity] = {};
    bigint_words::mul(product, words, la, a.words, lb);
    const unsigned n = bigint_words::significant(product, la + lb);
    if (n > kCapacity) too_long();
    CBigInt r;
    std::copy(product, product + n, r.words);
    // A zero factor leaves no significant word: length 0.
    r.length = n;
    return r;
}

CBigInt CBigInt::operator*(unsigned int v) const {
    u32 product[kCapacity + 1] = {};
    const unsigned n = used(*this);
    u64 carry = 0;
    for (unsigned i = 0; i < n; ++i) {
        const u64 p = u64{words[i]} * v + carry;
        product[i] = static_cast<u32>(p);
        carry = p >> 32;
    }
    product[n] = static_cast<u32>(carry);
    return from_words(product, n + 1);
}

CBigInt CBigInt::operator/(const CBigInt& a) const {
    if (divisor_is_zero(a)) zero_divisor();
    u32 q[kCapacity] = {}, r[kCapacity] = {};
    const unsigned n = used(*this);
    // divmod needs a divisor whose top word is nonzero, hence the significant length rather than
    // a.length.
    bigint_words::divmod(q, r, words, n, a.words, bigint_words::significant(a.words, used(a)));
    return from_words(q, n);
}

CBigInt CBigInt::operator/(unsigned int v) const {
    CBigInt b;
    b = v;
    return *this / b;
}

CBigInt CBigInt::operator%(const CBigInt& a) const {
    if (divisor_is_zero(a)) zero_divisor();
    // A value shorter than the divisor is its own remainder.
    if (used(*this) < used(a)) return *this;
    u32 q[kCapacity] = {}, r[kCapacity] = {};
    const unsigned la = bigint_words::significant(a.words, used(a));
    bigint_words::divmod(q, r, words, used(*this), a.words, la);
    return from_words(r, la);
}

CBigInt CBigInt::operator%(unsigned int v) const {
    if (v == 0) zero_divisor();
    CBigInt r;
    r = bigint_words::mod_word(words, used(*this), v);
    return r;
}

CBigInt CBigInt::Power() const { return *this * *this; }

CBigInt CBigInt::PowerMod(const CBigInt& e, const CBigInt& m) const {
    const unsigned lm = bigint_words::significant(m.words, used(m));
    if (lm == 0) zero_divisor();
    u32 out[kCapacity] = {};
    bigint_words::pow_mod(out, words, bigint_words::significant(words, used(*this)), e.words,
                          bigint_words::significant(e.words, used(e)), m.words, lm);
    return from_words(out, lm);
}

// Works on magnitudes and keeps signs apart: sx and sy are 1 while X or Y is positive, 0 when
// negative. Modulo A, M stays equal to X times this and E to Y times this, signs included, so X is
// the inverse once E is 0 and M is 1. For 3 modulo 7 the quotients are 2 and 3, X ends as 2 with
// sx = 0, and the result is 7 - 2 = 5.
CBigInt CBigInt::Reversion(const CBigInt& A) const {
    CBigInt M = A, E = *this, X, Y, T, I, J;
    X = 0u;
    Y = 1u;
    int sx = 1, sy = 1;
    while (!E.is_zero()) {
        I = M / E;
        J = M % E;
        M = E;
        E = J;
        T = Y;
        Y = Y * I;
        if (sx == sy) {
            if (!(Y > X)) {
                Y = X - Y;
            } else {
                Y = Y - X;
                sy = 0;
            }
        } else {
            // X and the product have opposite signs here, so subtracting the product adds the
            // magnitudes. X and Y then trade signs, which flips both flags.
            Y = X + Y;
            sx = 1 - sx;
            sy = 1 - sy;
        }
        X = T;
    }
    return sx == 1 ? X : A - X;
}

unsigned CBigInt::bit_length() const {
    const unsigned n = bigint_words::significant(words, used(*this));
    if (n == 0) return 0;
    // For 2^32, n is 2 and the top word 1, giving 32 + (32 - 31) = 33.
    return 32 * (n - 1) + static_cast<unsigned>(32 - __builtin_clz(words[n - 1]));
}

void CBigInt::store(unsigned char* out) const {
    bigint_words::put_le32(out, reserved);
    bigint_words::put_le32(out + 4, length);
    for (unsigned i = 0; i < kCapacity; ++i) bigint_words::put_le32(out + 8 + 4 * i, words[i]);
}

// Decodes into r and assigns it after the last check, so a refused image changes nothing.
bool CBigInt::load(const unsigned char* in, unsigned max_words) {
    CBigInt r;
    r.reserved = bigint_words::get_le32(in);
    r.length = bigint_words::get_le32(in + 4);
    if (r.length < 1 || r.length > std::min(max_words, kCapacity)) return false;
    for (unsigned i = 0; i < kCapacity; ++i) r.words[i] = bigint_words::get_le32(in + 8 + 4 * i);
    if (r.length > 1 && r.words[r.length - 1] == 0) return false;
    // Nonzero words past the length would enter later sums, which read them as part of the value.
    for (unsigned i = r.length; i < kCapacity; ++i)
        if (r.words[i] != 0) return false;
    *this = r;
    return true;
}

CBigInt Gcd(CBigInt a, CBigInt b) {
    // Gives a zero product length 1, so that a zero result is in normal form.
    if (a.length == 0) a = 0u;
    if (b.length == 0) b = 0u;
    while (!b.is_zero()) {
        CBigInt r = a % b;
        a = b;
        b = r;
    }
    return a;
}
