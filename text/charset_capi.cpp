// The exported C forms of the code-page conversions.
#include "runtime/alloc.h"
#include "text/charset.h"

char16_t* VR_UnicodeEncode(const char* s, int codePage) {
    try {
        // The temporary string lives until the copy is made; an exception ends here as null, so
        // none crosses into C callers.
        return VRQ_WStrdup(UnicodeEncode(s, codePage).c_str());
    } catch (...) {
        return nullptr;
    }
}

char* VR_UnicodeDecode(const char16_t* s, int codePage) {
    try {
        return VRQ_Strdup(UnicodeDecode(s, codePage).c_str());
    } catch (...) {
        return nullptr;
    }
}
