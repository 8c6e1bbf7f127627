// Process paths and the runtime's daily log file.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/vrq_api.h"

class VRQ_API VRQ {
public:
    // Appends one record to the day's log file "log/YYYY-MM-DD.log" under the
    // data directory, creating the directory and its "log" directory when
    // they are missing. With a length above 0 those bytes are written
    // followed by "\r\n"; with 0 the text is written up to its NUL with no
    // line end. A record that cannot be written is silently dropped; an
    // empty data directory writes nothing.
    static void log2(const char* text, std::size_t length);
    // 1 when stat of the path succeeds, whatever kind of file it is, else 0.
    static int DirIsExists(const char* path);
};

// The data directory the runtime's log goes under: VRQ_OS's once one was
// set (services/vrq_os.h), else VR_DATA_PATH when that is set, else the
// directory of the running executable. Empty when none can be found.
std::string VRQ_DataDirectory();
