// The cipher stage of the enciphered body modes, behind the body codec's
// CipherBackend hook and in place from load: the prefixed zlib form is
// enciphered whole, prefix included.
//
//   mode 6: Rijndael CBC, 32 key bytes, zero IV, PKCS#7 padding;
//   mode 7: the own RSA over a key blob (exponent, modulus);
//   mode 9: AES-256-CBC through OpenSSL, zero IV, a final block of the
//           remaining bytes, zeros and their count;
//   mode 10: PKCS#1 v1.5 RSA through OpenSSL over a key blob.
//
// Keys come as untyped pointers: 32 bytes for modes 6 and 9, a key blob for
// 7 and 10 (on receipt read from a key file by ReadPrivateKeyFile). Every
// length is checked before anything is allocated or read; a failure gives
// false and leaves no block behind. No state, no logging; any thread.
#pragma once

#include <cstddef>

#include "net/body_codec.h"

// The back end the body codec starts with.
extern const CipherBackend kBodyCipherBackend;

// Enciphers `inLength` bytes in `mode` into a new VRQ_Malloc block.
bool EncipherBody(int mode, const void* key, const void* in, u64 inLength, void*& out, u64& outLength);
// Deciphers `inLength` bytes in `mode` into a new VRQ_Malloc block. False
// for a region the mode's format does not allow, a refused key, or cipher
// text that does not decipher.
bool DecipherBody(int mode, const void* key, const void* in, u64 inLength, void*& out, u64& outLength);

// The key-file reader of net/key_name.h: opens regular files only, without
// blocking; a ".pri" file gives its first 1024 bytes when they hold a
// usable own-RSA key, a ".pri2" file up to 2048 bytes when they hold a
// whole OpenSSL key blob (its DER inside the bytes read).
std::size_t ReadPrivateKeyFile(const char* path, bool second, unsigned char* out);
