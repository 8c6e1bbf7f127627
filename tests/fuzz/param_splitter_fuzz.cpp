// Fuzz target of the splitter of command-line texts: the input, cut at its
// first NUL, is split parameter by parameter. Each step must advance, stop
// at a blank or the end, and give a parameter without quotes or NULs; an
// empty parameter only at the end; the whole split agrees with SplitParams.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/host_command_line.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "param_splitter_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));
    const std::string original = text;
    char* const end = text.data() + text.size();

    std::vector<std::string> params;
    std::string param;
    char* p = text.data();
    for (;;) {
        char* next = GetParamStr(p, param);
        if (next < p || next > end) fail("position out of the text");
        if (*next != '\0' && static_cast<unsigned char>(*next) > 0x20) fail("stopped inside a parameter");
        if (param.find('"') != std::string::npos) fail("a quote inside a parameter");
        if (param.find('\0') != std::string::npos) fail("a NUL inside a parameter");
        if (param.size() > original.size()) fail("a parameter longer than the text");
        if (param.empty()) {
            if (*next != '\0') fail("an empty parameter before the end");
            break;
        }
        if (next == p) fail("no progress");
        params.push_back(param);
        p = next;
    }
    if (text != original) fail("the text was changed");
    if (SplitParams(original) != params) fail("SplitParams disagrees");
    return 0;
}
