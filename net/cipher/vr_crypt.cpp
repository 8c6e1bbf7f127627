// The vr_ entry points over the own Rijndael and RSA, and VRQFree.
#include <climits>
#include <cstring>
#include <initializer_list>

#include "net/cipher/rijndael.h"
#include "net/cipher/rsa.h"
#include "net/cipher/vrcrypt.h"
#include "runtime/alloc.h"

namespace {

// The modulus image starts at byte 148, and its word count sits 4 bytes into it.
constexpr int kModulusLengthAt = 152;

std::uint32_t get_le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Runs a key operation; whatever it throws (no random source) is -1.
template <class F>
int guarded(F f) noexcept {
    // The function is noexcept, so an escaping exception would end the process. Unwinding to the
    // catch still destroys the CRSA object, which wipes its key numbers.
    try {
        return f();
    } catch (...) {
        return -1;
    }
}

}  // namespace

extern "C" {

int vr_Encrypt(const unsigned char* key, int keyLen, const unsigned char* in, int inLen, unsigned char* out) {
    Rijndael r;
    // The result of init can be dropped: a refused key leaves r not ready, and padEncrypt then
    // returns -5.
    r.init(Rijndael::CBC, Rijndael::Encrypt, key, keyLen);
    return r.padEncrypt(in, inLen, out);
}

int vr_Decrypt(const unsigned char* key, int keyLen, const unsigned char* in, int inLen, unsigned char* out) {
    Rijndael r;
    r.init(Rijndael::CBC, Rijndael::Decrypt, key, keyLen);
    return r.padDecrypt(in, inLen, out);
}

int vr_Encrypt_Rsa_OutBufLen(const unsigned char* key, int inLen) {
    if (!key || inLen < 0) return 0;
    const long long l = get_le32(key + kModulusLengthAt);
    if (l < 1 || l > kRsaMaxModulusWords) return 0;
    // An upper bound for what Rsa_Encrypt writes, (k + 2) * 4L = k(4L - 1) + k + 8L. For L = 32
    // and 300 bytes it gives 2 + 300 + 256 = 558, where 512 are written.
    const long long n = inLen / (4 * l - 1) + inLen + 8 * l;
    return n > INT_MAX ? 0 : static_cast<int>(n);
}

char* vr_RsaUserID(unsigned char* key) {
    if (!key) return nullptr;
    const std::uint32_t v = get_le32(key + 4);
    // A value of 2048 selects 1792, while 1024 stays at 768. In an own blob these bytes hold the
    // exponent's word count, too small to match.
    const bool large = v % 128 == 0 && static_cast<std::int32_t>(v) > 1024;
    return reinterpret_cast<char*>(key + (large ? 1792 : kRsaNameOffset));
}

int vr_GenKey_rsa(unsigned char* pubKey, int* pubLen, unsigned char* priKey, int* priLen, int bits,
                  const char* name) {
    // Both are dereferenced to make the call below, so GetKeyPair could not check them; it refuses
    // null blobs itself.
    if (!pubLen || !priLen) return -1;
    return guarded([&] {
        CRSA rsa;
        const int rc = rsa.GetKeyPair(bits, pubKey, *pubLen, priKey, *priLen);
        if (rc == 0 && name) {
            for (unsigned char* blob : {pubKey, priKey}) {
                // strncpy fills what is left of the 31 bytes with zeros; the byte after them ends
                // a longer name.
                std::strncpy(reinterpret_cast<char*>(blob + kRsaNameOffset), name, 31);
                blob[kRsaNameOffset + 31] = 0;
            }
        }
        return rc;
    });
}

int vr_Encrypt_Rsa(const unsigned char* key, const unsigned char* in, int inLen, unsigned char* out) {
    return guarded([&] {
        CRSA rsa;
        return rsa.Rsa_Encrypt(key, in, inLen, out);
    });
}

int vr_Decrypt_Rsa(const unsigned char* key, const unsigned char* in, int inLen, unsigned char* out) {
    return guarded([&] {
        CRSA rsa;
        return rsa.Rsa_Decrypt(key, in, inLen, out);
    });
}

void VRQFree(void* block, int) { VRQ_Free(block); }

}  // extern "C"
