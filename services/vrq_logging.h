// The process's loggers over spdlog: a default logger that exists on
// demand (the colour console logger "console"), a full set-up that writes
// to standard output and to a daily file under a "log" directory, named
// extra file loggers, and logging flags read from the host's command line.
//
// Threads: the first calls of logger() from several threads create one
// logger; the set-up functions (Init, InitDefault, Create) are meant for the
// start of the process, but they and current() hold one lock, so a reader
// through current() never sees a logger half replaced. The sinks carry
// their own locks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "runtime/vrq_api.h"

class VRQ_API VRQ_Logging_V2 {
public:
    // The default logger, created as the colour console logger "console"
    // (or adopted when a logger of that name is registered) when empty.
    // Never throws; the pointer may stay empty, so test it before logging.
    static std::shared_ptr<spdlog::logger>& logger();
    // The same as a copy taken under the lock: for threads that may run
    // while a set-up replaces the default logger.
    static std::shared_ptr<spdlog::logger> current();
    // The logger Create made under name; empty when none was.
    static std::shared_ptr<spdlog::logger> get_logger(const char* name);
    // A named logger writing to the console and to
    // "<dir or .>/log/<name>_<YYYYMMDDTHHMMSS>.log" (daily files).
    static std::shared_ptr<spdlog::logger> Create(const char* name, const char* dir);
    // Makes such a logger the default logger, registered under name; its
    // sinks join those of earlier set-ups.
    static void InitDefault(const char* name, const char* dir);
    // Reads the flags from the command line, then builds the default logger
    // "main" under the working directory (use_current_dir) or the data
    // directory, its files named after the program. An option error is
    // thrown before any logger is touched.
    static void Init(int argc, char** argv, bool use_current_dir);
    // Sets the flags from "--v", "--vmodule", "--logtostderr",
    // "--colorlogtostderr", "--stderrthreshold", "--minloglevel" and
    // "--log_dir" (whole names, "=value" or the next argument). Throws the
    // parser's error (a value that is not a number, a missing value).
    static void parse_cmd_line(int argc, char** argv);
    VRQ_INLINE_API static std::string module_dir() { return "."; }

    // The flags, as parse_cmd_line leaves them.
    struct Flags {
        std::string vmodule;
        int logtostderr = 0;
        int colorlogtostderr = 0;
        int stderrthreshold = 0;
        int minloglevel = 2;  // spdlog's level number: info
        std::string log_dir = ".\\log\\";
    };
    static Flags flags();

    static std::shared_ptr<spdlog::logger> logger_;
    static std::vector<spdlog::sink_ptr> sinks_;
    static int FLAGS_v;
};
