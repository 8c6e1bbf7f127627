// Comparison of texts by the collation of a code page's locale. Any thread.
#pragma once

#include "runtime/vrq_api.h"

struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

VRQ_EXTERN_C_BEGIN

// Compares a and b (negative lengths: up to the NUL) by the collation and
// case rules of the locale named after the code page: negative, 0 or
// positive. Without such a locale on the platform, bytes compare as they are
// and case folds for the ASCII letters only. Case-insensitive counted texts
// compare over the shorter length, then by length.
VRQ_API int VRQ_StrComp_CP(int codePage, const char* a, int alen, const char* b, int blen, bool caseSensitive);
// VRQ_StrComp_CP with the code page L's host answers (callback code 13); 0
// for a null L.
VRQ_API int VRQ_StrComp_L(VRQ_State* L, const char* a, int alen, const char* b, int blen, bool caseSensitive);

VRQ_EXTERN_C_END
