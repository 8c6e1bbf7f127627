// The file sandbox as the runtime's text functions call it: a file named
// under an alias is resolved into a real path and the user's right to it is
// checked (services/sandbox_alias.h). A test (or an embedding host) may put
// a sandbox of its own in its place with SetFileSandBoxHook (and
// SetFileSandBoxWHook for the UTF-16 form).
//
// Threads: the hook is read atomically on every call; set it before the
// threads that use the sandbox start, or accept that a call racing the
// change sees either sandbox.
#pragma once

#include "runtime/vrq_api.h"

struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

VRQ_EXTERN_C_BEGIN

// mode 0 asks to read, 1 to write. Exactly 1 admits: *realPath then holds
// the real path as a heap text the caller frees with VRQ_Free (null when
// the path is empty; in UTF-8 when the alias names its files so). Any other
// result refuses, with *realPath untouched. `second`, when not null, points
// at a handle the sandbox sets to null. `last`, when not 0, is the address
// of a value cell of L (a TObject*) that receives the refusal text as a
// string: "File:<path> is invalid filename!" or "Access denied!" (a wrong
// argument or a failure inside leaves it as it was). Callers without one
// pass 0.
VRQ_API int VRQ_FileSandBox(char** realPath, void* second, int mode, VRQ_State* L, const char* alias,
                            const char* fileName, i64 last);

// The UTF-16 twin: the same answers, with *realPath in UTF-16 (a file is
// opened under its UTF-8 form). An alias GBK cannot hold whole is refused.
VRQ_API int VRQ_FileSandBoxW(char16_t** realPath, void* second, int mode, VRQ_State* L,
                             const char16_t* alias, const char16_t* fileName, i64 last);

VRQ_EXTERN_C_END

#ifdef __cplusplus
using FileSandBoxFn = int (*)(char** realPath, void* second, int mode, VRQ_State* L, const char* alias,
                              const char* fileName, i64 last);
using FileSandBoxWFn = int (*)(char16_t** realPath, void* second, int mode, VRQ_State* L, const char16_t* alias,
                               const char16_t* fileName, i64 last);

// Makes fn answer for VRQ_FileSandBox (or VRQ_FileSandBoxW) instead of the
// sandbox (null: the sandbox answers again); returns the previous hook.
FileSandBoxFn SetFileSandBoxHook(FileSandBoxFn fn);
FileSandBoxWFn SetFileSandBoxWHook(FileSandBoxWFn fn);
#endif
