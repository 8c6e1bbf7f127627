#include "net/inherited_connections.h"

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "forked_child.h"
#include "loopback.h"
#include "net/fork_generation.h"

namespace {

using namespace nettest;

// Forks as the module's fork handlers do (the list locked across fork(),
// the parent's connections abandoned first thing in the child) and runs
// `child` there: its answer, or -1 when the child died or hung.
int InForkedChild(const std::function<int()>& child) {
    LockConnectionsForFork();
    const pid_t pid = fork();
    if (pid == 0) {
        BeginForkGeneration();
        AbandonInheritedConnections();
        _exit(child());
    }
    UnlockConnectionsInParent();
    return ChildExitStatus(pid);
}

// What descriptor fd refers to, as /proc shows it.
std::string Target(int fd) {
    char target[256];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// 0 when every descriptor of `fds` is a placeholder in the child.
int AllLetGo(std::initializer_list<int> fds) {
    for (const int fd : fds)
        if (Target(fd) != "/dev/null") return 1;
    return 0;
}

// The socket of a connection, owned by a shared pointer or not (a thread
// of the parent is making or destroying it, and the child never finishes
// that), is let go of in the child and stays open in the parent.
TEST(InheritedConnections, AChildLetsGoOfEveryConnectionsSocket) {
    IoThreads io{1};
    RecordingHandler handler;
    auto owned = std::make_shared<TestConnection>(io.io, handler);
    auto unowned = std::make_unique<TestConnection>(io.io, handler);
    const auto owned_peer = connect_loopback(*owned);
    const auto unowned_peer = connect_loopback(*unowned);
    const int owned_fd = owned->socket().native_handle();
    const int unowned_fd = unowned->socket().native_handle();

    EXPECT_EQ(InForkedChild([&] { return AllLetGo({owned_fd, unowned_fd}); }), 0);
    EXPECT_EQ(Target(owned_fd).rfind("socket:", 0), 0u);
    EXPECT_EQ(Target(unowned_fd).rfind("socket:", 0), 0u);
    EXPECT_FALSE(owned->is_closed());
    owned->close();
}

// A socket listed beside any connection is let go of in the child whatever
// became of its owner, and the list takes no new socket there.
TEST(InheritedConnections, AChildLetsGoOfEveryListedSocket) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ListedSockets listed;
    {
        const auto held = HoldDescriptorsAgainstFork();
        listed.open = {pair[0], pair[1]};
    }
    EXPECT_EQ(InForkedChild([&] { return AllLetGo({pair[0], pair[1]}) + (listed.refusing ? 0 : 2); }), 0);
    EXPECT_FALSE(listed.refusing);
    EXPECT_EQ(Target(pair[0]).rfind("socket:", 0), 0u);
    const auto held = HoldDescriptorsAgainstFork();
    listed.open.clear();
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
