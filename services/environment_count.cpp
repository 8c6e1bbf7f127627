/*
 * Reads a positive decimal count from an environment variable, refusing anything above the
 * caller's ceiling.
 */
#include "services/environment_count.h"

#include <cstdlib>

std::optional<std::uint64_t> EnvironmentCount(const char* name, std::uint64_t ceiling) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        // Compared before the digit is added: with ceiling 100, "101" stops because 10 > (100 - 1)
        // / 10 = 9.
        if (value > (ceiling - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value == 0) return std::nullopt;
    return value;
}
