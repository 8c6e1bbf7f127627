// CBigInt: the unsigned multi-precision integer of the own RSA (rsa.h).
//
// A value is a plain record of fixed capacity, 35 words of 32 bits, least
// significant word first; key blobs store it as its raw 148-byte image
// (reserved, length, words, little-endian), so the layout is a stored
// format. Every operation returns a new value in normal form (the word at
// length - 1 nonzero, every word from length on zero; zero is length 1),
// except the product with a zero factor, which has length 0.
//
// Refused input throws: a result that does not fit 35 words
// (std::length_error) and a zero divisor or modulus (std::domain_error).
// GetPrime draws from the operating system's random source and never
// touches the C library's rand().
//
// Values carry no locks and share nothing; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class CBigInt {
public:
    static constexpr unsigned kCapacity = 35;
    // Bytes of the stored image: reserved, length, 35 words.
    static constexpr std::size_t kImageSize = 8 + 4 * kCapacity;

    CBigInt() = default;
    CBigInt(const CBigInt&) = default;
    CBigInt& operator=(const CBigInt&) = default;
    // The one-word value v.
    CBigInt& operator=(unsigned int v);

    bool operator==(const CBigInt& a) const;
    bool operator!=(const CBigInt& a) const { return !(*this == a); }
    // True when the value is the single word v.
    bool operator==(unsigned int v) const { return length == 1 && words[0] == v; }
    bool operator!=(unsigned int v) const { return !(*this == v); }
    // A longer value is the greater; at equal length the words decide.
    bool operator>(const CBigInt& a) const;
    bool operator<(const CBigInt& a) const { return a > *this; }
    bool operator>(unsigned int v) const { return length > 1 || words[0] > v; }
    bool operator<(unsigned int v) const { return length == 1 && words[0] < v; }

    CBigInt operator+(const CBigInt& a) const;
    CBigInt operator+(unsigned int v) const;
    // Zero when the operand is not smaller than this.
    CBigInt operator-(const CBigInt& a) const;
    CBigInt operator-(unsigned int v) const;
    CBigInt operator*(const CBigInt& a) const;
    CBigInt operator*(unsigned int v) const;
    CBigInt operator/(const CBigInt& a) const;
    CBigInt operator/(unsigned int v) const;
    CBigInt operator%(const CBigInt& a) const;
    // The remainder as a one-word value.
    CBigInt operator%(unsigned int v) const;

    // The square of this.
    CBigInt Power() const;
    // This to the power e, modulo m (an exponent of 0 gives 1 mod m, of 1
    // this mod m).
    CBigInt PowerMod(const CBigInt& e, const CBigInt& m) const;
    // The inverse of this modulo A when the two are coprime (extended
    // Euclid); otherwise whatever the steps give.
    CBigInt Reversion(const CBigInt& A) const;
    // Makes this a random probable prime of n words (1..35): odd, bit 1
    // set, free of the odd primes up to 4001 and passing five random
    // Euler tests. Returns a copy.
    CBigInt GetPrime(int n);

    // Number of significant bits (0 for zero).
    unsigned bit_length() const;
    bool is_zero() const { return length == 0 || (length == 1 && words[0] == 0); }

    // The stored image, little-endian, kImageSize bytes.
    void store(unsigned char* out) const;
    // Reads an image; false (and this unchanged) unless its length is
    // 1..max_words and it is in normal form.
    bool load(const unsigned char* in, unsigned max_words = kCapacity);

    // Fields, in the order of the stored image.
    std::uint32_t reserved = 0;
    std::uint32_t length = 1;
    std::uint32_t words[kCapacity] = {};
};

static_assert(sizeof(CBigInt) == CBigInt::kImageSize);

// Greatest common divisor of two values (either may be zero).
CBigInt Gcd(CBigInt a, CBigInt b);
