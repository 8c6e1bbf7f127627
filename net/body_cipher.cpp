/*
 * Enciphers and deciphers whole message bodies and loads the private keys used on receipt. The two
 * public body functions wrap a switch over the mode in a catch-all. Each case sizes and allocates
 * an output block, runs its cipher, and passes the block to the caller through hand_over once the
 * cipher reports a positive length. Until then a ByteBlock owns the memory, so an early return or
 * an exception frees it. The key reader stands apart: it fills the caller's buffer and keeps the
 * bytes only if they form a usable key.
 */
#include "net/body_cipher.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <memory>

#include "net/cipher/key_file.h"
#include "net/cipher/openssl_blob.h"
#include "net/cipher/rijndael.h"
#include "net/cipher/rsa.h"
#include "net/cipher/vrcrypt.h"
#include "net/key_name.h"
#include "net/malloc_block.h"
#include "runtime/alloc.h"

namespace {

constexpr int kSymmetricKeyLength = 32;

using ByteBlock = std::unique_ptr<unsigned char, BlockFree>;

// A size of zero or less gives an empty block, so callers need just the one null test.
ByteBlock allocate(long long n) { return ByteBlock(static_cast<unsigned char*>(n > 0 ? VRQ_Malloc(n) : nullptr)); }

// The result of a cipher call: its length in the block, or failure.
bool hand_over(ByteBlock& block, int n, void*& out, u64& outLength) {
    // Zero counts as failure too. The block keeps its memory here, and out and outLength stay
    // untouched.
    if (n <= 0) return false;
    out = block.release();
    outLength = static_cast<u64>(n);
    return true;
}

// The bits of a mode-10 key blob, when it may encipher: a multiple of 128
// from 128 to 2048 and a DER that ends before the user name.
unsigned usable_bits(const void* key) {
    const openssl_blob::BlobHeader b = openssl_blob::read_header(key);
    return b.bits >= 128 && openssl_blob::valid(b) ? b.bits : 0;
}

bool encipher(int mode, const void* key, const void* in, u64 inLength, void*& out, u64& outLength) {
    // The ciphers take int lengths. The margin of 64 also keeps the padded size within int: the
    // longest input let through, 2147483583 bytes, plus 32 is 2147483615.
    if (!key || !in || inLength == 0 || inLength > INT_MAX - 64) return false;
    const int p = static_cast<int>(inLength);
    const auto* src = static_cast<const unsigned char*>(in);
    const auto* k = static_cast<const unsigned char*>(key);
    switch (mode) {
        case kModeRijndael: {
            // PKCS#7 adds at least one byte even to input that fills its last block, so the output
            // needs more room than the input.
            ByteBlock block = allocate(static_cast<long long>(p) + 32);
            if (!block) return false;
            Rijndael r;
            r.init(Rijndael::CBC, Rijndael::Encrypt, k, kSymmetricKeyLength);
            return hand_over(block, r.padEncrypt(src, p, block.get()), out, outLength);
        }
        case kModeRsa: {
            CBigInt exponent, modulus;
            // The key is parsed here just for the modulus length that sizes the block; the cipher
            // call gets the raw blob.
            if (!ReadRsaKey(k, exponent, modulus)) return false;
            const long long w = modulus.length;
            // Room grows with the key and the input: p = 1000 and w = 32 give 1000 + 256 + 1000 /
            // 127 = 1263. The sum is taken in 64 bits because a long input can pass the check
            // above and still exceed INT_MAX here.
            const long long size = p + 8 * w + p / (4 * w - 1);
            if (size > INT_MAX) return false;
            ByteBlock block = allocate(size);
            if (!block) return false;
            return hand_over(block, vr_Encrypt_Rsa(k, src, p, block.get()), out, outLength);
        }
        case kModeAes: {
            ByteBlock block = allocate(OpenSSL_AES_len(p));
            if (!block) return false;
            return hand_over(block, OpenSSL_Encrypt_Aes(k, kSymmetricKeyLength, src, p, block.get()), out, outLength);
        }
        case kModeOpenSslRsa: {
            // Checked before allocating, since the bit count determines the output size.
            const unsigned bits = usable_bits(key);
            if (bits == 0) return false;
            ByteBlock block = allocate(OpenSSL_Rsa_len(p, static_cast<int>(bits)));
            if (!block) return false;
            return hand_over(block, OpenSSL_Encrypt_RsaEx(key, src, p, block.get(), 0), out, outLength);
        }
        default:
            return false;
    }
}

bool decipher(int mode, const void* key, const void* in, u64 inLength, void*& out, u64& outLength) {
    if (!key || !in || inLength == 0 || inLength > INT_MAX - 64) return false;
    const int l = static_cast<int>(inLength);
    const auto* src = static_cast<const unsigned char*>(in);
    const auto* k = static_cast<const unsigned char*>(key);
    switch (mode) {
        case kModeRijndael: {
            ByteBlock block = allocate(static_cast<long long>(l) + 32);
            if (!block) return false;
            Rijndael r;
            r.init(Rijndael::CBC, Rijndael::Decrypt, k, kSymmetricKeyLength);
            return hand_over(block, r.padDecrypt(src, l, block.get()), out, outLength);
        }
        case kModeRsa: {
            // Unlike enciphering, the size does not depend on the key, so the key is not parsed
            // first.
            ByteBlock block = allocate(l);
            if (!block) return false;
            return hand_over(block, vr_Decrypt_Rsa(k, src, l, block.get()), out, outLength);
        }
        case kModeAes: {
            ByteBlock block = allocate(l);
            if (!block) return false;
            return hand_over(block, OpenSSL_Decrypt_Aes(k, kSymmetricKeyLength, src, l, block.get()), out, outLength);
        }
        case kModeOpenSslRsa: {
            ByteBlock block = allocate(l);
            if (!block) return false;
            return hand_over(block, OpenSSL_Decrypt_RsaEx(key, src, l, block.get(), 0), out, outLength);
        }
        default:
            return false;
    }
}

}  // namespace

