/*
 * Checks and decodes the packets a connection reads, assembles the ones it sends, and ends the
 * connection together with its heartbeat. A head that passes valid_head gives its length through
 * data_length; decode_packet then replaces an encoded region, leaving the headers in read_buffer
 * and the body in body_apart. Sends of one to three pieces meet in send_pieces, which copies them
 * into one buffer for post_send. A failed read or write stops the timer, sets the shared closed
 * flag, tells the handler, runs the on_* hook and closes, in that order. VRHandler decodes packets
 * that reach it whole into a buffer of its own.
 */
#include "net/vr_connection.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "net/malloc_block.h"
#include "net/vrnet_error.h"
#include "runtime/alloc.h"

namespace {

// Views the bytes in place, so a write through it changes the buffer; a whole packet header must
// be there.
tagPROTOCOLHEADER* header_at(char* p) { return reinterpret_cast<tagPROTOCOLHEADER*>(p); }

// "dBuG" and 80 zero bytes.
const char* heartbeat_packet() {
    static const struct Packet {
        char bytes[kHeaderSize]{};
        Packet() { std::memcpy(bytes, kPacketMagic, sizeof kPacketMagic); }
    } packet;
    return packet.bytes;
}

}  // namespace

// The timer is not started here: set_timer is given a shared pointer to the connection, and none
// exists during construction. preprocess_start starts it.
VRConnection::VRConnection(boost::asio::io_context& io, VRHandler& handler_, int heartbeat_seconds)
    : Connection(io, handler_), heartbeat(io, this, heartbeat_seconds) {}

VRConnection::~VRConnection() {
    if (!closed.load()) heartbeat.cancel_timer();
}

int VRConnection::head_length() const { return kHeaderSize; }

int VRConnection::data_length(const char* head) const {
    return reinterpret_cast<const tagPROTOCOLHEADER*>(head)->length;
}

// Magic and length both: a negative length or one shorter than the data
// header cannot frame a packet. Lengths above the limit are refused by the
// framing as too large.
bool VRConnection::valid_head(const char* head) const {
    const HeadCheck check = CheckPacketHead(head, PacketLimits{kPacketLengthCeiling, kPacketLengthCeiling});
    return check == HeadCheck::Ok || check == HeadCheck::TooLarge;
}

bool VRConnection::valid_packet(const char*, unsigned long) const { return true; }

// A decoded region never goes back into the read buffer: the data header
// does (after the packet header), the body lands in body_apart, where the
// handler may take it over, and the encoded bytes are given back.
bool VRConnection::decode_packet() {
    // Drops the previous packet's body, so that a packet left undecoded cannot show it.
    body_apart.reset();
    if (raw) return true;
    char* p = read_buffer.getPtr();
    const std::int32_t length = header_at(p)->length;
    if (length == 0) return true;
    // The buffer must hold exactly this packet: a length of 100 needs 84 + 100 = 184 bytes. The
    // lower bound is tested first, so no negative length reaches the casts.
    if (length < kDataHeaderSize ||
        read_buffer.size() != static_cast<std::size_t>(kHeaderSize) + static_cast<std::size_t>(length))
        return false;
    unsigned char dataHeader[kDataHeaderSize];
    std::string body;
    const RegionStatus st =
        DecodePacketRegionSplit(*header_at(p), p + kHeaderSize, nullptr, limits(), dataHeader, body);
    if (st == RegionStatus::Damaged) return false;
    if (st == RegionStatus::NotConverted) return true;
    // The encoded bytes have served: a large buffer is given back at once.
    give_back_read_buffer();
    // p is fetched again below because the storage may have moved. Only the data header, length
    // and mode are written afterwards, so the rest of the packet header has to come through both
    // calls intact.
    read_buffer.resize(static_cast<std::size_t>(kHeaderSize) + kDataHeaderSize);
    p = read_buffer.getPtr();
    std::memcpy(p + kHeaderSize, dataHeader, kDataHeaderSize);
    // The length counts the body although it is no longer in the buffer: a decoded body of 1000
    // bytes gives 1008, while read_buffer holds 92.
    header_at(p)->length = static_cast<std::int32_t>(kDataHeaderSize + body.size());
    header_at(p)->mode = kModePlain;
    body_apart.emplace(std::move(body));
    return true;
}

bool VRConnection::preprocess_request() { return true; }

bool VRConnection::preprocess_start(const ConnectionPtr& self) {
    heartbeat.set_timer(heartbeat.interval, self);
    return true;
}

int VRConnection::response(Request&) { return 0; }

void VRConnection::close() {
    // Its timers are the parent's.
    if (abandoned()) return;
    heartbeat.cancel_timer();
    Connection::close();
}

