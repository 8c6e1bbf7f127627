// Small exported services of the runtime for hosts, plug-ins and the other
// runtime parts: directory forwarders, GUIDs, thread start, a registry of
// random-number generators, a registry of handlers for files of other
// scripting languages, system error texts, a cached view of the host's
// command line (services/host_command_line.h) and one value-model query.
//
// Threads: the handler registry and the command-line cache have a lock each
// (a handler runs without it). The generator set and the resource-run flag
// are set up before threads use them; their reads are atomic but
// registration races are the caller's. Texts handed out by the command-line
// cache stay valid and unchanged until process exit.
#pragma once

#include <pthread.h>

#include "runtime/vrq_api.h"

struct TObject;
VRQ_C_STRUCT(TObject)

VRQ_EXTERN_C_BEGIN

// ---- Directories (borrowed texts, owned by class VRQ) ----------------------
VRQ_API const char* VR_ExecPath(void);
VRQ_API const char* VR_GetAppPath(void);
VRQ_API const char* VR_GetUserProfileHomeInstance(int kind);
VRQ_API const char* VR_GetUserProfileHome(void);
VRQ_API const char* VR_GetHomePath(int kind);
VRQ_API const char* VR_GetIniPath(int kind, const char* name);
// A new heap text (free) naming the directory of the file holding handle.
VRQ_API char* VRQ_getmodulepathbyhandle(const void* handle, int with_slash);

// ---- GUIDs ----------------------------------------------------------------
// Fills 16 bytes with a new random GUID.
VRQ_API void VRQ_CreateGuid(unsigned char* guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the first three groups read
// little-endian from bytes 0-3, 4-5 and 6-7, then bytes 8-15 in order.
// At most size bytes with the NUL; returns buffer.
VRQ_API char* VRQ_GuidToString(const unsigned char* guid, char* buffer, int size);

// ---- Threads --------------------------------------------------------------
// Starts a joinable thread running start(arg) with the stack size given
// (0: the system's default); nothing joins or detaches it. 0 when the
// thread cannot be created.
VRQ_API pthread_t VRQ_StartThread(void* (*start)(void*), size_t stackSize, void* arg);

// ---- Random generators ----------------------------------------------------
typedef int (*VRQ_RandGenerator)(const char* name, long a, unsigned long b, double* p1, double* p2, double* p3,
                                 double* p4, bool* flag, const char** error);
// Adds fn (again: no change); returns 1.
VRQ_API int VRQ_RegisterRandGenerator(VRQ_RandGenerator fn);
// 1 when fn was registered and is removed, else 0.
VRQ_API int VRQ_RemoveRandGenerator(VRQ_RandGenerator fn);
// Asks the generators in order of address; the first answer other than -1
// wins. A -1 with an error text set ends the search with -1.
VRQ_API int VRQ_GenerateRand(const char* name, long a, unsigned long b, double* p1, double* p2, double* p3,
                             double* p4, bool* flag, const char** error);

// ---- External-language handlers --------------------------------------------
typedef bool (*VRQ_ExtLanguageHandler)(const char*, const char*, const char*);
// Sets the handler of ext (with its leading '.'); returns 1.
VRQ_API int VRQ_AddExtLanguageNotify(const char* ext, VRQ_ExtLanguageHandler handler);
// 1 when ext was registered with exactly this handler and is removed.
VRQ_API int VRQ_RemoveExtLanguageNotify(const char* ext, VRQ_ExtLanguageHandler handler);
// The extension of fileName runs from its first '.'; calls its handler and
// returns 1, or 0 when there is none.
VRQ_API int VRQ_ExtLanguageNotify(const char* a, const char* fileName, const char* c);

// ---- System error texts ----------------------------------------------------
// The system's message for code in GBK, NUL-terminated in size bytes;
// "System error:%4x" when the system has none. Returns 1.
VRQ_API int VRQ_SysErrorMessage(int code, char* buffer, int size);

// ---- The host's command line -----------------------------------------------
// The whole command line, fetched once (again while it reads as empty).
VRQ_API const char* VRQ_CmdLine(void);
// The number of arguments after the program name.
VRQ_API int VRQ_ParamCount(void);
// Parameter i (0: the executable's path); null for i < 0, past the end, or
// an empty argument. Cached; the text stays valid until process exit.
VRQ_API const char* VRQ_ParamStr(int i);
VRQ_API void VRQ_SetResourceRun(int flag);
// Without the resource-run mode the first argument (the script being run)
// is hidden: count one less, and parameter i is the host's i + 1.
VRQ_API int VRQ_SysParamCount(void);
VRQ_API const char* VRQ_SysParamStr(int i);

// ---- Value model -----------------------------------------------------------
// True when the value owns its content.
VRQ_API bool VRQ_CheckContentOwn(const TObject* value);

VRQ_EXTERN_C_END
