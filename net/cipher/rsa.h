// CRSA: the own RSA over CBigInt, with key-pair generation and raw block
// encryption (no padding, no randomness). A block is the number its bytes
// form in little-endian order, raised to the key's exponent modulo its
// modulus.
//
// Key blob: the exponent's stored image at byte 0 (e in a public key, d in
// a private one), the modulus's at byte 148; 296 bytes in all, a user name
// at 768 when one was given. With L the modulus's word count, a cipher
// block has B = 4 L bytes and a plain block P = B - 1. A message of n bytes
// becomes k full blocks, a tail block of the remaining 0..P bytes and a
// length block holding that count: (k + 2) B bytes.
//
// Usable keys: an exponent of 1..35 words and a modulus of 1..32 words,
// both in normal form and above 1. Keys are generated from the system's
// random source. Each call works on its own object; any thread.
#pragma once

#include "net/cipher/big_int.h"

inline constexpr int kRsaKeyBlobSize = 296;
inline constexpr int kRsaNameOffset = 768;
inline constexpr unsigned kRsaMaxModulusWords = 32;

// Reads a key blob's exponent and modulus; false when the key is not usable.
bool ReadRsaKey(const unsigned char* key, CBigInt& exponent, CBigInt& modulus);

class CRSA {
public:
    CRSA() = default;
    virtual ~CRSA();
    CRSA(const CRSA&) = delete;
    CRSA& operator=(const CRSA&) = delete;

    // Writes both blobs (296 bytes each, both lengths 296) for a modulus of
    // about `bits` bits (128..1087): 0, or -1 with the blobs untouched.
    // The public exponent is a random prime coprime to phi; the modulus's
    // top byte is nonzero; a random block round-trips before the pair is
    // given out.
    int GetKeyPair(int bits, unsigned char* pubKey, int& pubLen, unsigned char* priKey, int& priLen);
    // The (k + 2) B bytes written, or -1 for an unusable key, bad arguments
    // or a block not below the modulus.
    int Rsa_Encrypt(const unsigned char* key, const unsigned char* in, int inLen, unsigned char* out);
    // The plain bytes written (at most inLen), or -1 for an unusable key,
    // an input that is not (k + 2) B bytes or a length block above P.
    int Rsa_Decrypt(const unsigned char* key, const unsigned char* in, int inLen, unsigned char* out);

    CBigInt p, q, phi, d, n, e;
};
