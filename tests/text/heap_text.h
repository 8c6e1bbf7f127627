// Texts the functions under test hand out on the runtime's heap, taken into
// strings and freed, so a table of cases can compare them directly.
#pragma once

#include <string>

#include "runtime/alloc.h"

namespace heap_text {

// What Take and TakeW give for a null pointer.
inline const std::string kNull = "<null>";

inline std::string Take(char* p) {
    if (!p) return kNull;
    std::string s(p);
    VRQ_Free(p);
    return s;
}

inline std::u16string TakeW(char16_t* p) {
    if (!p) return u"<null>";
    std::u16string s(p);
    VRQ_Free(p);
    return s;
}

}  // namespace heap_text
