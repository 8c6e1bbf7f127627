// Export marker and the fixed-width names the runtime uses everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

// The runtime's C API leaves the module as dynamic symbols; everything else
// stays local (the build hides symbols by default).
#define VRQ_API __attribute__((visibility("default")))

using i64 = std::int64_t;
using u64 = std::uint64_t;
using u32 = std::uint32_t;
