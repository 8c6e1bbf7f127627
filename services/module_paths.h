// The directory of this module and the configuration homes under which the
// runtime looks for its configuration files (GlobalV.ini, Resource.ini and
// their kin), as class VRQ finds them (services/vrq.h): kind 0 the main
// program's directory, 2 the module's, 3 the data directory, any other the
// application directory. A test (or an embedding host) may name other
// directories with SetModulePathHooks.
//
// Threads: each directory is computed once, on the first call from any
// thread; the hooks are read atomically on every call.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// The directory of the file this module was loaded from, ending in '/';
// borrowed, never freed. "./" when it cannot be found.
VRQ_API const char* VR_ModulePath(void);
// The configuration home of a kind (2: the module's directory), ending in
// '/' (the data directory of kind 3 without it); borrowed, never freed.
VRQ_API const char* VR_GetUserConfigHome(int kind);

VRQ_EXTERN_C_END

#ifdef __cplusplus
struct ModulePathHooks {
    const char* (*modulePath)() = nullptr;          // null: this module's directory
    const char* (*userConfigHome)(int) = nullptr;   // null: the module's directory
};

// Installs the hooks (a null member restores the built-in answer); returns
// the previous ones.
ModulePathHooks SetModulePathHooks(ModulePathHooks hooks);
#endif  // __cplusplus
