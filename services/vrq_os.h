// VRQ_OS: the directory of the running executable and the data directory of
// the process, under which the runtime keeps its files (the "log"
// directory, configuration files). The data directory comes from the host's
// command line (init), the environment variable VR_DATA_PATH (init), or a
// call (set_data_dir); without any of them it is the executable's
// directory. A few fixed file paths below it are built here too.
//
// Threads: the setters (init, set_data_dir, cleanup) are meant for the start
// of the process. The unit's state is guarded by its own lock, so a setter
// and a reader on other threads do not tear it; a pointer that path() or
// data_dir() handed out is freed by a later setter or cleanup, so a reader
// that may run meanwhile takes data_dir_copy() instead.
#pragma once

#include "runtime/vrq_api.h"

#ifdef __cplusplus
#include <string>

class VRQ_API VRQ_OS {
public:
    // Frees both strings (cleanup).
    virtual ~VRQ_OS();

    // The executable's directory without a trailing '/', computed on first
    // use from /proc/self/exe, else the working directory; null when
    // neither can be read.
    static const char* path();
    // The data directory when one was set, else path().
    static const char* data_dir();
    // The same as a copy, safe against a concurrent setter.
    static std::string data_dir_copy();
    // 1 once a data directory was given by option, environment or
    // set_data_dir; it never goes back to 0.
    static int is_set_data_dir();
    // Makes dir (copied) the data directory and sets the flag. A null dir
    // changes nothing.
    static void set_data_dir(const char* dir);
    // Reads the host's command line: "--data-dir=DIR" or "--data-dir DIR"
    // (also "-d DIR" and "-dDIR" with short_option) sets the data directory,
    // "--cwd" also changes the working directory to it. Only dash styles and
    // whole names count (services/host_options.h): "/data/x" or "--data=DIR"
    // name nothing. Unknown options are ignored; a malformed
    // command line is reported on standard error and counts as empty.
    // Without the option, VR_DATA_PATH (set, even empty) gives the data
    // directory; without either it is the executable's directory and the
    // flag is left as it was.
    static void init(int argc, char** argv, bool short_option);
    // name under the data directory ('/' inserted unless the directory ends
    // with one; name alone, under the working directory, when the directory
    // is empty or unknown).
    static std::string ini_path(const char* name);
    // Frees both strings and sets them back to null; the flag stays.
    static void cleanup();
    // Removes every trailing CR and LF of text in place; null is left alone.
    static void chomp(char* text);
};
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// Replaces every '\\' of path by '/' in place; returns path.
VRQ_API char* standardfilename(char* path);
// "<data directory>/vrqsvr.ini" and "<data directory>/market.ini", fixed by
// the data directory of their first call; the name alone (under the working
// directory) when the data directory is unknown or empty. The empty text
// when the path would not fit in 255 bytes, so that a cut path never names
// another file.
VRQ_API const char* VRQSVR_INI_PATH(void);
VRQ_API const char* MARKET_INI_PATH(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// "event" and "memdb64" under dir, joined as ini_path joins.
VRQ_API std::string EVENT_PROGRAM_PATH(const char* dir);
VRQ_API std::string MEMDB64_PROGRAM_PATH(const char* dir);
#endif  // __cplusplus
