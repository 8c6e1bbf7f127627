// A listening TCP socket on 127.0.0.1 for the benchmark peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// A socket listening with `backlog` on 127.0.0.1 at a port the system
// picks; `bound` gets the address it listens at.
inline int listen_on_loopback(int backlog, sockaddr_in& bound) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    bound = sockaddr_in{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof bound;
    ::bind(listener, reinterpret_cast<sockaddr*>(&bound), len);
    ::listen(listener, backlog);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
    return listener;
}
