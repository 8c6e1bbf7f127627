// Request ids: one process-wide counter shared by every connection and the
// HTTP transport.
#pragma once

#include <atomic>
#include <cstdint>

// Starts at 1; after 2147483647 it wraps to -2147483648 and counts on.
extern std::atomic<std::int32_t> task_vid;

// A new request id: the counter's value before one atomic increment.
inline std::int32_t NextTaskVid() { return task_vid.fetch_add(1); }
