// The deferred grid value (tag 19): a value cell whose content a descriptor
// computes the first time it is read.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

struct TGridCompute;
VRQ_C_STRUCT(TGridCompute)

// The operations of a deferred value's kind. release and init may be null.
struct GridDescriptor {
    // Frees what the descriptor keeps in the record; a and b are passed
    // through from VRQ_FreeGridCompute.
    void (*release)(VRQ_State* L, TGridCompute* rec, void* a, void* b);
    // Computes the value into dst (flag 1 for reads and copies, 0 for the
    // stream writer). Non-zero on success; on failure it may set a code and an
    // error text (a VRQ_Malloc block the caller frees; it starts null).
    int32_t (*compute)(VRQ_State* L, TGridCompute* rec, TObject* dst, int32_t flag, int32_t* code, char** errText);
    // Sets up the record, its use count included.
    void (*init)(VRQ_State* L, TGridCompute* rec);
};
VRQ_C_STRUCT(GridDescriptor)

// The record a tag-19 cell points to: one zero-filled block of 176 bytes.
struct TGridCompute {
    int32_t uses;                  // references to the record
    const GridDescriptor* desc;
    void* words[12];               // the descriptor's
    VRQ_State* L;                  // the state in which the value is computed
    void* tail[7];                 // the descriptor's
};

#ifdef __cplusplus
static_assert(offsetof(TGridCompute, desc) == 8);
static_assert(offsetof(TGridCompute, L) == 112);
static_assert(sizeof(TGridCompute) == 176);

inline constexpr int64_t kGridComputeBytes = sizeof(TGridCompute);
#endif

VRQ_EXTERN_C_BEGIN

// A zero-filled record counted in L, with L as its state; the descriptor's
// init runs on it before its descriptor field is set. Allocation failure
// throws VRQ_EXC_ALLOC.
VRQ_API TGridCompute* VRQ_NewGridCompute(VRQ_State* L, const GridDescriptor* d);
// Drops one use. A record with a use count below 1 is left as it is (and
// returned); the last use runs the descriptor's release with (L, rec, a, b),
// frees the record and gives null.
VRQ_API TGridCompute* VRQ_FreeGridCompute(VRQ_State* L, TGridCompute* rec, void* a, void* b);
// Computes a tag-19 cell in place (flag 1); on failure it stays tag 19.
// Other cells are left alone.
VRQ_API void VRQ_CalcGridCompute(TObject* cell);
// Does nothing.
VRQ_API void VRQ_PeekGrid(VRQ_State* L, TObject* cell, bool flag);

VRQ_EXTERN_C_END
