// Process paths and the runtime's daily log file.
#pragma once

#include <cstddef>

#include "runtime/vrq_api.h"

class VRQ_API VRQ {
public:
    // Appends one record to the day's log file "log/YYYY-MM-DD.log" under the
    // data directory. With a length above 0 those bytes are written followed
    // by "\r\n"; with 0 the text is written up to its NUL with no line end.
    // A file that cannot be opened is silently skipped.
    static void log2(const char* text, std::size_t length);
};

// The data directory of the process: VR_DATA_PATH when set, else the
// directory of the running executable. Empty when neither can be found.
const char* VRQ_DataDirectory();
