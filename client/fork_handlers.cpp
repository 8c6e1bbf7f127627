#include "client/fork_handlers.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "client/http/http_sessions.h"
#include "client/network_threads.h"
#include "client/server_requests/server_requests.h"
#include "net/inherited_connections.h"
#include "runtime/fork_generation.h"

namespace {

void BeforeFork() noexcept {
    LockServerRequestDesksForFork();
    LockConnectionsForFork();
}

void InParent() noexcept {
    UnlockConnectionsInParent();
    UnlockServerRequestDesksInParent();
}

void InChild() noexcept {
    AbandonInheritedConnections();
    ForgetNetworkInChild();
    ForgetHttpSessionsInChild();
    ForgetServerRequestWorkersInChild();
}

[[noreturn]] void RefuseForkHandlers(int error) {
    throw std::runtime_error(std::string("cannot install the fork handlers: ") + std::strerror(error));
}

}  // namespace

void InstallForkHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // The runtime's go first, whatever ran first at load: pthread_atfork
        // runs the before-steps of the handlers installed last first, and
        // the others in the order of installing.
        if (const int error = InstallRuntimeForkHandlers(); error != 0) RefuseForkHandlers(error);
        if (const int error = pthread_atfork(&BeforeFork, &InParent, &InChild); error != 0) RefuseForkHandlers(error);
    });
}
