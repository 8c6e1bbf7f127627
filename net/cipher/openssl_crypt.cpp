// The OpenSSL_ entry points, through EVP: PKCS#1 v1.5 RSA over key blobs
// and AES-CBC with a zero IV and the final block of the body modes.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <strings.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "net/cipher/openssl_blob.h"
#include "net/cipher/vrcrypt.h"

namespace {

using openssl_blob::BlobHeader;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Clears what OpenSSL left on the thread's error queue on the way out.
struct ErrorQueueGuard {
    // Each entry point that uses this guard declares it first, so it is destroyed last, after the
    // key and context objects are freed.
    ~ErrorQueueGuard() { ERR_clear_error(); }
};

constexpr int kFailed = -1;
constexpr int kNoKey = -2;
constexpr int kBadArguments = -3;
// PKCS#1 v1.5 padding takes at least 11 bytes, so a block of k bytes carries at most k - 11: 117
// of 128 for a 1024-bit key.
constexpr int kPkcs1Overhead = 11;

enum class KeyKind { Public, Private };

Pkey parse_private(const BlobHeader& b) {
    // d2i moves the pointer it is given, so it gets a local copy and b.der keeps pointing at the
    // start for a second parse.
    const unsigned char* p = b.der;
    return Pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, b.der_length));
}

Pkey parse_public(const BlobHeader& b) {
    const unsigned char* p = b.der;
    return Pkey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, b.der_length));
}

// A context for one kind of operation, PKCS#1 v1.5 padded; null on failure.
PkeyCtx padded_context(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*)) {
    // `init` fixes the operation and has to run first: the padding can be set only on a context
    // that already has one.
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return {};
    return ctx;
}

// The length is in bytes; the null for other lengths is also how the AES entry points check
// keyLen.
const EVP_CIPHER* aes_cbc(int keyLen) {
    switch (keyLen) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default: return nullptr;
    }
}

// A CBC context from a zero IV, padding off; null when OpenSSL refuses.
CipherCtx aes_context(const EVP_CIPHER* cipher, const unsigned char* key, bool encrypt) {
    static const unsigned char kZeroIv[16] = {};
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Padding must be off: otherwise OpenSSL would hold back the last block when decrypting, and
    // the n != inLen test in OpenSSL_Decrypt_Aes would fail.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, kZeroIv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return {};
    return ctx;
}

}  // namespace

