#include "net/inherited_connections.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "net/connection.h"
#include "net/enrolled_set.h"

namespace {

// Never destroyed: connections may go while static objects are destroyed.
EnrolledSet<Connection>& Connections() {
    static auto* enrolled = new EnrolledSet<Connection>;
    return *enrolled;
}

}  // namespace

void EnrolConnection(Connection* connection) { Connections().enrol(connection); }

void LeaveConnection(Connection* connection) noexcept { Connections().leave(connection); }

std::unique_lock<std::mutex> HoldDescriptorsAgainstFork() { return Connections().hold(); }

void LockConnectionsForFork() noexcept { Connections().lock(); }

void UnlockConnectionsInParent() noexcept { Connections().unlock(); }

void AbandonInheritedConnections() noexcept {
    EnrolledSet<Connection>& enrolled = Connections();
    for (Connection* connection : enrolled.held_objects()) {
        // Not (or no longer) owned by a shared pointer: in the middle of
        // its construction or destruction in a thread of the parent that
        // the child does not have, and never finished here.
        if (ConnectionPtr owned = connection->weak_from_this().lock())
            connection->abandon_after_fork(std::move(owned));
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
