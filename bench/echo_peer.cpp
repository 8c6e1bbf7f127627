#include "echo_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "blocking_io.h"
#include "echo_answer.h"
#include "loopback_listener.h"
#include "net/packet.h"

EchoPeer::EchoPeer() {
    sockaddr_in addr;
    listener_ = listen_on_loopback(16, addr);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

EchoPeer::~EchoPeer() {
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : workers_) t.join();
    for (int fd : sockets_) ::close(fd);
}

void EchoPeer::set_large_reply(std::string region, int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    large_region_ = std::move(region);
    large_mode_ = mode;
}

void EchoPeer::accept_loop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void EchoPeer::serve(int fd) {
    const PacketLimits limits = DefaultPacketLimits();
    std::string region;
    std::string answer;
    EchoAnswers answers;
    for (;;) {
        tagPROTOCOLHEADER h;
        if (!read_exact(fd, reinterpret_cast<char*>(&h), sizeof h)) return;
        if (CheckPacketHead(&h, limits) != HeadCheck::Ok) return;
        if (h.length == 0) continue;  // heartbeat or forget
        region.resize(static_cast<std::size_t>(h.length));
        if (!read_exact(fd, region.data(), region.size())) return;
        std::uint32_t type = 0;
        if (!answers.answer(h, region, &type, &answer)) return;
        if (type == kLargeReplyType) {
            // Written from where it lies, so serving it allocates nothing.
            std::lock_guard<std::mutex> lock(mutex_);
            std::string head = EchoAnswers::reply_packet(h.vid, large_mode_, std::string());
            auto* length = reinterpret_cast<tagPROTOCOLHEADER*>(head.data());
            length->length = static_cast<std::int32_t>(large_region_.size());
            if (!write_all(fd, head) || !write_all(fd, large_region_)) return;
        }
        if (!answer.empty() && !write_all(fd, answer)) return;
    }
}
