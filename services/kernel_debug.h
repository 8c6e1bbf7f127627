// Small services of the kernel for hosts and plug-ins: debug lines (to the
// console in an interactive process, else to the runtime's log), the slot
// through which the SQL plug-in hands its last error to the host, the names
// of the user-configuration file and its sections, and the executable path.
//
// Threads: any. A debug line goes to standard output in one write, so lines
// of several threads do not interleave.
#pragma once

#include "runtime/vrq_api.h"

struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

VRQ_EXTERN_C_BEGIN

// Prints "hh:mm:ss->text" and CR LF (the long time format of the process's
// settings) to standard output, unless debug printing is off ([Debug]
// DebugPrint of pubkrnl.ini), the process is not a console or is a CGI
// process. True when it printed; a null text prints nothing.
VRQ_API bool VRQ_DebugPrint(const char* text);
// VRQ_DebugPrint, and the runtime's log when that printed nothing.
VRQ_API void VRQ_DebugPrintOrWriteToLog(const char* text);
// VRQ_DebugPrint, and the runtime's log in any case.
VRQ_API void VRQ_DebugPrintAndWriteToLog(const char* text);

// Reports the SQL plug-in's last error: a non-null text goes to the
// runtime's log (with the values of PWD= and PASSWORD= masked), then the
// state's host callback gets code 15 with the text unchanged (the empty
// text for null). The callback's result, or 0 without one.
VRQ_API int64_t VRQ_SetSQLError(VRQ_State* L, const char* text);
// VRQ_SetSQLError(L, null): the host gets the empty text, the log nothing.
VRQ_API int64_t VRQ_ClearSQLError(VRQ_State* L);

// The executable's directory, with a trailing '/'.
VRQ_API const char* VRQ_GetExecPath(void);
// "IniMgr.INI", "IniMgr Config" and "Type defination".
VRQ_API const char* VRGetIniMgrName(void);
VRQ_API const char* VRGetIniMgrSystemSec(void);
VRQ_API const char* VRGetIniMgrTypeSec(void);
// There is no component system to set up here: both do nothing.
VRQ_API void VRQ_CoInitialize(void);
VRQ_API void VRQ_CoUninitialize(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus

#include <string>
#include <string_view>

namespace vrq_kernel {

// The text with the value of every PWD= and PASSWORD= key (any case, blanks
// around '=' allowed) replaced by "***". A value runs to the next ';', line
// end or the end of the text; a value in braces or quotes to its closing
// one (a doubled closing brace or quote stays inside).
std::string MaskConnectionSecrets(std::string_view text);

}  // namespace vrq_kernel
#endif
