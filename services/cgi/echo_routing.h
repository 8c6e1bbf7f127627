// Echo routing: where the output of scripts goes. VRQ_CGIWrite sends each
// piece to the calling thread's redirect stream when it has one, else to the
// host's echo function (collected per thread until a flush), else to the web
// manager's output. A debug echo function, when set, sees every piece that
// is not redirected.
//
// Threads: the redirect and collection streams are thread-local and end
// with their thread (or ReleaseThreadEchoStreams); the echo functions are
// process-wide atomics.
#pragma once

#include "runtime/vrq_api.h"

struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

typedef void (*VRQ_EchoFunc)(VRQ_State* L, const char* text, int length, void* ctx);

VRQ_EXTERN_C_BEGIN

// Routes one piece of output; a null text flushes the collected echo. A
// negative length writes nothing.
VRQ_API void VRQ_CGIWrite(VRQ_State* L, const char* text, int length);
// VRQ_CGIWrite with the length of text.
VRQ_API void VRQ_CGIWriteString(VRQ_State* L, const char* text);

VRQ_API void VRQ_SetDebugEcho(VRQ_EchoFunc fn);
VRQ_API VRQ_EchoFunc VRQ_GetDebugEcho(void);
// The host's echo function; null removes it.
VRQ_API void VRQ_SetEchoProc(VRQ_EchoFunc fn);
VRQ_API void SetEchoProc(VRQ_EchoFunc fn);
// An echo function is set.
VRQ_API bool VRQ_isEchoRedirect2(void);

// Gives the calling thread an empty redirect stream, unless it has one.
VRQ_API void VRQ_SetEchoStream(void);
// The calling thread has a redirect stream.
VRQ_API bool VRQ_isEchoRedirect(void);
// Hands the redirect stream's text over (NUL-terminated, released with
// VRQ_Free) with its length, and ends the stream. Null, length untouched,
// without a stream.
VRQ_API char* VRQ_UnsetEchoStream(int* length);
// Ends the calling thread's redirect stream and drops its text.
VRQ_API void VRQ_FreeEchoStream(void);
// Ends both echo streams of the calling thread (redirect and collection):
// for a thread that leaves the runtime.
VRQ_API void ReleaseThreadEchoStreams(void);

VRQ_EXTERN_C_END
