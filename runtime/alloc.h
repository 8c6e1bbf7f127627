// Heap blocks of the runtime: malloc/realloc/free wrappers that log failures
// and call the process-wide out-of-memory callback, the value model's
// zero-filling VRQ_Realloc, string duplicators and the state's memory check.
#pragma once

#include "runtime/vrq_api.h"

struct TObject;
VRQ_C_STRUCT(TObject)
struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

VRQ_EXTERN_C_BEGIN

// Null for 0. On failure logs, raises the out-of-memory flag, calls the
// callback and returns null. A negative size is only logged.
VRQ_API void* VRQ_Malloc(int64_t n);
VRQ_API void VRQ_Free(void* p);
// Null p allocates; n 0 frees p and gives null. On failure the old block
// stays valid and null is returned.
VRQ_API void* VRQ_Realloc2(void* p, size_t n);
// As VRQ_Realloc2, but a failure frees the old block too.
VRQ_API void* VRQ_ReallocNoLeak(void* p, size_t n);
// The value model's allocator: n 0 frees p; a fresh block is zero-filled; a
// failure throws VRQ_EXC_ALLOC. Counts nothing.
VRQ_API void* VRQ_Realloc(VRQ_State* L, void* p, size_t n);

VRQ_API char* VRQ_Strdup(const char* s);
// n bytes of s and a NUL.
VRQ_API char* VRQ_StrdupEx(const char* s, size_t n);
VRQ_API char16_t* VRQ_WStrdup(const char16_t* s);
// n units of s and a zero unit.
VRQ_API char16_t* VRQ_WStrdupEx(const char16_t* s, size_t n);
VRQ_API void* VRQ_Memcpy(void* dst, const void* src, size_t n);

// Formats an allocation failure message (a size and an error number) and
// writes it to the runtime log.
VRQ_API void CoreDumpAllocError(const char* format, size_t size, int err);

typedef void (*VRQ_NoMemCallBack)(size_t n);
// True once any allocation has failed in this process.
VRQ_API bool VRQ_GetNoMem(void);
// Installs the out-of-memory callback; returns the previous one.
VRQ_API VRQ_NoMemCallBack VRQ_SetNoMemCallBack(VRQ_NoMemCallBack cb);
// Raises the out-of-memory flag and calls the callback with n.
VRQ_API void VRQ_CallNoMem(size_t n);

// Whether the state's values may grow by n bytes, within the allowance the
// host callback gives (code 28; 0 = no limit). A refusal is told to the host
// (code 29) when report is set.
VRQ_API bool VRQ_CheckMoreMem(VRQ_State* L, uint64_t n, bool report);

// Blocks are not validated: every block and value passes.
VRQ_API bool VRQ_CheckMem(const void* block, int* err, int* size);
VRQ_API bool VRQ_CheckMemSize(const void* block, size_t size);
VRQ_API bool VRQ_CheckObjectMem(VRQ_State* L, const TObject* cell, TObject* report);

// Kept for hosts; they do nothing.
VRQ_API void VRQ_AddFreeUnusedMem(void* p);
VRQ_API void VRQ_RemoveFreeUnusedMem(void* p);
VRQ_API int VRQ_FreeUnusedMem(void);
VRQ_API void VRQ_CleanThreadBuffers(void);
VRQ_API void VRQ_CleanAllBuffers(void);
VRQ_API int VRQ_Alloc_Clean_Buffers(void);
VRQ_API void VRQ_SetAllocateFlag(int flag);
VRQ_API void VRQ_DumpAllocate(const char* fileName);
VRQ_API void LogAllocateErrorMsg(const char* text);
VRQ_API void WriteModuleInfo(const char* fileName);
VRQ_API void WriteModuleInfo2(const char* fileName);
VRQ_API void WriteCallStack(const char* fileName);

VRQ_EXTERN_C_END
