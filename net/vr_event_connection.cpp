/*
 * Builds the fixed head of event packets and carries out registration, subscription and the ready
 * notice over the connection's socket. register_server_sync sends the registration, waits for a
 * reply and keeps its event_id and server_info; the later calls put that event_id in their heads,
 * so registration comes first. The sync calls block and use the socket directly through write_all
 * and read_exact, past the send queue, so queued writes must not run beside them.
 * register_server_async instead queues its packet with sendpacket and reads no reply.
 */
#include "net/vr_event_connection.h"

#include <array>
#include <cstring>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>

#include "net/packet.h"
#include "net/vrnet_error.h"

namespace {

void put_le32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t get_le32(const unsigned char* at) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as an int
    // would reach the sign bit.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

bool would_block(const boost::system::error_code& e) {
    return e == boost::asio::error::would_block || e == boost::asio::error::try_again;
}

}  // namespace

void BuildEventHead(unsigned char* out, std::uint32_t payload, std::uint32_t eventId, std::uint32_t command) {
    std::memset(out, 0, kEventHeadSize);
    std::memcpy(out, kPacketMagic, sizeof kPacketMagic);
    // The length counts all that follows the packet header: data header, 16-byte prefix and
    // payload. A payload of 40 gives 40 + 8 + 16 = 64.
    put_le32(out + offsetof(tagPROTOCOLHEADER, length), payload + kDataHeaderSize + 16);
    unsigned char* data = out + kHeaderSize;
    put_le32(data, kEventMessageType);
    data[4] = static_cast<unsigned char>(kProtocolVersion);
    data[5] = static_cast<unsigned char>(kProtocolVersion >> 8);
    unsigned char* prefix = data + kDataHeaderSize;
    put_le32(prefix, payload);
    put_le32(prefix + 4, eventId);
    put_le32(prefix + 8, command);
}

long long RegistrationReplyLength(const void* head, const PacketLimits& limits, boost::system::error_code& error) {
    switch (CheckPacketHead(head, limits)) {
        case HeadCheck::Ok: break;
        case HeadCheck::TooLarge: error = make_vrnet_error(vrnet_errc::packet_too_large); return -1;
        default: error = make_vrnet_error(vrnet_errc::invalid_head); return -1;
    }
    return get_le32(static_cast<const unsigned char*>(head) + offsetof(tagPROTOCOLHEADER, length));
}

bool ReadRegistrationReply(const unsigned char* region, std::size_t length, std::int32_t& eventId,
                           std::string& serverInfo) {
    if (!region || length < 16) return false;
    // The region starts with the 8-byte data header, so the prefix's payload size is at 8 and the
    // event id at 12.
    const auto payload = static_cast<std::int32_t>(get_le32(region + 8));
    eventId = static_cast<std::int32_t>(get_le32(region + 12));
    // The text starts at 28, after 8 + 16 and the payload's first 4 bytes: a region of 40 bytes
    // yields 12. A payload of 4 or less leaves serverInfo as it was.
    if (payload > 4) {
        if (length > 28)
            serverInfo.assign(reinterpret_cast<const char*>(region) + 28, length - 28);
        else
            serverInfo.clear();
    }
    return true;
}

VREventConnection::~VREventConnection() = default;

void VREventConnection::write_all(const void* first, std::size_t n1, const void* second, std::size_t n2,
                                  boost::system::error_code& error) {
    std::array<boost::asio::const_buffer, 2> pieces{boost::asio::buffer(first, n1), boost::asio::buffer(second, n2)};
    std::size_t done = 0;
    const std::size_t total = n1 + n2;
    while (done < total) {
        // The pieces still to send.
        std::array<boost::asio::const_buffer, 2> rest = pieces;
        // Skips what has gone: with pieces of 108 and 50 bytes and 110 sent, the first shrinks to
        // nothing and the second starts at its byte 2.
        std::size_t skip = done;
        for (auto& b : rest) {
            const std::size_t s = std::min(skip, b.size());
            b += s;
            skip -= s;
        }
        error.clear();
        const std::size_t n = socket().send(rest, 0, error);
        if (would_block(error)) {
            socket().wait(boost::asio::socket_base::wait_write, error);
            if (error) return;
            continue;
        }
        if (error == boost::asio::error::interrupted) continue;
        if (error) return;
        done += n;
    }
    error.clear();
}