// The body codec calls through this table until SetCipherBackend puts another in its place.
const CipherBackend kBodyCipherBackend{EncipherBody, DecipherBody};

// Exceptions end here as false. hand_over is the last step, so out is not set when one is thrown.
bool EncipherBody(int mode, const void* key, const void* in, u64 inLength, void*& out, u64& outLength) {
    try {
        return encipher(mode, key, in, inLength, out, outLength);
    } catch (...) {
        return false;
    }
}

// The codec turns a false from here into NotConverted, and the body is carried as it came.
bool DecipherBody(int mode, const void* key, const void* in, u64 inLength, void*& out, u64& outLength) {
    try {
        return decipher(mode, key, in, inLength, out, outLength);
    } catch (...) {
        return false;
    }
}

// Returns the number of key bytes left in out, or 0 if nothing was read or the key was refused.
// out needs kPrivateKeyRoom bytes for either kind, because that much is cleared first.
std::size_t ReadPrivateKeyFile(const char* path, bool second, unsigned char* out) {
    if (!out) return 0;
    std::memset(out, 0, kPrivateKeyRoom);
    const std::size_t held = ReadKeyFile(path, out, kPrivateKeySize, second ? kPrivateKeyRoom : kPrivateKeySize);
    if (held == 0) return 0;
    bool usable;
    if (second) {
        // Checked against the bytes read, not the buffer size, so a truncated file cannot pass on
        // the zeros behind it.
        usable = openssl_blob::holds_der(openssl_blob::read_header(out), held);
    } else {
        CBigInt exponent, modulus;
        usable = ReadRsaKey(out, exponent, modulus);
        // The parsed private exponent is a second copy of the secret on the stack; explicit_bzero
        // is not optimised away as a plain memset could be.
        explicit_bzero(&exponent, sizeof exponent);
    }
    if (!usable) {
        // A refused key must not stay in the caller's buffer; the bytes past held are still zero
        // from the clearing above.
        explicit_bzero(out, held);
        return 0;
    }
    return held;
}
