// Packing values into flat binary records by a type string, for hosts that
// hand VRQ data to native code.
//
// A type string's first character packs the value itself: b (a byte 0/1),
// i (int32), f (float), F (double), I or P (int64), s (the address of the
// value's text), S (its int32 byte length, then the address). "1" packs a
// table as a list: item k by the character at k+1; "2" packs a table of
// rows (or a matrix) as a grid: column c of every row by the character at
// c+1. In both a NUL ends the items and '.' repeats the character before it
// for every later item ('.' right after the 1 or 2 is an error). Each field
// is followed by zero bytes up to align (0 or 1, 2, 4, 8) when it is
// shorter. Addresses point into the value: the record is valid only while
// the value lives unchanged.
//
// The caller holds whatever lock the value's state needs. No exception
// leaves these functions.
#pragma once

#include "runtime/lobject.h"
#include "runtime/tstream.h"
#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Appends the record of value to out. counts (required for "1" and "2"):
// counts[0] the items or rows packed, counts[1] (grid) the fields of the
// first row; rowBytes (grid, may be null): the bytes of the first row.
// False for a bad align, a null or unknown type string, missing counts, a
// misplaced '.', a field that fails or no memory; out then keeps what was
// written before the failure.
VRQ_API bool VRQ_AsBufEx(VRQ_State* L, const TObject* value, const char* spec, uint8_t align, VRQ_REF(TStream) out,
                         int* counts, int* rowBytes);
// The record as a VRQ_Malloc block the caller frees with VRQ_Free; null on
// failure.
VRQ_API void* VRQ_AsBuf(VRQ_State* L, const TObject* value, const char* spec, uint8_t align, int* counts,
                        int* rowBytes);

VRQ_EXTERN_C_END
