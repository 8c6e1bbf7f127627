// The optional binding to a FastCGI library that the host process has
// already loaded. The runtime never loads the library itself: at load time
// (and at the latest on first use) it asks the dynamic loader for
// "libfcgi.so.0", then "libfcgi.so", without loading either, and looks up the
// few functions it calls. A missing symbol leaves its pointer null.
//
// Threads: the binding is made once (std::call_once) and read-only after.
#pragma once

#include <cstddef>

namespace cgi {

// One entry of the library's stream array: a stdio stream and the library's
// own stream, in that order. Entry 0 is its standard input, entry 1 its
// standard output.
struct FastCgiFile {
    void* stdio;
    void* stream;
};

struct FastCgiBinding {
    void* handle = nullptr;
    int (*accept)() = nullptr;
    std::size_t (*fread)(void* buffer, std::size_t size, std::size_t count, FastCgiFile* file) = nullptr;
    std::size_t (*fwrite)(const void* buffer, std::size_t size, std::size_t count, FastCgiFile* file) = nullptr;
    int (*is_cgi)() = nullptr;
    int (*fseek)(FastCgiFile* file, long offset, int whence) = nullptr;
    FastCgiFile* streams = nullptr;

    FastCgiFile* input() const { return streams ? &streams[0] : nullptr; }
    FastCgiFile* output() const { return streams ? &streams[1] : nullptr; }
};

// The process's binding, made on the first call.
const FastCgiBinding& FastCgi();

}  // namespace cgi
