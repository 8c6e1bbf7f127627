#include "net/request_id.h"

// Atomic arithmetic wraps, so the counter runs on through the int32 range.
std::atomic<std::int32_t> task_vid{1};
