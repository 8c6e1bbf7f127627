// The runtime's log line and a printf-style formatter into std::string.
//
// The runtime makes each record; where it goes is the business of the layer
// that knows the process's directories: that layer sets the sink when it is
// loaded (the services send records to the daily log file, VRQ::log2).
// Until a sink is set records are dropped, so a program of the value core
// alone logs nothing.
//
// Threads: any. The sink is read with one atomic load per record; set it at
// load, before records are written.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <string>
#include <string_view>
#endif

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Writes one record to the runtime's log: the text prefixed with
// "pid:... tid:... utid:... tm:hh:mm:ss ", handed to the sink as one line
// (the sink escapes what would break it and ends it).
VRQ_API void WriteToLog(const char* text);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// Receives each record: length bytes of text, without a line end.
using RuntimeLogSink = void (*)(const char* text, std::size_t length);
// Sets the sink (null: records are dropped); returns the previous one.
RuntimeLogSink SetRuntimeLogSink(RuntimeLogSink sink);

// WriteToLog of a text that may hold NUL bytes (they are logged as \x00).
void WriteToLogText(std::string_view text);

namespace fmtstring {

// printf-style formatting into a std::string of exactly the formatted length.
// A formatting error gives the empty string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fmtstring
#endif  // __cplusplus
