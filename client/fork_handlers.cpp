#include "client/fork_handlers.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "client/client.h"
#include "client/http/http_sessions.h"
#include "client/network_threads.h"
#include "client/server_requests/server_requests.h"
#include "net/inherited_connections.h"

namespace {

struct Clients {
    std::mutex mutex;
    std::unordered_set<Client*> clients;
};

// Never destroyed: Clients may go while static objects are destroyed.
Clients& EnrolledClients() {
    static auto* clients = new Clients;
    return *clients;
}

void BeforeFork() noexcept {
    EnrolledClients().mutex.lock();
    LockServerRequestDesksForFork();
    LockConnectionsForFork();
}

void InParent() noexcept {
    UnlockConnectionsInParent();
    UnlockServerRequestDesksInParent();
    EnrolledClients().mutex.unlock();
}

void InChild() noexcept {
    AbandonInheritedConnections();
    ForgetNetworkInChild();
    ForgetHttpSessionsInChild();
    ForgetServerRequestWorkersInChild();
    Clients& c = EnrolledClients();
    for (Client* client : c.clients) client->forget_parent_locks_after_fork();
    c.mutex.unlock();
}

}  // namespace

void InstallForkHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (const int error = pthread_atfork(&BeforeFork, &InParent, &InChild); error != 0)
            throw std::runtime_error(std::string("cannot install the fork handlers: ") + std::strerror(error));
    });
}

void EnrolClient(Client* client) {
    Clients& c = EnrolledClients();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.clients.insert(client);
}

void LeaveClient(Client* client) noexcept {
    Clients& c = EnrolledClients();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.clients.erase(client);
}
