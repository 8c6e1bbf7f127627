// What kind of process the runtime serves, and the hooks run when the
// runtime is told to exit. Their least form: a web manager and FastCGI are
// not built yet, so only the environment tells a CGI process.
#pragma once

#include "runtime/vrq_api.h"

extern "C" {

// Always true: console mode is always on.
VRQ_API bool VRQ_IsConsole();
// True when the environment variable REQUEST_METHOD is set and not empty.
VRQ_API bool VRQ_IsCGI();
// Appends fn to the functions run when the runtime is told to exit; null is
// ignored. Thread-safe.
VRQ_API void VRQ_AddExiting(void (*fn)());

}  // extern "C"
