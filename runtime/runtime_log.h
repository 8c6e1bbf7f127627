// The runtime's log line and a printf-style formatter into std::string.
#pragma once

#ifdef __cplusplus
#include <string>
#include <string_view>
#endif

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Writes one record to the runtime's daily log: the text prefixed with
// "pid:... tid:... utid:... tm:hh:mm:ss ", as one line (VRQ::log2 escapes
// what would break it and ends it).
VRQ_API void WriteToLog(const char* text);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// WriteToLog of a text that may hold NUL bytes (they are logged as \x00).
void WriteToLogText(std::string_view text);

namespace fmtstring {

// printf-style formatting into a std::string of exactly the formatted length.
// A formatting error gives the empty string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fmtstring
#endif  // __cplusplus
