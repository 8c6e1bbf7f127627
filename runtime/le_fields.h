// Little-endian fields of the value stream format, read at any address.
#pragma once

#include <cstdint>
#include <cstring>

namespace le_fields {

inline uint32_t LoadU32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline int32_t LoadI32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline int64_t LoadI64(const unsigned char* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline double LoadF64(const unsigned char* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace le_fields
