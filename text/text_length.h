// Small shared pieces of the string functions: the length convention of
// their counted texts and the heap copies they hand out.
#pragma once

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/alloc.h"
#include "runtime/vrqv2g.h"

namespace text {

// Longest text the counted functions hand out: their lengths are int.
inline constexpr std::size_t kMaxTextLength = INT_MAX;

// The length of a counted text: a null text is empty, a negative count runs
// to the NUL (a text longer than INT_MAX counts INT_MAX).
inline int Measure(const char* s, int len) {
    if (!s) return 0;
    if (len >= 0) return len;
    const std::size_t n = std::strlen(s);
    return n > kMaxTextLength ? INT_MAX : static_cast<int>(n);
}

inline int Measure(const char16_t* s, int len) {
    if (!s) return 0;
    if (len >= 0) return len;
    const std::size_t n = vrqv2g::u16cslen(s);
    return n > kMaxTextLength ? INT_MAX : static_cast<int>(n);
}

// A heap copy (VRQ_StrdupEx / VRQ_WStrdupEx) the caller frees with
// VRQ_Free; the length goes to *outLen when that is not null. A text longer
// than INT_MAX, or one that cannot be allocated, gives null and length 0.
inline char* HeapCopy(std::string_view s, int* outLen = nullptr) {
    char* p = s.size() > kMaxTextLength ? nullptr : VRQ_StrdupEx(s.data() ? s.data() : "", s.size());
    if (outLen) *outLen = p ? static_cast<int>(s.size()) : 0;
    return p;
}

inline char16_t* HeapCopy(std::u16string_view s, int* outLen = nullptr) {
    char16_t* p = s.size() > kMaxTextLength ? nullptr : VRQ_WStrdupEx(s.data() ? s.data() : u"", s.size());
    if (outLen) *outLen = p ? static_cast<int>(s.size()) : 0;
    return p;
}

// A null result with length 0.
template <class C>
C* NoText(int* outLen) {
    if (outLen) *outLen = 0;
    return nullptr;
}

}  // namespace text
