/*
 * Hashes a byte buffer through OpenSSL's EVP interface and spells the digest as hexadecimal text.
 */
#include "text/md5.h"

#include <openssl/evp.h>

void VRQ_Md5(const void* data, int length, char* out) {
    if (!out) return;
    // Set before the checks, so refused arguments and a failed digest leave empty text.
    out[0] = '\0';
    if (length < 0 || (!data && length > 0)) return;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(length ? data : "", static_cast<size_t>(length), digest, &n, EVP_md5(), nullptr) != 1 ||
        n != 16)
        return;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < n; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    out[2 * n] = '\0';
}