void VREventConnection::read_exact(void* out, std::size_t n, boost::system::error_code& error) {
    std::size_t done = 0;
    auto* p = static_cast<unsigned char*>(out);
    while (done < n) {
        error.clear();
        const std::size_t got = socket().receive(boost::asio::buffer(p + done, n - done), 0, error);
        if (would_block(error)) {
            socket().wait(boost::asio::socket_base::wait_read, error);
            if (error) return;
            continue;
        }
        if (error == boost::asio::error::interrupted) continue;
        if (error) return;
        // At least one byte was asked for, so a count of 0 means that the peer has closed.
        if (got == 0) {
            error = boost::asio::error::eof;
            return;
        }
        done += got;
    }
    error.clear();
}

void VREventConnection::register_server_sync(tagREGISTER_DATA& registration, boost::system::error_code& error) {
    unsigned char head[kEventHeadSize];
    BuildEventHead(head, sizeof registration, 0, kEventRegister);
    write_all(head, sizeof head, &registration, sizeof registration, error);
    if (error) return;
    long long length = 0;
    // A length of 0 is a bare header, such as a heartbeat, and is skipped; the first packet with a
    // region is taken as the reply.
    while (length == 0) {
        unsigned char reply[kHeaderSize];
        read_exact(reply, sizeof reply, error);
        if (error) return;
        length = RegistrationReplyLength(reply, limits(), error);
        if (length < 0) return;
    }
    std::vector<unsigned char> region;
    try {
        region.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        error = boost::asio::error::no_memory;
        return;
    }
    read_exact(region.data(), region.size(), error);
    if (error) return;
    if (!ReadRegistrationReply(region.data(), region.size(), event_id, server_info)) {
        error = make_vrnet_error(vrnet_errc::invalid_packet);
        return;
    }
    error.clear();
}

void VREventConnection::register_server_async(tagREGISTER_DATA& registration, boost::system::error_code&) {
    unsigned char head[kEventHeadSize];
    BuildEventHead(head, sizeof registration, 0, kEventRegister);
    // sendpacket copies both pieces, so neither head nor registration has to outlive the call.
    sendpacket(head, static_cast<int>(sizeof head), &registration, static_cast<int>(sizeof registration));
}

void VREventConnection::subscribe_event_sync(int* ids, int count, boost::system::error_code& error) {
    if (count < 0 || (!ids && count > 0)) {
        error = boost::asio::error::invalid_argument;
        return;
    }
    // Taken in 64 bits: 0x40000000 ids come to 2^32 bytes, which would wrap to 0 in 32. The limit
    // is tested before the cast below narrows the value.
    const u64 payload = static_cast<u64>(count) * 4;
    if (payload + kDataHeaderSize + 16 > limits().max_packet) {
        error = make_vrnet_error(vrnet_errc::packet_too_large);
        return;
    }
    unsigned char head[kEventHeadSize];
    BuildEventHead(head, static_cast<std::uint32_t>(payload), static_cast<std::uint32_t>(event_id), kEventSubscribe);
    write_all(head, sizeof head, ids, static_cast<std::size_t>(payload), error);
}

void VREventConnection::send_server_ready_sync(boost::system::error_code& error) {
    unsigned char head[kEventHeadSize];
    // The notice has no payload: the whole packet is the head, with a length of 24.
    BuildEventHead(head, 0, static_cast<std::uint32_t>(event_id), kEventServerReady);
    write_all(head, sizeof head, nullptr, 0, error);
}
