// Profile reads (a key of a section of an INI file) as the runtime's text
// functions call them. Until the INI engine of the runtime services is in
// place every read gives the caller's default. A test (or an embedding
// host) may answer them with SetPrivateProfileHooks.
//
// Threads: the hooks are read atomically on every call.
#pragma once

#include "runtime/vrq_api.h"

extern "C" {

// Copies the key's value, or the default when the file or key is missing,
// into out with strncpy limited to size bytes (nothing for a size below 1
// or a null out; the copy is terminated only when it fits) and returns that
// text's full length. A null default is the empty text.
VRQ_API int GetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* out,
                                    int size, const char* fileName);
// The key's value as a decimal integer, or the default when the file or key
// is missing.
VRQ_API int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* fileName);

}  // extern "C"

// Answer a read: the found value, or null for a missing file or key (the
// default then applies). The text must stay valid until the next call on
// the same thread.
using PrivateProfileFn = const char* (*)(const char* section, const char* key, const char* fileName);

// Makes fn answer every profile read (null: every read gives the default);
// returns the previous hook.
PrivateProfileFn SetPrivateProfileHook(PrivateProfileFn fn);
