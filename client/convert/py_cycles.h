// The trading periods (cycles) the server knows, by name and by code. Names
// are GBK text. Minute periods carry their minute count as code, second
// periods 2000 plus their second count; 2999 is a period of any length,
// given in seconds beside the code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace util {

inline constexpr std::size_t kCycleCount = 33;

// Two parallel tables, scanned in row order by the lookups below.
extern const char* const gCycleList[kCycleCount];
extern const std::int32_t gCycleValue[kCycleCount];

// The code of a period name (GBK, compared byte for byte). A name that is
// not in the table but is a number of seconds ("15", "15s") or days ("2d")
// gives 2999 and writes the length in seconds to *seconds (32-bit
// arithmetic; seconds may be null). -1 for anything else, a null or empty
// name included.
int findCycleByName(const char* name, int* seconds);
// The name of a code (static GBK text, not to be freed); null when unknown.
const char* findNameByCycle(int code);

}  // namespace util
