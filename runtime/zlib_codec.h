// Inflating zlib-wrapped bodies into runtime heap blocks.
#pragma once

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// Largest inflated body VRQ_zlibd accepts unless the caller names another.
inline constexpr u64 kZlibdDefaultMaxOutput = u64{1} << 30;
#endif

VRQ_EXTERN_C_BEGIN

// Inflates one whole zlib stream (with its header) of `length` bytes at
// `source` into a new block from VRQ_Malloc. The first block holds
// `initialSize` bytes, or `length` rounded up to a multiple of 256 when
// `initialSize` is 0 or negative; a full block at least doubles. The finished
// block is trimmed to the inflated size.
//
// True: `output` and `outputLength` designate the inflated bytes (the caller
// frees `output` with VRQ_Free; an empty body gives null and 0). False: the
// stream is damaged, ends before its end marker, needs a preset dictionary,
// or inflates to more than `maxOutput` bytes (never more than 4 GiB - 1, the
// reach of `outputLength`); `output` is then null and `outputLength` 0.
// The source is never modified or released.
VRQ_API bool VRQ_zlibdMax(const void* source, int32_t length, VRQ_REF(void*) output, VRQ_REF(u32) outputLength,
                          int32_t initialSize, u64 maxOutput);
// VRQ_zlibdMax with the default limit, kZlibdDefaultMaxOutput.
VRQ_API bool VRQ_zlibd(const void* source, int32_t length, VRQ_REF(void*) output, VRQ_REF(u32) outputLength,
                       int32_t initialSize);

VRQ_EXTERN_C_END
