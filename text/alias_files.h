// Whole files named under a file alias: the file sandbox of the runtime
// services (services/file_sandbox.h) resolves the alias and name into a
// real path and admits the access (reading or writing) first; a refusal,
// or an admission without a path, fails. The real path is released on every
// way out. Any thread.
#pragma once

#include <string>

#include "runtime/vrq_api.h"

struct VRQ_State;

bool StrLoadFromAliasFile(VRQ_State* L, const char* alias, const char* name, std::string& out, bool b = false);
bool StrSaveToAliasFile(VRQ_State* L, const char* alias, const char* name, const std::string& s, bool b = false);

extern "C" {

// On success data receives a heap copy of the file's bytes and a NUL (freed
// with VRQ_Free) and size its length; on any failure, a copy that cannot be
// allocated included, the result is false and both are left untouched.
VRQ_API bool VRQ_LoadFromAliasFile(VRQ_State* L, const char* alias, const char* name, char*& data,
                                   unsigned long& size, bool b);
VRQ_API bool VRQ_SaveToAliasFile(VRQ_State* L, const char* alias, const char* name, const char* data,
                                 unsigned long size, bool b);

}  // extern "C"
