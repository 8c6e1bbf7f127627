// What kind of process the runtime serves, and the hooks run when the
// runtime is told to exit. The process kind is answered by the web manager
// (services/cgi/web_manager.cpp).
#pragma once

#include "runtime/vrq_api.h"

extern "C" {

// Always true: console mode is always on.
VRQ_API bool VRQ_IsConsole();
// True under a web manager other than the built-in one, when the
// environment variable REQUEST_METHOD is set and not empty, or under FastCGI.
VRQ_API bool VRQ_IsCGI();
// Appends fn to the functions run when the runtime is told to exit; null is
// ignored. Thread-safe.
VRQ_API void VRQ_AddExiting(void (*fn)());

}  // extern "C"
