// Body encodings of a packet's region (the data header and body after the
// 84-byte packet header): plain (mode 0), zlib (mode 5), zlib behind a
// 16-byte length prefix (mode 8), and the enciphered modes 6, 7, 9 and 10,
// whose cipher stage is a cipher back end (net/body_cipher.h from load;
// SetCipherBackend replaces it). Without a back end, or without the key a
// mode needs, such bodies stay encoded.
//
// Every block handed out comes from VRQ_Malloc and is released with VRQFree
// (or VRQ_Free); input blocks always stay the caller's.
#pragma once

#ifdef __cplusplus
#include <cstdint>
#include <string>
#endif

#include "net/cipher/vrcrypt.h"
#include "runtime/vrq_api.h"

// Release function handed out with a converted block: VRQFree
// (net/cipher/vrcrypt.h), which calls VRQ_Free and ignores the int.
typedef void (*VRQFreeFn)(void* block, int);

#ifdef __cplusplus
inline constexpr int kModePlain = 0;
inline constexpr int kModeZlib = 5;
inline constexpr int kModeRijndael = 6;
inline constexpr int kModeRsa = 7;
inline constexpr int kModePrefixed = 8;
inline constexpr int kModeAes = 9;
inline constexpr int kModeOpenSslRsa = 10;
// Header-only packet that tells the server to forget a request id.
inline constexpr int kModeRemove = INT32_MIN;

// Bytes of the length prefix of mode 8 and of the enciphered modes.
inline constexpr u64 kPrefixSize = 16;

enum class RegionStatus {
    Converted,     // out/outLength designate a new block
    NotConverted,  // a mode this build does not convert, or no key
    Damaged,       // a compressed region that does not inflate within the limit
};

// Decodes `length` bytes at `region` in `mode`. Inflated output above
// `maxOutput` bytes is refused (Damaged) without allocating beyond it; a
// mode-8 prefix announcing more than `maxOutput` is refused before inflating.
// Enciphered modes that fail (no key, no back end, wrong key) are
// NotConverted. Never throws.
RegionStatus DecodeRegion(int mode, const void* key, const void* region, u64 length, u64 maxOutput,
                          void*& out, u64& outLength);

// Where a split decoding puts its result: the first `head_size` bytes at
// `head`, the rest in `*rest` (replacing what it held).
struct SplitOutput {
    void* head;
    u64 head_size;
    std::string* rest;
};

// Decodes like DecodeRegion, with the result split as `out` says, so that
// the rest lands once, in a string its reader can take over. A result
// shorter than head_size is Damaged. The string grows with the output but
// never beyond maxOutput - head_size bytes, and inflating stops as soon as
// the output would pass maxOutput. Throws std::bad_alloc when memory runs
// out, nothing else; on any failure `out` holds no meaningful bytes.
RegionStatus DecodeRegionSplit(int mode, const void* key, const void* region, u64 length, u64 maxOutput,
                               const SplitOutput& out);

// Encodes `length` bytes at `region` in `mode` (5, 8, or an enciphered mode
// through the back end). Results beyond 2 GiB - 1 bytes are refused.
RegionStatus EncodeRegion(int mode, const void* key, const void* region, u64 length, void*& out,
                          u64& outLength);

// ConvertDataEx with an explicit bound on decoded output.
void* ConvertDataExMax(int mode, void* key, int encode, void*& data, int& length, VRQFreeFn& free_fn,
                       u64 maxOutput);

// The cipher stage of the enciphered modes. Each function takes the whole
// input and, on success, hands back a VRQ_Malloc block and its size.
struct CipherBackend {
    bool (*encipher)(int mode, const void* key, const void* in, u64 inLength, void*& out, u64& outLength);
    bool (*decipher)(int mode, const void* key, const void* in, u64 inLength, void*& out, u64& outLength);
};

// Installs the back end (a pointer to a static object; null removes it);
// returns the previous one.
const CipherBackend* SetCipherBackend(const CipherBackend* backend);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// Encodes (encode non-zero) or decodes the region data/length in `mode`.
// Success: data, length and free_fn designate a new block, which is also
// returned. Failure or a mode it does not convert: null, inputs unchanged.
// Decoding is bounded by the default packet limits (DefaultPacketLimits).
VRQ_API void* ConvertDataEx(int mode, void* key, int encode, VRQ_REF(void*) data, VRQ_REF(int) length,
                            VRQ_REF(VRQFreeFn) free_fn);
// The exported entry; forwards to ConvertDataEx.
VRQ_API void* VRCrypt_ConvertDataEx(int mode, void* key, int encode, VRQ_REF(void*) data, VRQ_REF(int) length,
                                    VRQ_REF(VRQFreeFn) free_fn);

// Mode-5 decoder of the packet view; every other mode gives null. Results
// as ConvertDataEx; a stream that ends before its end marker fails.
VRQ_API void* unzip_data(int mode, VRQ_REF(void*) data, VRQ_REF(int) length, VRQ_REF(VRQFreeFn) free_fn);

// Mode-5 encoder that logs its failures. `length` is the input length on
// entry and the output length on success.
VRQ_API void* zip_data(int mode, void* data, void** out, int* length, VRQFreeFn* free_fn);

VRQ_EXTERN_C_END
