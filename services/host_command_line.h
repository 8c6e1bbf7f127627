// The host program's command line, read from the process file system: the
// runtime lives inside hosts that never hand it argc and argv.
//
// The arguments come from /proc/<pid>/cmdline, one parameter per argument,
// byte-exact: the host's own boundaries are kept, a blank, a double quote or
// a byte of 0x80 and above stays inside its argument, and nothing is cut.
// Parameter 0 is the running executable's full path (the "exe" link), not
// the first word of the command line. GetParamStr is the quote-aware
// splitter for texts that carry several parameters in one line.
//
// Threads: every function reads the process file anew; nothing is cached
// and nothing is shared.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// The number of arguments after the program name.
VRQ_API int ParamCount(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
#include <string>
#include <string_view>
#include <vector>

// The content of "/proc/<own pid>/<entry>": read whole as a file, or as the
// target of a link. The empty text when it cannot be read.
VRQ_API std::string ProcValue(const char* entry, bool is_link);

// The host's arguments as the kernel holds them, the program name as typed
// first. Empty when the process file cannot be read.
VRQ_API std::vector<std::string> HostArguments();

// The whole command line as one text: the arguments joined by one blank,
// with leading and trailing white space removed.
VRQ_API std::string CmdLine();

// Takes the next parameter of text into param and returns the position
// after it (the blank that ended it, or the terminating NUL). Bytes up to
// 0x20 (taken unsigned) are blanks; double quotes group blanks and are never
// part of a parameter; an empty quoted pair standing alone is skipped. An
// empty param means the text is exhausted. A null text gives an empty param
// and null.
VRQ_API char* GetParamStr(char* text, std::string& param);

// The splitter over a whole text, one entry per parameter.
VRQ_API std::vector<std::string> SplitParams(std::string_view text);

// Parameter index: 0 is the executable's path, 1.. the host's arguments
// (an empty argument gives the empty text); the empty text past the end and
// for negative indexes.
VRQ_API std::string ParamStr(int index);
#endif  // __cplusplus
