// Arithmetic on little-endian arrays of 32-bit words, under CBigInt: the
// schoolbook product, long division (Knuth's algorithm D), and modular
// exponentiation (Montgomery form for odd moduli). Lengths are word counts;
// no function allocates. Internal to the cipher layer.
#pragma once

#include <cstdint>

namespace bigint_words {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Longest operand the functions below accept, in words.
inline constexpr unsigned kMaxWords = 80;

inline void put_le32(unsigned char* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline u32 get_le32(const unsigned char* p) {
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

// Words up to and including the most significant nonzero one (0 for zero).
inline unsigned significant(const u32* w, unsigned n) {
    while (n > 0 && w[n - 1] == 0) --n;
    return n;
}

// out[0 .. la + lb) = a * b; out must not overlap the operands.
void mul(u32* out, const u32* a, unsigned la, const u32* b, unsigned lb);

// q[0 .. lu) = u / v and r[0 .. lv) = u mod v, for lu, lv <= kMaxWords and
// v's top word (v[lv - 1]) nonzero. Words of q and r beyond the result are
// zero.
void divmod(u32* q, u32* r, const u32* u, unsigned lu, const u32* v, unsigned lv);

// u mod v for a word v > 0.
u32 mod_word(const u32* u, unsigned lu, u32 v);

// out[0 .. lm) = base ^ e mod m, for lm >= 1 with m's top word nonzero and
// every length at most 35. An exponent of 0 gives 1 mod m.
void pow_mod(u32* out, const u32* base, unsigned lb, const u32* e, unsigned le, const u32* m, unsigned lm);

}  // namespace bigint_words
