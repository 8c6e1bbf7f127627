/*
 * Hands each accepted socket to a new worker thread and records both, so that the destructor can
 * unblock, join and close them in that order.
 */
#include "loopback_acceptor.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_listener.h"

LoopbackAcceptor::LoopbackAcceptor(int backlog, std::function<void(int fd)> serve, std::function<void()> wake)
    : serve_(std::move(serve)), wake_(std::move(wake)) {
    sockaddr_in addr;
    listener_ = listen_on_loopback(backlog, addr);
    port_ = ntohs(addr.sin_port);
    // Started last, since the loop reads listener_ at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackAcceptor::~LoopbackAcceptor() {
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
    // Nothing adds workers or sockets once the accepting thread is gone; the
    // lock is not held while joining, since workers may take their peer's.
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    if (wake_) wake_();
    for (auto& t : workers_) t.join();
    // Closed after the joins, so no worker can use a descriptor number the system has already
    // given out again.
    for (int fd : sockets_) ::close(fd);
}

void LoopbackAcceptor::accept_loop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // A timeout or an error leads back to the test of stopping_.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(fd);
        workers_.emplace_back([this, fd] { serve_(fd); });
    }
}
