// The registry of live stream handles: heap TStream objects handed out by the
// value stream writer, checked by every function that takes a handle.
#pragma once

#include "runtime/tstream.h"
#include "runtime/vrq_api.h"

// A handle's bytes and their length (low 32 bits of the size).
struct VRQ_StreamInfo {
    void* data;
    u32 size;
};
VRQ_C_STRUCT(VRQ_StreamInfo)

// A handle's bytes and their full length.
struct VRQ_StreamInfoEx {
    void* data;
    u64 size;
};
VRQ_C_STRUCT(VRQ_StreamInfoEx)

#ifdef __cplusplus
static_assert(sizeof(VRQ_StreamInfo) == 16 && sizeof(VRQ_StreamInfoEx) == 16);
#endif

VRQ_EXTERN_C_BEGIN

// Registers h; null or an already registered handle changes nothing.
VRQ_API void VRQ_AddStrm(TStream* h);
// True when h is non-null and registered.
VRQ_API bool VRQ_CheckStrm(TStream* h);
// Unregisters h and deletes it (with its block when owned). Null or an
// unregistered pointer is left untouched.
VRQ_API void VRQ_DelStrm(TStream* h);
// Registered h: its data and the low 32 bits of its size; else null and 0.
VRQ_API void VRQ_StrmInfo(TStream* h, VRQ_StreamInfo* out);
// Registered h: its data and size, returning the data; else null, 0 and null.
VRQ_API void* VRQ_StrmInfoEx(TStream* h, VRQ_StreamInfoEx* out);

// Zeroed records from VRQ_Malloc, freed with VRQ_Free (null when allocation
// fails).
VRQ_API VRQ_StreamInfo* VRQ_NewStreamInfo(void);
VRQ_API VRQ_StreamInfoEx* VRQ_NewStreamInfoEx(void);
// A record's data pointer, with its length stored in len (null and 0 for a
// null record).
VRQ_API void* VRQ_GetStreamInfo(VRQ_StreamInfo* r, u32* len);
VRQ_API void* VRQ_GetStreamInfoEx(VRQ_StreamInfoEx* r, u64* len);

VRQ_EXTERN_C_END
