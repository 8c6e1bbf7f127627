// Whole files named under a file alias: the file sandbox of the runtime
// services (services/file_sandbox.h) resolves the alias and name into a
// real path and admits the access (reading or writing) first; a refusal,
// or an admission without a path, fails. The real path is released on every
// way out. Any thread.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

#ifdef __cplusplus
bool StrLoadFromAliasFile(VRQ_State* L, const char* alias, const char* name, std::string& out, bool b = false);
bool StrSaveToAliasFile(VRQ_State* L, const char* alias, const char* name, const std::string& s, bool b = false);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// On success data receives a heap copy of the file's bytes and a NUL (freed
// with VRQ_Free) and size its length; on any failure, a copy that cannot be
// allocated included, the result is false and both are left untouched.
VRQ_API bool VRQ_LoadFromAliasFile(VRQ_State* L, const char* alias, const char* name, VRQ_REF(char*) data,
                                   VRQ_REF(unsigned long) size, bool b);
VRQ_API bool VRQ_SaveToAliasFile(VRQ_State* L, const char* alias, const char* name, const char* data,
                                 unsigned long size, bool b);

VRQ_EXTERN_C_END
