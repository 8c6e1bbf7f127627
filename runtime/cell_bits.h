// Whole-cell helpers of the value lifecycle sources; not part of the C API.
#pragma once

#include <cstring>

#include "runtime/lobject.h"

namespace cellbits {

// A clean owning nil.
inline void Clear(TObject* c) {
    c->tag = VT_NIL;
    c->value.i64 = 0;
    c->aux.word = 0;
    c->own = OWN_OWNED;
}

// All 18 bytes of src, own included.
inline void Copy(TObject* dst, const TObject* src) {
    std::memcpy(static_cast<void*>(dst), src, sizeof(TObject));
}

}  // namespace cellbits
