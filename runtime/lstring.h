// Interned strings: one record per distinct byte string and state, so two
// interned strings of a state are equal exactly when their records are.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

#ifdef __cplusplus
// One interned string. The block is allocated at len + 37 bytes and counted
// as such in the owner state's memBytes.
struct TLstr {
    uint32_t hash;     // hash of the text
    VRQ_State* L;      // owner state
    uint64_t len;      // byte length without the terminating NUL
    TLstr* next;       // next record of the same bucket
    uint32_t reserved; // zero
    char str[];        // the text and a NUL; NUL bytes may occur inside
};

static_assert(offsetof(TLstr, hash) == 0);
static_assert(offsetof(TLstr, L) == 8);
static_assert(offsetof(TLstr, len) == 16);
static_assert(offsetof(TLstr, next) == 24);
static_assert(offsetof(TLstr, reserved) == 32);
static_assert(offsetof(TLstr, str) == 36);

// Bytes a record of len bytes occupies (and is counted with).
inline constexpr uint64_t vrqLstrBytes(uint64_t len) { return len + 37; }
// Longest text that can be interned: its record size must fit an int32.
inline constexpr uint64_t VRQ_MAX_LSTR_LEN = 0x7FFFFFFFu - 37;
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// The state's record for these bytes, or null. The hash is stored through
// hashOut (when given) in either case.
VRQ_API TLstr* VRQ_SGetLstr(VRQ_State* L, const void* bytes, size_t len, uint32_t* hashOut);
// The state's record for these bytes, created when missing. Texts longer than
// VRQ_MAX_LSTR_LEN, and failed allocations, throw VRQ_EXC_ALLOC.
VRQ_API TLstr* VRQ_SNewLstr(VRQ_State* L, const void* bytes, size_t len);
// VRQ_SNewLstr of a NUL-terminated text.
VRQ_API TLstr* VRQ_SNew(VRQ_State* L, const char* text);
// Drops a use of an interned string: records live until VRQ_GCCollect.
VRQ_API void VRQ_SFree(VRQ_State* L, TLstr* s);
// Moves every record into a new bucket array of n entries (a power of two).
// table addresses L's string-table fields: pass &L->strSize.
VRQ_API void VRQ_SResize(VRQ_State* L, void* table, uint32_t n);
// Final clean-up of a state's values: frees every interned string, halves
// the bucket array when it is mostly empty, then frees the structure of every
// table still on the state's list. The second argument is ignored.
VRQ_API void VRQ_GCCollect(VRQ_State* L, int flag);

VRQ_EXTERN_C_END
