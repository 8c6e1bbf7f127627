#include "net/inherited_connections.h"

#include <fcntl.h>
#include <unistd.h>

#include <unordered_set>
#include <utility>

#include "net/connection.h"
#include "net/enrolled_set.h"

namespace {

// Never destroyed: connections may go while static objects are destroyed.
EnrolledSet<Connection>& Connections() {
    static auto* enrolled = new EnrolledSet<Connection>;
    return *enrolled;
}

// Guarded by the connections' lock. Never destroyed, as above.
std::unordered_set<ListedSockets*>& SocketLists() {
    static auto* lists = new std::unordered_set<ListedSockets*>;
    return *lists;
}

}  // namespace

ListedSockets::ListedSockets() {
    const auto held = HoldDescriptorsAgainstFork();
    SocketLists().insert(this);
}

ListedSockets::~ListedSockets() {
    const auto held = HoldDescriptorsAgainstFork();
    SocketLists().erase(this);
}

void EnrolConnection(Connection* connection) { Connections().enrol(connection); }

void LeaveConnection(Connection* connection) noexcept { Connections().leave(connection); }

std::unique_lock<std::mutex> HoldDescriptorsAgainstFork() { return Connections().hold(); }

void LockConnectionsForFork() noexcept { Connections().lock(); }

void UnlockConnectionsInParent() noexcept { Connections().unlock(); }

void AbandonInheritedConnections() noexcept {
    EnrolledSet<Connection>& enrolled = Connections();
    for (Connection* connection : enrolled.held_objects()) {
        if (ConnectionPtr owned = connection->weak_from_this().lock()) {
            connection->abandon_after_fork(std::move(owned));
        } else {
            // Not (or no longer) owned by a shared pointer: in the middle
            // of its construction or destruction in a thread of the parent
            // that the child does not have, and never finished here. Its
            // socket closes only at the end of its destruction.
            connection->abandon_socket_after_fork();
        }
    }
    for (ListedSockets* sockets : SocketLists()) {
        sockets->refusing = true;
        for (const int fd : sockets->open) ReplaceDescriptorWithPlaceholder(fd);
    }
    enrolled.unlock();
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
