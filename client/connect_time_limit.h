// How long a login, synchronous or asynchronous, may spend connecting, and
// again logging in, before it gives up: 30 seconds, or the seconds (a
// positive decimal number) that the environment variable
// PYVRQ_CONNECT_TIMEOUT gives when the first connect of the process reads
// it.
#pragma once

#include <chrono>
#include <cstdint>

std::chrono::milliseconds ConnectTimeLimit();

// The last error of a connect or a login that ran out of time.
inline constexpr int32_t kConnectTimedOut = -3;
inline constexpr const char* kConnectTimeoutMessage = "connect timeout.";
inline constexpr const char* kLoginTimeoutMessage = "login timeout.";
