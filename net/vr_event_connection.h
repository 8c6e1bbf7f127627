// VREventConnection: a VRConnection for a server that registers with an
// event service, subscribes to event ids and announces that it is ready,
// with event packets (message type 9): the 84-byte header, the data header,
// a 16-byte event prefix (payload length, event id, command, 0), then the
// payload.
//
// Threads: the synchronous operations run wholly on the calling thread and
// block it, reading and writing the socket directly (no strand, no send
// queue, no read state machine); use them on a connection that is not
// started, one thread at a time. register_server_async queues its packet
// like any other send.
//
// Errors come back only through the error-code argument: a closed socket
// gives EBADF, a peer that ends the stream end of file, any other socket
// error is passed on. A registration reply with a wrong magic or a length
// that is negative or 1..7 is refused as "invalid head.", one longer than
// the connection's max_packet as "packet too large." (before anything is
// allocated), one too short for its event id (under 16 bytes) as "invalid
// packet". A failed call leaves event_id and server_info as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

#include "net/packet_limits.h"
#include "net/vr_connection.h"

// The caller's registration record, sent as it lies in memory; its layout
// is the event service's business.
struct tagREGISTER_DATA {
    unsigned char bytes[116];
};
static_assert(sizeof(tagREGISTER_DATA) == 116);

inline constexpr std::uint32_t kEventRegister = 0;
inline constexpr std::uint32_t kEventSubscribe = 2;
inline constexpr std::uint32_t kEventServerReady = 6602;
inline constexpr std::uint32_t kEventMessageType = 9;
// Header, data header and event prefix: always written as one piece.
inline constexpr std::size_t kEventHeadSize = 108;

// The 108-byte head of an event packet with `payload` bytes after it.
void BuildEventHead(unsigned char* out, std::uint32_t payload, std::uint32_t eventId, std::uint32_t command);

// What a header read while waiting for the registration reply means:
// the region length to read (0 for a header-only packet to skip), or -1
// with `error` set when the header is refused.
long long RegistrationReplyLength(const void* head, const PacketLimits& limits, boost::system::error_code& error);

// Reads the registration reply's region (data header and body, undecoded):
// the event id at offset 12; when the signed payload length at offset 8 is
// above 4, the text from offset 28 to the end replaces `serverInfo`. False
// (nothing changed) for a region shorter than 16 bytes.
bool ReadRegistrationReply(const unsigned char* region, std::size_t length, std::int32_t& eventId,
                           std::string& serverInfo);

class VREventConnection : public VRConnection {
public:
    using VRConnection::VRConnection;
    ~VREventConnection() override;

    // Writes the registration and waits for the reply (header-only packets
    // before it are skipped); the error is cleared on success.
    virtual void register_server_sync(tagREGISTER_DATA& registration, boost::system::error_code& error);
    // Queues the registration through sendpacket; waits for nothing, reads
    // no reply and leaves `error` untouched.
    virtual void register_server_async(tagREGISTER_DATA& registration, boost::system::error_code& error);
    // Writes a subscription to `count` ids. A negative count, null ids or a
    // packet above max_packet is refused with invalid_argument or "packet
    // too large." and nothing is written.
    virtual void subscribe_event_sync(int* ids, int count, boost::system::error_code& error);
    // Writes the 108-byte server-ready packet.
    virtual void send_server_ready_sync(boost::system::error_code& error);

    std::int32_t event_id = 0;
    std::string server_info;

private:
    void write_all(const void* first, std::size_t n1, const void* second, std::size_t n2,
                   boost::system::error_code& error);
    void read_exact(void* out, std::size_t n, boost::system::error_code& error);
};
