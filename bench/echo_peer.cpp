#include "echo_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "loopback_listener.h"
#include "net/message_values.h"
#include "net/packet.h"
#include "net/server_messages.h"
#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/stream_registry.h"

namespace {

bool read_exact(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string reply_packet(std::int32_t vid, int mode, const std::string& region) {
    tagPROTOCOLHEADER h{};
    std::memcpy(h.magic, kPacketMagic, 4);
    h.vid = vid;
    h.mode = mode;
    h.length = static_cast<std::int32_t>(region.size());
    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    return out + region;
}

std::string plain_region(std::uint32_t type, TStream* body) {
    tagDATAHEADER d{};
    d.type = type;
    d.version = kProtocolVersion;
    std::string region(reinterpret_cast<const char*>(&d), sizeof d);
    if (body) region.append(reinterpret_cast<const char*>(body->data), static_cast<std::size_t>(body->size));
    VRQ_DelStrm(body);
    return region;
}

// The run reply for a request body: its value handed back as the data.
TStream* run_reply(const char* body, int length) {
    DecodedMessage request(VRQ_GetGlobalL(), body, length);
    if (!request.ok()) return c_vrqEncodeProtocolReturnError(3, "request body does not decode.");
    return c_vrqEncodeProtocolExecuteFuncReturn(request.state(), request.value(), nullptr, 0, -1);
}

}  // namespace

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
    // The last run request and its answer: a repeated request is answered
    // without building the reply again.
    std::string last_body, last_reply;
    for (;;) {
        tagPROTOCOLHEADER h;
        if (!read_exact(fd, reinterpret_cast<char*>(&h), sizeof h)) return;
        if (CheckPacketHead(&h, limits) != HeadCheck::Ok) return;
        if (h.length == 0) continue;  // heartbeat or forget
        region.resize(static_cast<std::size_t>(h.length));
        if (!read_exact(fd, region.data(), region.size())) return;
        void* decoded = nullptr;
        u64 n = 0;
        const RegionStatus st = DecodePacketRegion(h, region.data(), nullptr, limits, decoded, n);
        if (st == RegionStatus::Damaged) return;
        const char* plain = st == RegionStatus::Converted ? static_cast<const char*>(decoded) : region.data();
        const std::size_t plain_size = st == RegionStatus::Converted ? static_cast<std::size_t>(n) : region.size();
        tagDATAHEADER d;
        std::memcpy(&d, plain, sizeof d);
        const char* body = plain + kDataHeaderSize;
        const int body_length = static_cast<int>(plain_size - kDataHeaderSize);
        std::string answer;
        if (d.type == 1) {
            char* user = nullptr;
            char* password = nullptr;
            const bool ok = c_vrqDecodeProtocolLogin(body, body_length, &user, &password) == 1;
            VRQ_Free(user);
            VRQ_Free(password);
            answer = reply_packet(h.vid, 0,
                                  plain_region(1, ok ? c_vrqEncodeProtocolLoginReturnEx(0, nullptr, "")
                                                     : c_vrqEncodeProtocolLoginReturn(1, "bad login.")));
        } else if (d.type == 513 || d.type == 769) {
            if (last_body.compare(0, std::string::npos, body, static_cast<std::size_t>(body_length)) != 0 ||
                last_reply.empty()) {
                last_body.assign(body, static_cast<std::size_t>(body_length));
                last_reply = plain_region(d.type, run_reply(body, body_length));
            }
            answer = reply_packet(h.vid, 0, last_reply);
        } else if (d.type == kLargeReplyType) {
            // Written from where it lies, so serving it allocates nothing.
            std::lock_guard<std::mutex> lock(mutex_);
            const std::string head = reply_packet(h.vid, large_mode_, std::string());
            auto* length = reinterpret_cast<tagPROTOCOLHEADER*>(const_cast<char*>(head.data()));
            length->length = static_cast<std::int32_t>(large_region_.size());
            if (!write_all(fd, head) || !write_all(fd, large_region_)) return;
        }
        VRQ_Free(decoded);
        if (!answer.empty() && !write_all(fd, answer)) return;
    }
}