void VRConnection::on_read_error(const boost::system::error_code&) { closed.store(true); }

void VRConnection::on_write_error(const boost::system::error_code&) {
    boost::system::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    closed.store(true);
}

void VRConnection::send_heartbeat() { sendpacket(heartbeat_packet(), kHeaderSize); }

void VRConnection::on_heartbeat_timeout() { close(); }

bool VRConnection::heartbeat_only_check_read() { return false; }

// The first pass checks every piece before anything is copied and sums in 64 bits, where three int
// lengths cannot overflow. The copy lets the caller reuse its memory as soon as this returns.
int VRConnection::send_pieces(std::initializer_list<std::pair<const void*, int>> pieces) {
    u64 total = 0;
    for (const auto& [p, n] : pieces) {
        if (n < 0 || (!p && n > 0)) return -1;
        total += static_cast<u64>(n);
    }
    if (total > static_cast<u64>(std::numeric_limits<std::int32_t>::max())) return -1;
    if (closed.load()) return -1;
    try {
        std::vector<char> bytes(static_cast<std::size_t>(total));
        std::size_t at = 0;
        for (const auto& [p, n] : pieces) {
            // memcpy must not be given a null pointer even for zero bytes, and an empty piece may
            // have one.
            if (n > 0) std::memcpy(bytes.data() + at, p, static_cast<std::size_t>(n));
            at += static_cast<std::size_t>(n);
        }
        return post_send(shared_const_buffer(std::move(bytes)));
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int VRConnection::sendpacket(const void* piece, int length) { return send_pieces({{piece, length}}); }

int VRConnection::sendpacket(const void* piece, int length, const void* piece2, int length2) {
    return send_pieces({{piece, length}, {piece2, length2}});
}

int VRConnection::sendpacket(const void* piece, int length, const void* piece2, int length2, const void* piece3,
                             int length3) {
    return send_pieces({{piece, length}, {piece2, length2}, {piece3, length3}});
}

void VRConnection::handle_read(const boost::system::error_code& error, std::size_t bytes) {
    if (!error) heartbeat.touch_read();
    Connection::handle_read(error, bytes);
}

void VRConnection::handle_read_some(const boost::system::error_code& error, std::size_t bytes) {
    if (!error) heartbeat.touch_read();
    Connection::handle_read_some(error, bytes);
}

void VRConnection::bytes_written() noexcept { heartbeat.touch_write(); }

// exchange returns the old flag, so when a read and a write both fail the handler hears of the
// first at most, while the on_* hook runs for each. shared_from_this needs the connection to be
// held by a shared_ptr.
void VRConnection::read_failed(const boost::system::error_code& error) {
    packet_done();
    heartbeat.cancel_timer();
    // Closed before the hooks run: a send they prompt is refused at once.
    if (!closed.exchange(true)) handler.handle_read_error(error, shared_from_this());
    try {
        on_read_error(error);
    } catch (...) {
        // The connection ends all the same.
    }
    close();
}

void VRConnection::write_failed(const boost::system::error_code& error) {
    heartbeat.cancel_timer();
    // Closed before the hooks run: a send they prompt is refused at once.
    if (!closed.exchange(true)) handler.handle_write_error(error, shared_from_this());
    try {
        on_write_error(error);
    } catch (...) {
    }
    close();
}

int VRConnection::preprocess(std::string* packet) {
    if (!packet || packet->size() < static_cast<std::size_t>(kHeaderSize)) return 0;
    const PacketLimits limits = DefaultPacketLimits();
    // Stricter than valid_head: a packet above the limit is refused here, as no framing follows to
    // do it.
    if (CheckPacketHead(packet->data(), limits) != HeadCheck::Ok) return 0;
    const std::int32_t length = header_at(packet->data())->length;
    if (packet->size() < static_cast<std::size_t>(kHeaderSize) + static_cast<std::size_t>(length)) return 0;
    if (length == 0) return 1;
    void* out = nullptr;
    u64 n = 0;
    const RegionStatus st =
        DecodePacketRegion(*header_at(packet->data()), packet->data() + kHeaderSize, nullptr, limits, out, n);
    if (st == RegionStatus::Damaged) return 0;
    if (st == RegionStatus::NotConverted) return 1;
    Block decoded(out);
    // Built apart and swapped in at the end, so the caller's string stays whole until the decoded
    // one is complete.
    std::string plain;
    plain.reserve(static_cast<std::size_t>(kHeaderSize) + static_cast<std::size_t>(n));
    plain.append(packet->data(), static_cast<std::size_t>(kHeaderSize));
    plain.append(static_cast<const char*>(decoded.get()), static_cast<std::size_t>(n));
    // n covers the data header and the body, so it goes into the length field unchanged.
    header_at(plain.data())->length = static_cast<std::int32_t>(n);
    header_at(plain.data())->mode = kModePlain;
    packet->swap(plain);
    return 1;
}

int VRConnection::AlterData(tagDATAHEADER* data_header, int mode, void* key, void* body, int body_length,
                            void*& out, int& out_length, VRQFreeFn& free_fn) {
    out = nullptr;
    out_length = 0;
    free_fn = nullptr;
    if (!data_header || body_length < 0 || (!body && body_length > 0)) return 0;
    // Summed in 64 bits first: a body of 100 gives 108, but one near the int maximum would
    // overflow with the header added.
    const u64 total = static_cast<u64>(kDataHeaderSize) + static_cast<u64>(body_length);
    if (total > static_cast<u64>(std::numeric_limits<int>::max())) return 0;
    auto* block = static_cast<char*>(VRQ_Malloc(static_cast<std::int64_t>(total)));
    if (!block) return 0;
    std::memcpy(block, data_header, kDataHeaderSize);
    if (body_length > 0) std::memcpy(block + kDataHeaderSize, body, static_cast<std::size_t>(body_length));
    out = block;
    out_length = static_cast<int>(total);
    // ConvertDataEx works on these copies, so when it fails out still designates the plain block.
    // That block is freed only once an encoded one has taken its place.
    void* data = block;
    int length = out_length;
    VRQFreeFn fn = nullptr;
    if (!ConvertDataEx(mode, key, 1, data, length, fn)) return 0;
    VRQ_Free(block);
    out = data;
    out_length = length;
    free_fn = fn;
    return 1;
}

int VRConnection::AlterData(int mode, void* key, void* data, int length, void*& out, int& out_length,
                            VRQFreeFn& free_fn) {
    out = data;
    out_length = length;
    free_fn = nullptr;
    return ConvertDataEx(mode, key, 1, out, out_length, free_fn) ? 1 : 0;
}

void VRHandler::handle_request(Request& request, ConnectionPtr connection) {
    if (connection) connection->response(request);
}

void VRHandler::handle_request_receive(Request& request, ConnectionPtr connection) {
    if (!connection || !request.data || request.length < kHeaderSize) return;
    const auto* h = reinterpret_cast<const tagPROTOCOLHEADER*>(request.data);
    const std::int32_t length = h->length;
    if (length == 0) {
        handle_request(request, connection);
        return;
    }
    // Bytes and length must agree exactly before the decoder sees the region; anything else counts
    // as Damaged. long long keeps 84 plus a length near the int maximum from overflowing.
    const bool framed = length >= kDataHeaderSize && static_cast<long long>(request.length) ==
                                                          static_cast<long long>(kHeaderSize) + length;
    void* out = nullptr;
    u64 n = 0;
    const RegionStatus st = framed ? DecodePacketRegion(*h, request.data + kHeaderSize, nullptr,
                                                        connection->limits(), out, n)
                                   : RegionStatus::Damaged;
    if (st == RegionStatus::Damaged) {
        handle_read_error(make_vrnet_error(vrnet_errc::invalid_packet), connection);
        connection->close();
        return;
    }
    if (st == RegionStatus::NotConverted) {
        handle_request(request, connection);
        return;
    }
    Block decoded(out);
    ReallocBuffer local(static_cast<std::size_t>(kHeaderSize) + static_cast<std::size_t>(n));
    std::memcpy(local.getPtr(), request.data, kHeaderSize);
    std::memcpy(local.getPtr() + kHeaderSize, decoded.get(), static_cast<std::size_t>(n));
    header_at(local.getPtr())->length = static_cast<std::int32_t>(n);
    header_at(local.getPtr())->mode = kModePlain;
    // Given up before the handler runs, so that the region is not held twice meanwhile. plain
    // points into local, so the handler must copy what it needs beyond the call.
    decoded.reset();
    Request plain{local.getPtr(), static_cast<int>(local.size())};
    handle_request(plain, connection);
}

namespace {

void cancel_heartbeat(const ConnectionPtr& connection) {
    // The cast gives null both for an empty pointer and for a Connection of another kind; either
    // way no heartbeat is touched.
    if (auto* vr = dynamic_cast<VRConnection*>(connection.get())) vr->heartbeat.cancel_timer();
}

}  // namespace

void VRHandler::handle_read_error(const boost::system::error_code&, ConnectionPtr connection) {
    cancel_heartbeat(connection);
}

void VRHandler::handle_write_error(const boost::system::error_code&, ConnectionPtr connection) {
    cancel_heartbeat(connection);
}

void VRHandler::handle_write_completed(std::size_t, ConnectionPtr) {}
