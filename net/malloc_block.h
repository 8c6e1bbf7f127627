// A block of VRQ_Malloc memory owned by a unique_ptr, which frees it with
// VRQ_Free when it goes: the buffers the body codec, the body cipher and the
// connection fill before they hand them over. No state; any thread.
#pragma once

#include <memory>

#include "runtime/alloc.h"

struct BlockFree {
    void operator()(void* p) const { VRQ_Free(p); }
};
using Block = std::unique_ptr<void, BlockFree>;
