// Class VRQ: where the runtime lives and writes. The directories of the main
// program, of this module and of the application, the home directories by
// kind, directory creation, four simple file writers (a printf-style log,
// the daily log of WriteToLog, a binary dump and a text writer), two layered
// profile readers, and small in-place text functions for line-oriented
// configuration and log work. Every member is static.
//
// Threads: each path is computed on its first use and published once with a
// compare-and-swap, so concurrent first calls agree on one copy, which lives
// until process exit. The writers open and close their file for every
// record; a record goes to the file in one append, so records of several
// threads or processes do not interleave. The text functions touch only
// their arguments.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "runtime/vrq_api.h"

class VRQ_API VRQ {
public:
    VRQ();
    virtual ~VRQ();
    VRQ_INLINE_API static void init() {}
    static int debug();
    static int debug(int level);

    // ---- Paths ---------------------------------------------------------
    // The main program's directory without and with a trailing '/'.
    static const char* get_path();
    static const char* get_path2();
    // This module's directory, with a trailing '/'.
    static const char* get_modulepath();
    // The main program's directory when it holds a "plugin/" directory,
    // else the module's; with a trailing '/'.
    static const char* get_apppath();
    // The host's data directory (VRQ_GetDataDir(true), ending in '/') when
    // one is set, else get_path2().
    static const char* get_path2_data_dir();
    // fopen of name under the host's data directory (the directory followed
    // directly by name), or of name as given without one. A joined path of
    // 512 bytes or more is not opened (null, errno ENAMETOOLONG).
    static FILE* fopen_datadir(const char* name, const char* mode);
    // The directory of a path kind: 0 the main program's (with '/'), 2 the
    // module's (with '/'), 3 the data directory (without '/'), any other
    // the application directory (with '/').
    static const char* GetHomePath(int kind);
    static const char* GetConfigHome(int kind);
    static const char* GetUserProfileHomeInstance(int kind);
    static const char* GetUserProfileHome();
    // The same directory as GetHomePath(kind); name does not change it.
    static const char* GetIniPath(int kind, const char* name);

    // ---- Directories ---------------------------------------------------
    // 1 when stat of path succeeds (a plain file counts too), else 0.
    static int DirIsExists(const char* path);
    // Creates base when missing, then rel under it one component at a time
    // (mode 0777 under the umask). Failures are ignored.
    static void CreateDirs(const char* base, const char* rel);
    // Creates the directories of the file path file under base.
    static void CreateFileDirs(const char* base, const char* file);

    // ---- Writers (each tries 10 times, 50 ms apart, then drops the record)
    // Formats a message and appends it to "log/YYYYMMDD.txt" under the main
    // program's directory, and prints it. "%%" is '%', "%D" the local time
    // "YYYY-MM-DD hh:mm:ss"; other conversions are d i o u x X c (integers),
    // e E f F g G a A (reals) and s, with flags, width, precision and the
    // length letters hh h l ll j z t L, each argument taken at the width
    // its length letter names. Anything else ("%n", "%*d", "%p") is copied
    // as it stands and takes no argument. An empty message writes nothing.
    static void log(const char* format, ...);
    // Appends one record to "log/YYYY-MM-DD.log" under the data directory
    // (VRQ_DataDirectory): length bytes of text, or with length 0 the text
    // up to its NUL, as one line ending in "\r\n" (see
    // vrq_log_format::Line: control bytes escaped, cut at 4 KiB). A day's
    // file stops at its cap, 16 MiB or the bytes PYVRQ_LOG_MAX gives, with
    // one note. The directories are made on the way; an empty data
    // directory writes nothing.
    static void log2(const char* text, std::size_t length);
    // Replaces the file name (relative to the main program's directory)
    // with size bytes of data.
    static void log3(const char* name, const void* data, std::size_t size);
    // Writes text to base/subdir/filename (base null: the main program's
    // directory), creating the directories. Appends, or with new_file
    // creates a file of its own: filename, else filename.1, .2 ... (each
    // created exclusively, so two writers never share one).
    static void writefile(const char* text, const char* subdir, const char* filename, bool new_file,
                          const char* base = nullptr);

    // ---- Layered profile readers ----------------------------------------
    // The alternate file's value when it has the key, else file's, else the
    // default; returns the length as GetPrivateProfileString does.
    static int GetPrivateProfileStringEx(const char* section, const char* key, const char* defaultText,
                                         char* buffer, int size, const char* file, const char* alternate);
    // The same as a decimal integer; any text that is not wholly one number
    // (or is 32 bytes or longer) gives the default.
    static int GetPrivateProfileIntEx(const char* section, const char* key, int defaultValue, const char* file,
                                      const char* alternate);

    // ---- Text functions (in place on writable C strings) ----------------
    // Removes every CR and LF at the end; null or empty text unchanged.
    static char* chomp(char* text);
    // Removes every CR and LF anywhere, closing the gaps.
    static char* chomp_all(char* text);
    // Skips leading blanks and tabs, cuts trailing ones; null gives null.
    static char* vrq_trim(char* text);
    // Splits text at separator in place into at most max fields (pointers
    // into text); with keep_empty 0 runs of separators count as one and
    // leading ones are skipped. A separator at the end adds no field.
    static int split(char separator, char* text, int keep_empty, char** fields, int max);
    // Replaces each backslash-b pair by one blank; returns 0.
    static int vrq_replaceblank(char* text);
    // True when a run of fewer than 12 decimal digits in text reads as
    // number (its low 32 bits).
    static bool find_int(const char* text, int number);
    // Matches text against pattern from the start: '*' succeeds at once,
    // '?' any one character, '%' one digit, '$' the end of the text, any
    // other character itself without regard to ASCII case. The pattern used
    // up is a match; the text running out first is not (but for '$' and '*').
    static bool regular(const char* pattern, const char* text);
    // YYYYMMDD from "YYYY<year>MM<month>DD<day>" (GBK) or an 8-byte
    // "YYYYMMDD"; 0 for anything else.
    static int get_date(const char* text);
    // Appends each non-empty piece of text split at separator.
    static void read_buf(std::vector<std::string>& out, char* text, char separator);
    // Parses "name(value);name(value)..." (names of at most 6 characters)
    // into map.
    static void get_minto_extfile(char* text, std::map<std::string, std::string>& map);
};

namespace vr {
// The directory of the loaded file that holds the address handle, as a new
// heap string (free); with_slash decides the trailing '/'. handle
// (void*)-1 is this module, null the main program. "./" (or ".") when the
// file cannot be found.
VRQ_API char* getmodulepathbyhandle(const void* handle, bool with_slash);
}  // namespace vr

// The data directory the runtime's log goes under: VRQ_OS's once one was
// set (services/vrq_os.h), else VR_DATA_PATH when that is set, else the
// directory of the running executable. Empty when none can be found.
std::string VRQ_DataDirectory();
