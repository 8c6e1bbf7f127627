/*
 * Converts between UTF-8 and UTF-16 through one template that builds the whole result in a
 * temporary string before it touches the caller's buffer.
 */
#include "text/utf_transcode.h"

#include <algorithm>
#include <string>

#include <boost/locale/encoding_utf.hpp>

namespace {

template <class Out, class In>
int Transcode(Out* out, int outCapacity, const In* in, int inLen) {
    try {
        std::basic_string<Out> converted;
        if (inLen > 0 && in) converted = boost::locale::conv::utf_to_utf<Out>(in, in + inLen, boost::locale::conv::skip);
        const auto needed = static_cast<long long>(converted.size()) + 1;
        // The NUL's room is required though none is written: "ab" needs a capacity of 3, and empty
        // input returns 1.
        if (outCapacity < 0 || needed > outCapacity) return -1;
        if (!converted.empty()) std::copy(converted.begin(), converted.end(), out);
        return static_cast<int>(needed);
    } catch (...) {
        // Allocation failure must not escape through the extern "C" functions.
        return -1;
    }
}

}  // namespace

extern "C" {

int VR_utf8tounicode(char16_t* out, int outCapacity, const char* in, int inLen) {
    return Transcode(out, outCapacity, in, inLen);
}

int VR_unicodetoutf8(char* out, int outCapacity, const char16_t* in, int inLen) {
    return Transcode(out, outCapacity, in, inLen);
}

}  // extern "C"
