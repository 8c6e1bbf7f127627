// Fuzz target of path expansion: the input, cut at its first NUL, is
// expanded as a path. An absolute path always gives an absolute result
// with no repeated slash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "textio/path_expand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string out = ExpandFileName(path.c_str());
    if (!path.empty() && path[0] == '/') {
        if (out.empty() || out[0] != '/') {
            std::fprintf(stderr, "path_expand_fuzz: absolute path gave a relative result\n");
            std::abort();
        }
        if (out.find("//") != std::string::npos) {
            std::fprintf(stderr, "path_expand_fuzz: repeated slash in the result\n");
            std::abort();
        }
    }
    return 0;
}
