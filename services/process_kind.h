// What kind of process the runtime serves. The answers come from the web
// manager (services/cgi/web_manager.cpp). The exit hooks are kept with the
// kernel's other registries.
#pragma once

// VRQ_IsConsole and VRQ_IsCGI are declared with the runtime, which asks them.
#include "runtime/process_services.h"
#include "services/kernel_registries.h"
