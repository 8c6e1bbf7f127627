// The bytes of an encoded message stream, for the message codec tests.
#pragma once

#include <cstddef>

#include <gtest/gtest.h>

#include "net_test_support.h"
#include "runtime/stream_registry.h"
#include "runtime/tstream.h"

namespace nettest {

// Copies the stream's bytes out and frees the stream; a null stream fails
// the test and gives no bytes.
inline Bytes take(TStream* s) {
    EXPECT_NE(s, nullptr);
    if (!s) return {};
    Bytes out(reinterpret_cast<const char*>(s->data), static_cast<std::size_t>(s->size));
    VRQ_DelStrm(s);
    return out;
}

}  // namespace nettest
