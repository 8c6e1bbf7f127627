// What the runtime asks the services layer about the process it serves:
// the kind of process (console or CGI) and the list of exit hooks. These are
// declarations only; the services define and export them
// (services/process_kind.h, services/kernel_registries.h), and both headers
// take the declarations from here, so the runtime needs no services header.
//
// Threads: any.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Always true: console mode is always on.
VRQ_API bool VRQ_IsConsole(void);
// True under a web manager other than the built-in one, when the
// environment variable REQUEST_METHOD is set and not empty, or under FastCGI.
VRQ_API bool VRQ_IsCGI(void);
// Appends fn to the hooks run when the runtime is told to exit; null ignored.
VRQ_API void VRQ_AddExiting(void (*fn)(void));

VRQ_EXTERN_C_END
