/*
 * Serves one connection in a blocking loop: read a header, check it, read the region, get the
 * answer from EchoAnswers and write it back. A failed read or write, a refused header or an
 * undecodable region ends the loop. Buffers and remembered answers are local to serve, so
 * connections share only the large reply, under mutex_.
 */
#include "echo_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "blocking_io.h"
#include "echo_answer.h"
#include "net/packet.h"

void EchoPeer::set_large_reply(std::string region, int mode) {
    // serve holds this lock while it writes the large reply, so a call here waits for that write
    // to end.
    std::lock_guard<std::mutex> lock(mutex_);
    large_region_ = std::move(region);
    large_mode_ = mode;
}

void EchoPeer::serve(int fd) {
    const PacketLimits limits = DefaultPacketLimits();
    std::string region;
    std::string answer;
    EchoAnswers answers;
    BufferedReader in(fd);
    for (;;) {
        tagPROTOCOLHEADER h;
        if (!in.read_exact(reinterpret_cast<char*>(&h), sizeof h)) return;
        if (CheckPacketHead(&h, limits) != HeadCheck::Ok) return;
        if (h.length == 0) continue;  // heartbeat or forget
        region.resize(static_cast<std::size_t>(h.length));
        if (!in.read_exact(region.data(), region.size())) return;
        std::uint32_t type = 0;
        if (!answers.answer(h, region, &type, &answer)) return;
        if (type == kLargeReplyType) {
            // Written from where it lies, so serving it allocates nothing.
            std::lock_guard<std::mutex> lock(mutex_);
            std::string head = EchoAnswers::reply_packet(h.vid, large_mode_, std::string());
            auto* length = reinterpret_cast<tagPROTOCOLHEADER*>(head.data());
            // reply_packet saw an empty region and wrote length 0; the real size goes in here.
            length->length = static_cast<std::int32_t>(large_region_.size());
            if (!write_all(fd, head) || !write_all(fd, large_region_)) return;
        }
        // For type 600 the answer is empty, so nothing follows the prepared reply.
        if (!answer.empty() && !write_all(fd, answer)) return;
    }
}
