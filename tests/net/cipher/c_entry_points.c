/* A C program that calls the cipher layer's entry points by name through
 * its C header: the own Rijndael both ways on the FIPS-197 key, and the
 * OpenSSL AES. Exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include "net/cipher/vrcrypt.h"

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    unsigned char key[32];
    unsigned char plain[21] = "twenty bytes of text";
    unsigned char cipher[48], back[48];
    int i, n;
    for (i = 0; i < 32; ++i) key[i] = (unsigned char)i;

    n = vr_Encrypt(key, 32, plain, 20, cipher);
    check(n == 32, "vr_Encrypt gives 32 bytes");
    n = vr_Decrypt(key, 32, cipher, n, back);
    check(n == 20 && memcmp(back, plain, 20) == 0, "vr_Decrypt gives the input back");
    check(vr_Encrypt(key, 20, plain, 20, cipher) == -5, "vr_Encrypt refuses a 20-byte key");

    n = OpenSSL_Encrypt_Aes(key, 32, plain, 20, cipher);
    check(n == 32 && OpenSSL_AES_len(20) == 32, "OpenSSL_Encrypt_Aes gives 32 bytes");
    n = OpenSSL_Decrypt_Aes(key, 32, cipher, n, back);
    check(n == 20 && memcmp(back, plain, 20) == 0, "OpenSSL_Decrypt_Aes gives the input back");
    check(OpenSSL_Encrypt_Aes(key, 20, plain, 20, cipher) == -1, "OpenSSL_Encrypt_Aes refuses a 20-byte key");
    return failures == 0 ? 0 : 1;
}
