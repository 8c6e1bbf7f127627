/* The exported C entry points of the body ciphers.
 *
 * vr_: the own Rijndael (AES-CBC with a zero IV and PKCS#7 padding) and the
 * own big-integer RSA (raw little-endian blocks, no padding), over key
 * blobs of two 148-byte big-integer images (exponent, modulus), a user
 * name at byte 768.
 *
 * OpenSSL_: RSA with PKCS#1 v1.5 padding and AES-CBC with a zero IV over
 * OpenSSL key blobs: a signed 32-bit DER length, an unsigned 32-bit bit
 * count, then the PKCS#1 DER of the key; 1024 bytes for keys up to 1024
 * bits, 2048 bytes above, the user name 256 bytes before the end.
 *
 * The caller owns every buffer. No function keeps state, logs, or throws;
 * all may run on any thread at the same time. */
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

/* ---- own ciphers ---- */

/* AES-CBC (Rijndael) with a zero IV and PKCS#7 padding; out holds
 * 16 * (inLen / 16 + 1) bytes. Returns that length, 0 for no input, -5 for
 * a key of other than 16, 24 or 32 bytes (or none). */
VRQ_API int vr_Encrypt(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                       unsigned char* out);
/* The inverse; out holds inLen bytes. Returns the plain length, 0 for no
 * input, -5 for a refused key, -7 for a length off the 16-byte grid or bad
 * padding. */
VRQ_API int vr_Decrypt(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                       unsigned char* out);

/* Output room for vr_Encrypt_Rsa: inLen / (4 L - 1) + inLen + 8 L, L the
 * modulus's word count in the key (1..32); 0 for a key without a usable
 * modulus or a negative inLen. */
VRQ_API int vr_Encrypt_Rsa_OutBufLen(const unsigned char* key, int inLen);
/* The user name in a key blob of either kind: key + 1792 when the 32-bit
 * value at byte 4 is a multiple of 128 above 1024 (a 2048-byte OpenSSL
 * blob), else key + 768. */
VRQ_API char* vr_RsaUserID(unsigned char* key);
/* Makes a key pair of `bits` (128..1087): each blob gets the exponent and
 * the modulus (296 bytes, *pubLen = *priLen = 296) and, when name is not
 * null, the name in bytes 768..798 (at most 31 characters) and byte 799 =
 * 0, so named blobs need 800 bytes. Keys come from the system's random
 * source; the public exponent is coprime to phi, the modulus's top byte is
 * nonzero and a random block round-trips. 0, or -1 (bits outside the range,
 * null arguments; the blobs are untouched). */
VRQ_API int vr_GenKey_rsa(unsigned char* pubKey, int* pubLen, unsigned char* priKey, int* priLen, int bits,
                          const char* name);
/* Raw RSA of full blocks (4 L - 1 bytes each, little-endian), a tail block
 * and a length block, 4 L bytes each: the count written, or -1 for a key
 * whose exponent is not 1..35 words or modulus not 1..32 words (normal
 * form, above 1), a block not below the modulus, or bad arguments. */
VRQ_API int vr_Encrypt_Rsa(const unsigned char* key, const unsigned char* in, int inLen, unsigned char* out);
/* The inverse; out holds inLen bytes. The plain count, or -1 for a key as
 * above, an input that is not (k + 2) * 4 L bytes, or a length block above
 * 4 L - 1. */
VRQ_API int vr_Decrypt_Rsa(const unsigned char* key, const unsigned char* in, int inLen, unsigned char* out);

/* Releases a block of the body encodings (VRQ_Free); the int is ignored. */
VRQ_API void VRQFree(void* block, int ignored);

/* ---- OpenSSL ---- */

/* Makes an RSA key pair of `bits` (a multiple of 128, 512..2048) with
 * exponent 65537 into two blobs of 1024 (bits <= 1024) or 2048 bytes;
 * *pubLen = *priLen = that size; the name (at most 31 characters) at size -
 * 256 when not null. 0, or -1 on any failure (the blobs are untouched). */
VRQ_API int OpenSSL_GenKey_rsa(char* pubKey, int* pubLen, char* priKey, int* priLen, int bits, const char* name);
/* 1 private key, 2 public key, 0 neither or an invalid blob. */
VRQ_API int OpenSSL_Key_Type(const void* blob, int blobLen);
/* ceil(inLen / (bits / 8 - 11)) * (bits / 8): the enciphered size; 0 when
 * bits / 8 is 11 or less, inLen is negative or the size exceeds an int. */
VRQ_API int OpenSSL_Rsa_len(int inLen, int bits);
/* The same from a valid blob's bits; 0 for a blob that is not valid. */
VRQ_API int OpenSSL_Encrypt_Rsa_OutBufLen(const void* blob, int inLen);
/* PKCS#1 v1.5 blocks of k = bits / 8 bytes from m = k - 11 input bytes
 * each; kind 1 needs a public key, 2 a private key (which "encrypts" with
 * signature padding), anything else takes either. The cipher length, or
 * -1 (an OpenSSL call failed, or the key's size is not k), -2 (no key of
 * the kind), -3 (bad arguments or blob). */
VRQ_API int OpenSSL_Encrypt_RsaEx(const void* blob, const unsigned char* in, int inLen, unsigned char* out,
                                  int kind);
VRQ_API int OpenSSL_Encrypt_Rsa(const void* blob, const unsigned char* in, int inLen, unsigned char* out);
/* The inverse; out holds inLen bytes. The plain length, or -1 (a block
 * that does not decrypt, a non-final block of other than m bytes, a key
 * whose size is not k), -2 (no key of the kind), -3 (bad arguments or
 * blob, inLen off the k grid). */
VRQ_API int OpenSSL_Decrypt_RsaEx(const void* blob, const unsigned char* in, int inLen, unsigned char* out,
                                  int kind);
VRQ_API int OpenSSL_Decrypt_Rsa(const void* blob, const unsigned char* in, int inLen, unsigned char* out);
/* 16 * (len / 16 + 1): the AES output size; 0 for a negative len. */
VRQ_API int OpenSSL_AES_len(int len);
/* AES-CBC with a zero IV over the whole blocks, then a final block of the
 * r = inLen mod 16 remaining bytes, zeros, and r in its last byte (all
 * zeros when r is 0). 16 * (inLen / 16 + 1), or -1 (keyLen not 16, 24 or
 * 32), -2 (no key), -3 (bad arguments). */
VRQ_API int OpenSSL_Encrypt_Aes(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                                unsigned char* out);
/* The inverse; out holds inLen bytes. inLen - 16 + the last plain byte, or
 * -1, -2 as above, -3 for an inLen that is not a positive multiple of 16 or
 * a last plain byte above 15. */
VRQ_API int OpenSSL_Decrypt_Aes(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                                unsigned char* out);

VRQ_EXTERN_C_END
