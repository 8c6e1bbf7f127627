// Helpers of the value stream tests: byte strings written as hexadecimal,
// encoding a cell into bytes, and reading what the runtime log received.
#pragma once

#include <cctype>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/log_watch.h"
#include "runtime/lobject.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"

using Bytes = std::vector<uint8_t>;

// "05 02000000 ..." -> the bytes; spaces are ignored.
inline Bytes Hex(std::string_view text) {
    Bytes out;
    int hi = -1;
    for (char ch : text) {
        if (std::isspace(static_cast<unsigned char>(ch))) continue;
        int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline std::string HexOf(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : b) {
        if (!s.empty()) s += ' ';
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The encoding of a cell through a stream handle; empty (with a failure
// recorded) when the writer refused it.
inline Bytes Encode(VRQ_State* L, TObject* cell, int packed = 0, int precision = -1, int flags = 0) {
    TStream* s = VRQ_ObjToStrmEx(L, cell, packed, precision, flags);
    EXPECT_NE(s, nullptr) << "the writer refused the value";
    if (!s) return {};
    VRQ_StreamInfoEx info{};
    VRQ_StrmInfoEx(s, &info);
    Bytes out(static_cast<const uint8_t*>(info.data), static_cast<const uint8_t*>(info.data) + info.size);
    VRQ_DelStrm(s);
    return out;
}

inline int Decode(VRQ_State* L, TObject* out, const Bytes& b) {
    return VRQ_MemToObjS(L, out, b.data(), b.size());
}

// Restores a writer or reader limit when a test ends.
class StreamLimitScope {
public:
    StreamLimitScope()
        : size_(VRQ_GetMaxStreamSize()), depth_(VRQ_GetMaxStreamDepth()), empty_(VRQ_GetMaxStreamEmptyItems()) {}
    ~StreamLimitScope() {
        VRQ_SetMaxStreamSize(size_);
        VRQ_SetMaxStreamDepth(depth_);
        VRQ_SetMaxStreamEmptyItems(empty_);
    }

private:
    u64 size_;
    int depth_;
    u64 empty_;
};
