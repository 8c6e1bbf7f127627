// The calling thread's own VRQ language state, on which the client builds
// request values, converts Python values and decodes replies.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// The state of the calling thread: zero-filled in thread-local storage and
// set up with VRQ_SInit on the thread's first call; never null. Values built
// on it belong to this thread and must be released here. When the thread
// ends, whatever is left on the state (interned strings, tables nobody
// released) is collected and the state's own blocks are freed.
VRQ_API VRQ_State* VRQ_GetGlobalL(void);

VRQ_EXTERN_C_END
