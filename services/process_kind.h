// What kind of process the runtime serves. The answers come from the web
// manager (services/cgi/web_manager.cpp). The exit hooks are kept with the
// kernel's other registries.
//
// Threads: any.
#pragma once

#include "runtime/vrq_api.h"
#include "services/kernel_registries.h"

VRQ_EXTERN_C_BEGIN

// Always true: console mode is always on.
VRQ_API bool VRQ_IsConsole(void);
// True under a web manager other than the built-in one, when the
// environment variable REQUEST_METHOD is set and not empty, or under FastCGI.
VRQ_API bool VRQ_IsCGI(void);

VRQ_EXTERN_C_END
