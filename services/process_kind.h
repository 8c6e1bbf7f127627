// What kind of process the runtime serves. Their least form: a web manager
// and FastCGI are not built yet, so only the environment tells a CGI process.
// The exit hooks are kept with the kernel's other registries.
#pragma once

#include "runtime/vrq_api.h"
#include "services/kernel_registries.h"

extern "C" {

// Always true: console mode is always on.
VRQ_API bool VRQ_IsConsole();
// True when the environment variable REQUEST_METHOD is set and not empty.
VRQ_API bool VRQ_IsCGI();

}  // extern "C"
