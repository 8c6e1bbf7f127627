#include "net/inherited_connections.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <unordered_set>
#include <utility>

#include "net/connection.h"

namespace {

struct Enrolled {
    std::mutex mutex;
    std::unordered_set<Connection*> connections;
};

// Never destroyed: connections may go while static objects are destroyed.
Enrolled& Connections() {
    static auto* enrolled = new Enrolled;
    return *enrolled;
}

}  // namespace

void EnrolConnection(Connection* connection) {
    Enrolled& e = Connections();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.connections.insert(connection);
}

void LeaveConnection(Connection* connection) noexcept {
    Enrolled& e = Connections();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.connections.erase(connection);
}

void LockConnectionsForFork() noexcept { Connections().mutex.lock(); }

void UnlockConnectionsInParent() noexcept { Connections().mutex.unlock(); }

void AbandonInheritedConnections() noexcept {
    Enrolled& e = Connections();
    for (Connection* connection : e.connections) {
        // Not (or no longer) owned by a shared pointer: in the middle of
        // its construction or destruction in a thread of the parent that
        // the child does not have, and never finished here.
        if (ConnectionPtr owned = connection->weak_from_this().lock())
            connection->abandon_after_fork(std::move(owned));
    }
    e.connections.clear();
    e.mutex.unlock();
}

void ReplaceDescriptorWithPlaceholder(int fd) noexcept {
    if (fd < 0) return;
    const int placeholder = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (placeholder < 0) {
        ::close(fd);
        return;
    }
    if (placeholder != fd) {
        if (::dup3(placeholder, fd, O_CLOEXEC) < 0) ::close(fd);
        ::close(placeholder);
    }
}
