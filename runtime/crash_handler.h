// The crash handler: on SIGSEGV or SIGABRT it saves the raw frames of the
// crashing stack to "./backtrace.dump", writes a symbolised report (stack
// trace and the executable mappings of the process) to standard output and
// appends it, under a dated header, to "./backtrace.log" (created 0600),
// then ends the process by SIGABRT.
//
// Nothing installs it on its own: the Python module leaves the interpreter's
// handlers (faulthandler among them) alone; a host that wants the report
// calls InitVRQExceptionHandler(true). Once installed it replaces the earlier
// handlers of the two signals.
//
// Threads: runs on the crashing thread. The dump is written with
// async-signal-safe calls only; the rest of the report is best effort.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// With install set, installs my_signal_handler for SIGSEGV and SIGABRT.
VRQ_API void InitVRQExceptionHandler(bool install);
VRQ_API void my_signal_handler(int sig);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// The mapping lines of the report taken from the text of /proc/self/maps:
// readable and executable mappings of a shared object (".so") or of the
// program at programPath, each followed by a newline.
std::string CrashMappingLines(const std::string& mapsText, const std::string& programPath);
#endif  // __cplusplus
