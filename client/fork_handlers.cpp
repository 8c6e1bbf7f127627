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
#include "runtime/fork_held.h"

namespace {

void BeforeFork() noexcept {
    LockServerRequestDesksForFork();
    LockConnectionsForFork();
    HoldForkHeldLocks();
}

void InParent() noexcept {
    ReleaseForkHeldLocksInParent();
    UnlockConnectionsInParent();
    UnlockServerRequestDesksInParent();
}

void InChild() noexcept {
    // First: the locks the steps below take are made anew as they go.
    BeginForkGeneration();
    RemakeForkHeldLocksInChild();
    AbandonInheritedConnections();
    ForgetNetworkInChild();
    ForgetHttpSessionsInChild();
    ForgetServerRequestWorkersInChild();
}

}  // namespace

void InstallForkHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (const int error = pthread_atfork(&BeforeFork, &InParent, &InChild); error != 0)
            throw std::runtime_error(std::string("cannot install the fork handlers: ") + std::strerror(error));
    });
}
