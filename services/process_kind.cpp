#include "services/process_kind.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::mutex& ExitingMutex() {
    static std::mutex m;
    return m;
}

std::vector<void (*)()>& ExitingList() {
    static std::vector<void (*)()> list;
    return list;
}

}  // namespace

void VRQ_AddExiting(void (*fn)()) {
    if (!fn) return;
    std::lock_guard<std::mutex> lock(ExitingMutex());
    try {
        ExitingList().push_back(fn);
    } catch (...) {
        // No memory for one more hook: it is dropped rather than thrown
        // across the C interface.
    }
}
