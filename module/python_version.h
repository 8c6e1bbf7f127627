// The interpreter check of the module's init function.
#pragma once

#include <string_view>

namespace pyvrq {

// True when the interpreter's version text begins with the version the
// module was compiled for ("3.14") and does not go on with another digit:
// "3.14.2" matches, "3.140.0", "3.15.0" and "3.1.4" do not.
constexpr bool PythonVersionMatches(std::string_view runtime, std::string_view compiled) {
    if (runtime.substr(0, compiled.size()) != compiled) return false;
    if (runtime.size() == compiled.size()) return true;
    const char next = runtime[compiled.size()];
    return next < '0' || next > '9';
}

}  // namespace pyvrq
