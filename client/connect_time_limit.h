// How long a synchronous call may spend connecting, and again logging in,
// before it gives up: 30 seconds, or the seconds (a positive decimal number)
// that the environment variable PYVRQ_CONNECT_TIMEOUT gives when the first
// connect of the process reads it.
#pragma once

#include <chrono>

std::chrono::milliseconds ConnectTimeLimit();