extern "C" {

// Both encodings are measured and finished in private vectors before the caller's buffers are
// touched, so a failure leaves them as they were. Each buffer must have room for blob_size(bits)
// bytes.
int OpenSSL_GenKey_rsa(char* pubKey, int* pubLen, char* priKey, int* priLen, int bits, const char* name) {
    ErrorQueueGuard errors;
    if (!pubKey || !pubLen || !priKey || !priLen) return kFailed;
    // bits_allowed accepts 0, so zero has to be refused separately.
    if (bits <= 0 || !openssl_blob::bits_allowed(static_cast<unsigned>(bits))) return kFailed;
    const Pkey key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    if (!key) return kFailed;
    const int limit = openssl_blob::der_limit(static_cast<unsigned>(bits));
    const int pubDer = i2d_PublicKey(key.get(), nullptr);
    const int priDer = i2d_PrivateKey(key.get(), nullptr);
    // For 1024 bits the limit is 761: a DER of 760 bytes after the 8-byte header ends at 768, just
    // where the name begins (1024 - 256).
    if (pubDer < 1 || pubDer >= limit || priDer < 1 || priDer >= limit) return kFailed;
    std::vector<unsigned char> pub(static_cast<std::size_t>(pubDer)), pri(static_cast<std::size_t>(priDer));
    // i2d advances the pointers it writes through; p and q are spare copies, and the vectors still
    // know where the data starts.
    unsigned char* p = pub.data();
    unsigned char* q = pri.data();
    const bool encoded = i2d_PublicKey(key.get(), &p) == pubDer && i2d_PrivateKey(key.get(), &q) == priDer;
    if (encoded) {
        const int size = openssl_blob::blob_size(static_cast<unsigned>(bits));
        auto* pubOut = reinterpret_cast<unsigned char*>(pubKey);
        auto* priOut = reinterpret_cast<unsigned char*>(priKey);
        openssl_blob::write_header(pubOut, pubDer, static_cast<unsigned>(bits));
        std::memcpy(pubOut + openssl_blob::kHeaderSize, pub.data(), pub.size());
        openssl_blob::write_header(priOut, priDer, static_cast<unsigned>(bits));
        std::memcpy(priOut + openssl_blob::kHeaderSize, pri.data(), pri.size());
        *pubLen = size;
        *priLen = size;
        if (name) {
            std::strncpy(pubKey + size - openssl_blob::kNameFromEnd, name, openssl_blob::kNameLength);
            std::strncpy(priKey + size - openssl_blob::kNameFromEnd, name, openssl_blob::kNameLength);
        }
    }
    // This copy of the private key is wiped whether or not the encoding worked.
    explicit_bzero(pri.data(), pri.size());
    return encoded ? 0 : kFailed;
}

// Returns 1 for a private key, 2 for a public one and 0 for neither, decided by which parser
// accepts the DER.
int OpenSSL_Key_Type(const void* blob, int blobLen) {
    ErrorQueueGuard errors;
    if (!blob || blobLen < openssl_blob::kHeaderSize + 1) return 0;
    const BlobHeader b = openssl_blob::read_header(blob);
    if (b.bits == 0 || !openssl_blob::bits_allowed(b.bits)) return 0;
    // The DER must end before the name field, measured here from blobLen: 1024 gives at most 760
    // bytes, the same bound as der_limit.
    if (b.der_length < 0 || b.der_length >= blobLen - openssl_blob::kHeaderSize - openssl_blob::kNameFromEnd + 1)
        return 0;
    if (parse_private(b)) return 1;
    if (parse_public(b)) return 2;
    return 0;
}

int OpenSSL_Rsa_len(int inLen, int bits) {
    // The number of blocks is rounded up, and 64-bit arithmetic keeps the product from
    // overflowing. For 1024 bits and 200 bytes, k = 128 and m = 117, so (200 + 116) / 117 = 2
    // blocks, or 256 bytes.
    const long long k = bits / 8;
    if (inLen < 0 || k <= kPkcs1Overhead) return 0;
    const long long m = k - kPkcs1Overhead;
    const long long n = (inLen + m - 1) / m * k;
    return n > INT_MAX ? 0 : static_cast<int>(n);
}

int OpenSSL_Encrypt_Rsa_OutBufLen(const void* blob, int inLen) {
    if (!blob) return 0;
    const BlobHeader b = openssl_blob::read_header(blob);
    if (b.bits == 0 || !openssl_blob::valid(b)) return 0;
    return OpenSSL_Rsa_len(inLen, static_cast<int>(b.bits));
}

// Splits the input into pieces of at most k - 11 bytes, each giving k bytes of output, so `out`
// needs the size OpenSSL_Rsa_len reports. Kind 1 takes a public key, kind 2 a private one; other
// values try private first, then public. A private key pads and signs the raw bytes without a
// digest, which verify_recover undoes in OpenSSL_Decrypt_RsaEx.
int OpenSSL_Encrypt_RsaEx(const void* blob, const unsigned char* in, int inLen, unsigned char* out, int kind) {
    ErrorQueueGuard errors;
    if (!blob || !in || !out || inLen < 1) return kBadArguments;
    const BlobHeader b = openssl_blob::read_header(blob);
    if (!openssl_blob::valid(b)) return kBadArguments;
    const int k = static_cast<int>(b.bits / 8);
    // inLen is at least 1 here, so a total of 0 with a usable k means the output size would not
    // fit an int. A k that is too small passes on, so that a blob without a key still reports
    // kNoKey.
    const int total = k > kPkcs1Overhead ? OpenSSL_Rsa_len(inLen, static_cast<int>(b.bits)) : 0;
    if (k > kPkcs1Overhead && total == 0) return kBadArguments;

    Pkey key;
    KeyKind use = KeyKind::Private;
    if (kind != 1) key = parse_private(b);
    if (!key && kind != 2) {
        key = parse_public(b);
        use = KeyKind::Public;
    }
    if (!key) return kNoKey;
    // Until now k came from the blob's header alone; it must match the parsed key, because the
    // output advances by k.
    if (EVP_PKEY_get_size(key.get()) != k || k <= kPkcs1Overhead) return kFailed;
    const int m = k - kPkcs1Overhead;
    const PkeyCtx ctx = padded_context(key.get(), use == KeyKind::Public ? EVP_PKEY_encrypt_init : EVP_PKEY_sign_init);
    if (!ctx) return kFailed;
    int at = 0, pos = 0;
    while (at < inLen) {
        const int n = inLen - at > m ? m : inLen - at;
        // outLen is the room on the way in and the size written on the way out, so it is set again
        // for each block.
        std::size_t outLen = static_cast<std::size_t>(k);
        const int rc = use == KeyKind::Public
                           ? EVP_PKEY_encrypt(ctx.get(), out + pos, &outLen, in + at, static_cast<std::size_t>(n))
                           : EVP_PKEY_sign(ctx.get(), out + pos, &outLen, in + at, static_cast<std::size_t>(n));
        if (rc <= 0 || outLen != static_cast<std::size_t>(k)) return kFailed;
        at += n;
        pos += k;
    }
    return total;
}

int OpenSSL_Encrypt_Rsa(const void* blob, const unsigned char* in, int inLen, unsigned char* out) {
    return OpenSSL_Encrypt_RsaEx(blob, in, inLen, out, 0);
}

// Takes the same kinds as OpenSSL_Encrypt_RsaEx, but other values try public first, since the
// default there is to use the private key. `out` receives at most k - 11 bytes per block, and the
// result is their sum.
int OpenSSL_Decrypt_RsaEx(const void* blob, const unsigned char* in, int inLen, unsigned char* out, int kind) {
    ErrorQueueGuard errors;
    if (!blob || !in || !out || inLen < 1) return kBadArguments;
    const BlobHeader b = openssl_blob::read_header(blob);
    if (!openssl_blob::valid(b)) return kBadArguments;
    const int k = static_cast<int>(b.bits / 8);
    // valid() lets a bit count of 0 through, so k may be 0 here and the remainder must not be
    // taken. The size check below stops such a blob before inLen / k.
    if (k > 0 && inLen % k != 0) return kBadArguments;

    Pkey key;
    KeyKind use = KeyKind::Public;
    if (kind != 2) key = parse_public(b);
    if (!key) {
        if (kind == 1) return kNoKey;
        key = parse_private(b);
        use = KeyKind::Private;
    }
    if (!key) return kNoKey;
    if (EVP_PKEY_get_size(key.get()) != k || k <= kPkcs1Overhead) return kFailed;
    const int m = k - kPkcs1Overhead;
    const PkeyCtx ctx =
        padded_context(key.get(), use == KeyKind::Public ? EVP_PKEY_verify_recover_init : EVP_PKEY_decrypt_init);
    if (!ctx) return kFailed;
    unsigned char plain[openssl_blob::kMaxBits / 8];
    const int blocks = inLen / k;
    int pos = 0;
    int rc = 0;
    for (int i = 0; i < blocks; ++i) {
        std::size_t n = sizeof plain;
        const unsigned char* block = in + static_cast<std::ptrdiff_t>(i) * k;
        rc = use == KeyKind::Public
                 ? EVP_PKEY_verify_recover(ctx.get(), plain, &n, block, static_cast<std::size_t>(k))
                 : EVP_PKEY_decrypt(ctx.get(), plain, &n, block, static_cast<std::size_t>(k));
        // Every block but the last carries exactly m bytes.
        if (rc <= 0 || n > static_cast<std::size_t>(m) || (i + 1 < blocks && n != static_cast<std::size_t>(m))) {
            // The break may come from a bad length while rc is positive, so rc is overwritten for
            // the test after the loop.
            rc = kFailed;
            break;
        }
        std::memcpy(out + pos, plain, n);
        pos += static_cast<int>(n);
    }
    explicit_bzero(plain, sizeof plain);
    return rc == kFailed ? kFailed : pos;
}

int OpenSSL_Decrypt_Rsa(const void* blob, const unsigned char* in, int inLen, unsigned char* out) {
    return OpenSSL_Decrypt_RsaEx(blob, in, inLen, out, 0);
}

// The result is a multiple of 16 above len, as a final block is added even to whole input: 0 and
// 15 give 16, 16 gives 32.
int OpenSSL_AES_len(int len) {
    if (len < 0 || len > INT_MAX - 16) return 0;
    return 16 * (len / 16 + 1);
}

// Whole blocks go straight through; the remainder is put in a zeroed block whose last byte holds
// its length. For 20 bytes, the final block has 4 data bytes, 11 zeros and a 4, and 32 is
// returned. Without a remainder the final block is all zeros.
int OpenSSL_Encrypt_Aes(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                        unsigned char* out) {
    ErrorQueueGuard errors;
    const EVP_CIPHER* cipher = aes_cbc(keyLen);
    if (!cipher) return kFailed;
    if (!key) return kNoKey;
    if (!out || inLen < 0 || (!in && inLen > 0) || OpenSSL_AES_len(inLen) == 0) return kBadArguments;
    const CipherCtx ctx = aes_context(cipher, key, true);
    if (!ctx) return kNoKey;
    const int whole = inLen / 16 * 16;
    const int rest = inLen - whole;
    unsigned char last[16] = {};
    if (rest) {
        std::memcpy(last, in + whole, static_cast<std::size_t>(rest));
        last[15] = static_cast<unsigned char>(rest);
    }
    int n = 0, m = 0;
    // With padding off, an update on whole blocks returns them at once, so no final call is
    // needed. The second update carries on the CBC chain of the first.
    const bool ok = (whole == 0 || EVP_CipherUpdate(ctx.get(), out, &n, in, whole) == 1) &&
                    EVP_CipherUpdate(ctx.get(), out + whole, &m, last, 16) == 1 && n == whole && m == 16;
    explicit_bzero(last, sizeof last);
    return ok ? whole + 16 : kFailed;
}

int OpenSSL_Decrypt_Aes(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                        unsigned char* out) {
    ErrorQueueGuard errors;
    const EVP_CIPHER* cipher = aes_cbc(keyLen);
    if (!cipher) return kFailed;
    if (!key) return kNoKey;
    if (!in || !out || inLen <= 0 || inLen % 16 != 0) return kBadArguments;
    const CipherCtx ctx = aes_context(cipher, key, false);
    if (!ctx) return kNoKey;
    int n = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &n, in, inLen) != 1 || n != inLen) return kFailed;
    // The last plaintext byte says how many bytes of the final block are data: 32 bytes ending in
    // 4 give 32 - 16 + 4 = 20. `out` needs room for inLen bytes, as the filler is written too.
    const int last = out[inLen - 1];
    if (last > 15) return kBadArguments;
    return inLen - 16 + last;
}

}  // extern "C"
