// The table of zone names that internet dates carry, with their offsets as
// a sign and four digits ("+0530").
#pragma once

#include <cstddef>

struct TimeZoneEntry {
    const char* name;
    const char* offset;
};

inline constexpr std::size_t kTimeZoneCount = 245;
extern const TimeZoneEntry cTimeZones[kTimeZoneCount];

// The offset text of the first entry whose name equals the text (ignoring
// case, same length); null when none does.
const char* TimeZoneOffset(const char* name, std::size_t length);
