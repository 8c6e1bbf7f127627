#include "client/network_threads.h"

#include <atomic>
#include <climits>
#include <mutex>

namespace {

std::atomic<int> gRequestedThreads{0};
std::once_flag gShutdownFlag;

}  // namespace

void start_network_threads(int n) {
    if (n <= 0) return;
    int current = gRequestedThreads.load(std::memory_order_relaxed);
    int next = 0;
    do {
        next = current > INT_MAX - n ? INT_MAX : current + n;
    } while (!gRequestedThreads.compare_exchange_weak(current, next, std::memory_order_relaxed));
}

int requested_network_threads() {
    return gRequestedThreads.load(std::memory_order_relaxed);
}

void shutdown_ios(bool arg) {
    // No network thread runs before the network runtime exists, so the
    // shutdown has nothing to stop yet.
    std::call_once(gShutdownFlag, [] {});
}
