#include "client/fork_handlers.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "client/client.h"
#include "client/http/http_sessions.h"
#include "client/network_threads.h"
#include "client/server_requests/server_requests.h"
#include "net/enrolled_set.h"
#include "net/inherited_connections.h"

namespace {

// Never destroyed: Clients may go while static objects are destroyed.
EnrolledSet<Client>& Clients() {
    static auto* clients = new EnrolledSet<Client>;
    return *clients;
}

void BeforeFork() noexcept {
    Clients().lock();
    LockServerRequestDesksForFork();
    LockConnectionsForFork();
}

void InParent() noexcept {
    UnlockConnectionsInParent();
    UnlockServerRequestDesksInParent();
    Clients().unlock();
}

void InChild() noexcept {
    AbandonInheritedConnections();
    ForgetNetworkInChild();
    ForgetHttpSessionsInChild();
    ForgetServerRequestWorkersInChild();
    for (Client* client : Clients().held_objects()) client->forget_parent_locks_after_fork();
    Clients().unlock();
}

}  // namespace

void InstallForkHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (const int error = pthread_atfork(&BeforeFork, &InParent, &InChild); error != 0)
            throw std::runtime_error(std::string("cannot install the fork handlers: ") + std::strerror(error));
    });
}

void EnrolClient(Client* client) { Clients().enrol(client); }

void LeaveClient(Client* client) noexcept { Clients().leave(client); }
