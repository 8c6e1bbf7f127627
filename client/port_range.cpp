/*
 * Ranges are checked on the 64-bit value, before the cast: 4294967376 (2^32 + 80) throws here,
 * whereas casting first would turn it into port 80.
 */
#include "client/port_range.h"

#include <stdexcept>

namespace {

constexpr int64_t kHighestPort = 65535;

}  // namespace

int32_t CheckedPort(int64_t value, const std::string& what) {
    if (value < 1 || value > kHighestPort)
        throw std::invalid_argument("Client(): " + what + " must be between 1 and 65535");
    return static_cast<int32_t>(value);
}

int32_t CheckedProxyPort(int64_t value, const std::string& what) {
    if (value < 0 || value > kHighestPort)
        throw std::invalid_argument("Client(): " + what + " must be between 0 and 65535");
    return static_cast<int32_t>(value);
}
