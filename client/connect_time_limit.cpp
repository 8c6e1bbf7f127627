/*
 * Parses an environment setting once into a millisecond limit and hands that same value to later
 * callers.
 */
#include "client/connect_time_limit.h"

#include <cmath>
#include <cstdlib>

namespace {

std::chrono::milliseconds ReadConnectTimeLimit() {
    constexpr std::chrono::milliseconds kDefault{30000};
    const char* text = std::getenv("PYVRQ_CONNECT_TIMEOUT");
    if (text == nullptr || *text == '\0') return kDefault;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // At most a day; anything else is not a setting.
    if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) return kDefault;
    // Rounding up keeps a tiny positive setting from becoming a zero limit: 0.0001 seconds gives 1
    // ms.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

}  // namespace

std::chrono::milliseconds ConnectTimeLimit() {
    static const std::chrono::milliseconds limit = ReadConnectTimeLimit();
    return limit;
}
