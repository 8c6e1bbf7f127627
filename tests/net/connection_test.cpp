#include "net/connection.h"

#include <sys/socket.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include "loopback.h"
#include "net_test_support.h"
#include "net/vr_connection.h"
#include "net/vrnet_error.h"

namespace {

using namespace nettest;

// One connection over loopback with its own io threads.
template <class Conn>
struct BedOf {
    explicit BedOf(PacketLimits limits = DefaultPacketLimits(), int heartbeat = 0) {
        conn = std::make_shared<Conn>(io.io, handler, heartbeat);
        conn->set_limits(limits);
        peer = connect_loopback(*conn);
    }
    ~BedOf() {
        conn->close();
        io.stop();
    }

    IoThreads io{2};
    RecordingHandler handler;
    std::shared_ptr<Conn> conn;
    std::unique_ptr<RawPeer> peer;
};
using Bed = BedOf<TestConnection>;

// Reads in stream mode, which it starts in place of the exact reads, and
// counts the bytes its reads brought.
class StreamConnection : public TestConnection {
public:
    using TestConnection::TestConnection;
    bool preprocess_start(const ConnectionPtr&) override {
        start_read_some();
        return false;
    }
    std::size_t stream_capacity() const { return stream_buffer.capacity(); }

    std::atomic<std::size_t> received{0};

protected:
    void handle_read_some(const boost::system::error_code& ec, std::size_t n) override {
        {
            std::lock_guard<std::mutex> lock(events.m);
            received += n;
        }
        events.cv.notify_all();
        TestConnection::handle_read_some(ec, n);
    }
};
using StreamBed = BedOf<StreamConnection>;

Bytes plain_packet(int vid, const Bytes& body) { return packet(513, body, vid, kModePlain); }

// Header fields of a delivered packet.
std::int32_t field(const std::string& p, std::size_t at) { return static_cast<std::int32_t>(get_u32(p, at)); }

// Sends one good packet and the fault behind it (then ends the stream when
// asked): the good packet is delivered; the fault ends the connection, the
// error reaching on_read_error and the handler, the socket closes (the peer
// sees the end) and later sends are refused at once.
template <class Conn>
void expect_fault_ends_the_connection(BedOf<Conn>& bed, const Bytes& fault, bool half_close,
                                      const boost::system::error_code& expected) {
    bed.conn->start();
    ASSERT_TRUE(bed.peer->write_all(plain_packet(1, "first") + fault));
    if (half_close) ::shutdown(bed.peer->fd(), SHUT_WR);
    Events& ev = bed.conn->events;
    ASSERT_TRUE(ev.wait([&] { return !ev.read_errors.empty(); }));
    {
        std::lock_guard<std::mutex> lock(ev.m);
        ASSERT_EQ(ev.packets.size(), 1u);
        EXPECT_EQ(ev.packets[0], plain_packet(1, "first"));
        EXPECT_EQ(ev.read_errors[0], expected) << ev.read_errors[0].message();
        ASSERT_FALSE(ev.reported.empty());
        EXPECT_EQ(ev.reported[0], expected);
    }
    EXPECT_TRUE(bed.conn->is_closed());
    EXPECT_TRUE(bed.peer->wait_eof());
    EXPECT_EQ(bed.conn->sendpacket("x", 1), -1);
}

// Each fault follows one good packet in the same stream and ends the
// connection cleanly; the read buffer never grew for the fault.
TEST(ConnectionFaults, EachFaultEndsTheConnectionCleanly) {
    const PacketLimits limits{1 << 20, 64 << 10};
    const Bytes zeros(1 << 20, '\0');
    const Bytes good_region = data_header(513) + Bytes(50, 'g');
    const Bytes z = zlib_compress(good_region);
    const auto invalid_head = make_vrnet_error(vrnet_errc::invalid_head);
    const auto invalid_packet = make_vrnet_error(vrnet_errc::invalid_packet);
    const auto too_large = make_vrnet_error(vrnet_errc::packet_too_large);
    const boost::system::error_code eof = boost::asio::error::eof;

    struct Case {
        const char* name;
        Bytes bytes;
        bool half_close;
        boost::system::error_code expected;
    } cases[] = {
        {"bad magic", header(2, 0, 8, "GuBd") + data_header(513), false, invalid_head},
        {"oversize", header(2, 0, 100 << 20), false, too_large},
        {"negative length", header(2, 0, -5) + Bytes(16, '\0'), false, invalid_head},
        {"short region", header(2, 0, 3) + Bytes(3, 'x'), false, invalid_head},
        {"truncated zlib", packet_with_region(2, kModeZlib, z.substr(0, z.size() - 3)), false, invalid_packet},
        {"zlib bomb", packet_with_region(2, kModeZlib, zlib_compress(zeros, 9)), false, invalid_packet},
        {"dictionary zlib", packet_with_region(2, kModeZlib, zlib_with_dictionary(good_region, "dict")), false,
         invalid_packet},
        {"prefix above cap", packet_with_region(2, kModePrefixed, prefixed(good_region, 1 << 20)), false,
         invalid_packet},
        {"prefix too small", packet_with_region(2, kModePrefixed, prefixed(Bytes(9000, 'q'), 100)), false,
         invalid_packet},
        {"inflates short of a data header", packet_with_region(2, kModeZlib, zlib_compress("abc")), false,
         invalid_packet},
        {"peer closes mid-packet", header(2, 0, 100) + Bytes(10, 'p'), true, eof},
        {"peer closes mid-header", Bytes("dBuG\0\0\0", 7), true, eof},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed(limits);
        expect_fault_ends_the_connection(bed, c.bytes, c.half_close, c.expected);
        EXPECT_EQ(bed.conn->buffer_capacity(), 32768u);
    }
}

TEST(ConnectionFaults, ErrorMessages) {
    EXPECT_STREQ(vrnet_category().name(), "vrnet");
    EXPECT_EQ(make_vrnet_error(vrnet_errc::invalid_head).message(), "invalid head.");
    EXPECT_EQ(make_vrnet_error(vrnet_errc::invalid_packet).message(), "invalid packet");
    EXPECT_EQ(boost::system::error_code(7, vrnet_category()).message(), "error.");
    // Code 0 of this category is an error although its value is 0.
    EXPECT_TRUE(static_cast<bool>(make_vrnet_error(vrnet_errc::invalid_head)));
}

// Packets arriving one byte at a time, and many packets arriving in one
// write, come out whole, decoded and in order.
TEST(ConnectionFraming, FragmentsAndCoalescedPackets) {
    const Bytes body(200, 'b');
    const Bytes stream = heartbeat_bytes() + packet(513, body, 5, kModeZlib) +
                         packet(1025, body, 6, kModePrefixed) + plain_packet(7, "plain");
    Bed bed;
    bed.conn->start();
    for (char c : stream) ASSERT_TRUE(bed.peer->write_all(Bytes(1, c)));
    Events& ev = bed.conn->events;
    ASSERT_TRUE(ev.wait([&] { return ev.packets.size() == 4; }));
    {
        std::lock_guard<std::mutex> lock(ev.m);
        EXPECT_EQ(ev.packets[0], heartbeat_bytes());
        for (int i : {1, 2}) {
            const std::string& p = ev.packets[i];
            EXPECT_EQ(field(p, 12), 0) << "mode after decoding";
            EXPECT_EQ(field(p, 16), 208);
            ASSERT_EQ(p.size(), 84u + 208u);
            EXPECT_EQ(p.substr(92), body);
        }
        EXPECT_EQ(get_u32(ev.packets[2], 84), 1025u);
        EXPECT_EQ(ev.packets[3], plain_packet(7, "plain"));
        EXPECT_TRUE(ev.read_errors.empty());
    }

    Bytes many;
    for (int vid = 1; vid <= 100; ++vid)
        many += vid % 10 == 0 ? heartbeat_bytes() : packet(513, Bytes(vid, 'c'), vid, vid % 3 == 0 ? 5 : 0);
    ASSERT_TRUE(bed.peer->write_all(many));
    ASSERT_TRUE(ev.wait([&] { return ev.packets.size() == 104; }));
    std::lock_guard<std::mutex> lock(ev.m);
    for (int vid = 1; vid <= 100; ++vid) {
        const std::string& p = ev.packets[3 + vid];
        if (vid % 10 == 0) {
            EXPECT_EQ(p, heartbeat_bytes());
        } else {
            EXPECT_EQ(field(p, 8), vid);
            EXPECT_EQ(p.substr(92), Bytes(vid, 'c'));
        }
    }
}

// A body that compresses far better than zlib's usual ratio.
Bytes runs(std::size_t n) {
    Bytes b;
    for (int i = 0; b.size() < n; ++i) b += Bytes(500 + i % 11, static_cast<char>('a' + i % 7));
    b.resize(n);
    return b;
}

// Packets whose ends fall just before, on and just after 8 KiB (what one
// head read takes at most), headers alone, a zlib body among them and a
// packet far larger than a read: each way of cutting the stream (all at
// once, in pieces of 8 KiB and one byte less or more, cut inside a head)
// hands every packet over whole and in order.
TEST(ConnectionFraming, PacketsAcrossReadBoundaries) {
    constexpr std::size_t kAhead = 8192;
    std::vector<Bytes> packets;
    for (const std::size_t end : {kAhead - 1, kAhead, kAhead + 1}) packets.push_back(plain_packet(1, Bytes(end - 92, 'a')));
    packets.push_back(heartbeat_bytes());
    packets.push_back(packet(513, runs(20000), 2, kModeZlib));
    packets.push_back(plain_packet(3, Bytes(40, 'b')));
    packets.push_back(heartbeat_bytes());
    packets.push_back(plain_packet(4, Bytes(100000, 'c')));
    for (int vid = 5; vid < 40; ++vid) packets.push_back(plain_packet(vid, Bytes(static_cast<std::size_t>(vid) * 7, 'd')));
    Bytes stream;
    for (const Bytes& p : packets) stream += p;

    for (const std::size_t piece : {stream.size(), kAhead - 1, kAhead, kAhead + 1, std::size_t{50}}) {
        Bed bed;
        bed.conn->start();
        Events& ev = bed.conn->events;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(bed.peer->write_all(stream.substr(at, piece)));
            // Let the reader catch up now and then, so reads also meet a
            // stream that stops inside a packet.
            if (at % (piece * 3) == 0) std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(ev.wait([&] { return ev.packets.size() == packets.size(); })) << piece;
        std::lock_guard<std::mutex> lock(ev.m);
        EXPECT_TRUE(ev.read_errors.empty()) << piece;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            if (i == 4) {
                // Inflated: the same body, now plain.
                EXPECT_EQ(ev.packets[i].substr(92), runs(20000)) << piece;
            } else {
                EXPECT_EQ(ev.packets[i], packets[i]) << piece << " packet " << i;
            }
        }
    }
}

// The age of the packet being read runs from its first bytes (even part of
// a header) to its last, the same clock throughout; it is zero between
// packets and once reading has ended.
TEST(ConnectionPartialPacket, AgeRunsFromTheFirstBytesToTheLast) {
    Bed bed;
    bed.conn->start();
    Events& ev = bed.conn->events;
    using std::chrono::nanoseconds;
    ASSERT_TRUE(bed.peer->write_all(heartbeat_bytes()));
    ASSERT_TRUE(ev.wait([&] { return ev.packets.size() == 1; }));
    EXPECT_EQ(bed.conn->partial_packet_age(), nanoseconds(0));

    const Bytes p = plain_packet(1, Bytes(300, 'b'));
    ASSERT_TRUE(bed.peer->write_all(p.substr(0, 40)));
    ASSERT_TRUE(eventually([&] { return bed.conn->partial_packet_age() > nanoseconds(0); }));
    const nanoseconds inHeader = bed.conn->partial_packet_age();
    ASSERT_TRUE(bed.peer->write_all(p.substr(40, 100)));
    ASSERT_TRUE(eventually([&] { return bed.conn->partial_packet_age() >= inHeader; }));
    ASSERT_TRUE(bed.peer->write_all(p.substr(140)));
    ASSERT_TRUE(ev.wait([&] { return ev.packets.size() == 2; }));
    EXPECT_EQ(bed.conn->partial_packet_age(), nanoseconds(0));

    // A stalled packet keeps its age until the connection ends.
    ASSERT_TRUE(bed.peer->write_all(p.substr(0, 100)));
    ASSERT_TRUE(eventually([&] { return bed.conn->partial_packet_age() > nanoseconds(0); }));
    bed.conn->close();
    ASSERT_TRUE(ev.wait([&] { return !ev.read_errors.empty(); }));
    EXPECT_EQ(bed.conn->partial_packet_age(), nanoseconds(0));
}

// A decoded body reaches the handler apart from the read buffer, which by
// then is back to its usual size even when the encoded packet was large; a
// plain packet above 1 MiB is read into the buffer, which gives that memory
// back once the packet has been handled.
TEST(ConnectionMemory, DecodedBodiesLieApartAndLargeBuffersAreGivenBack) {
    Bed bed(PacketLimits{8 << 20, 8 << 20});
    struct Seen {
        int length;
        long long body;  // -1: none apart
        std::size_t capacity;
    };
    std::mutex m;
    std::vector<Seen> seen;
    bed.conn->respond = [&](Request& r) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back({r.length, r.body ? static_cast<long long>(r.body->size()) : -1, bed.conn->buffer_capacity()});
    };
    bed.conn->start();
    const Bytes big = runs(2 << 20);
    Bytes noise(3 << 19, '\0');
    unsigned x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 23);
    const Bytes zipped = packet(513, big, 2, kModeZlib);
    const Bytes zippedNoise = packet(513, noise, 3, kModeZlib);
    ASSERT_LT(zipped.size(), 32768u);
    ASSERT_GT(zippedNoise.size(), 1u << 20);
    ASSERT_TRUE(bed.peer->write_all(plain_packet(1, big) + zipped + zippedNoise + plain_packet(4, "small")));
    Events& ev = bed.conn->events;
    ASSERT_TRUE(ev.wait([&] { return ev.packets.size() == 4; }));
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].body, -1);
    EXPECT_EQ(seen[0].length, static_cast<int>(92 + big.size()));
    EXPECT_GE(seen[0].capacity, 92 + big.size());
    for (int i : {1, 2}) {
        EXPECT_EQ(seen[i].length, 92) << i;
        EXPECT_EQ(seen[i].capacity, 32768u) << i;
    }
    EXPECT_EQ(seen[1].body, static_cast<long long>(big.size()));
    EXPECT_EQ(seen[2].body, static_cast<long long>(noise.size()));
    EXPECT_EQ(seen[3].capacity, 32768u);
    std::lock_guard<std::mutex> packets(ev.m);
    EXPECT_EQ(ev.packets[1].substr(92), big);
    EXPECT_EQ(field(ev.packets[1], 16), static_cast<std::int32_t>(8 + big.size()));
    EXPECT_EQ(ev.packets[2].substr(92), noise);
}

// Stream mode hands on what the exact reader does, however the stream is
// cut: a header-only packet as it came, a zlib body inflated, a plain packet
// whole. The stream goes out in pieces of every size from one byte to all
// of it, each piece read on its own before the next is sent.
TEST(ConnectionStreamMode, RecordsComeOutWholeAcrossReadsOfEverySize) {
    const Bytes body(150, 'z');
    const std::vector<Bytes> sent = {heartbeat_bytes(), packet(513, body, 5, kModeZlib),
                                     plain_packet(6, "plain"), heartbeat_bytes(), plain_packet(7, ""),
                                     plain_packet(8, Bytes(200, 'q'))};
    std::vector<Bytes> expected = sent;
    expected[1] = header(5, 0, 8 + 150) + data_header(513) + body;
    Bytes stream;
    for (const Bytes& p : sent) stream += p;

    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        StreamBed bed;
        bed.conn->start();
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(bed.peer->write_all(stream.substr(at, piece)));
            const std::size_t written = std::min(at + piece, stream.size());
            Events& ev = bed.conn->events;
            ASSERT_TRUE(ev.wait([&] { return bed.conn->received.load() == written; })) << piece;
        }
        Events& ev = bed.conn->events;
        ASSERT_TRUE(ev.wait([&] { return ev.packets.size() == expected.size(); })) << piece;
        std::lock_guard<std::mutex> lock(ev.m);
        EXPECT_TRUE(ev.read_errors.empty()) << piece;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(ev.packets[i], expected[i]) << "piece " << piece << " packet " << i;
            EXPECT_EQ(field(ev.packets[i], 12), 0) << "mode after decoding";
        }
    }
}

// A packet larger than the stream buffer grows it and still arrives whole,
// in one write or cut in pieces; after one above 1 MiB the buffer goes back
// to its usual size, and reading goes on.
TEST(ConnectionStreamMode, LargePacketsGrowTheBufferAndGiveItBack) {
    const Bytes big = runs(1500000);
    for (const std::size_t piece : {std::size_t{1} << 30, std::size_t{65536}, std::size_t{8191}}) {
        StreamBed bed;
        bed.conn->start();
        const Bytes stream = plain_packet(1, "a") + plain_packet(2, big) + plain_packet(3, Bytes(20000, 'm'));
        for (std::size_t at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(bed.peer->write_all(stream.substr(at, piece)));
        Events& ev = bed.conn->events;
        ASSERT_TRUE(ev.wait([&] { return ev.packets.size() == 3; })) << piece;
        {
            std::lock_guard<std::mutex> lock(ev.m);
            EXPECT_EQ(ev.packets[1], plain_packet(2, big)) << piece;
            EXPECT_EQ(ev.packets[2], plain_packet(3, Bytes(20000, 'm'))) << piece;
        }
        ASSERT_TRUE(bed.peer->write_all(plain_packet(4, "after")));
        ASSERT_TRUE(ev.wait([&] { return ev.packets.size() == 4; }));
        EXPECT_LE(bed.conn->stream_capacity(), 1u << 20) << piece;
    }
}

// Framing faults end a stream-mode connection as they end an exact reader;
// a refused length allocates nothing.
TEST(ConnectionStreamMode, FramingFaultsEndTheConnection) {
    const PacketLimits limits{1 << 20, 64 << 10};
    struct Case {
        const char* name;
        Bytes bytes;
        boost::system::error_code expected;
    } cases[] = {
        {"bad magic", header(2, 0, 8, "GuBd") + data_header(513), make_vrnet_error(vrnet_errc::invalid_head)},
        {"negative length", header(2, 0, -5) + Bytes(16, '\0'), make_vrnet_error(vrnet_errc::invalid_head)},
        {"oversize", header(2, 0, 100 << 20), make_vrnet_error(vrnet_errc::packet_too_large)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBed bed(limits);
        expect_fault_ends_the_connection(bed, c.bytes, false, c.expected);
        EXPECT_EQ(bed.conn->stream_capacity(), 8192u);
    }
}

// A mode the connection cannot decipher is handed on as it came.
TEST(ConnectionFraming, UndecipherableBodyIsHandedOnEncoded) {
    Bed bed;
    bed.conn->start();
    const Bytes p = packet_with_region(3, kModeRijndael, Bytes(32, '\x77'));
    ASSERT_TRUE(bed.peer->write_all(p));
    Events& ev = bed.conn->events;
    ASSERT_TRUE(ev.wait([&] { return ev.packets.size() == 1; }));
    std::lock_guard<std::mutex> lock(ev.m);
    EXPECT_EQ(ev.packets[0], p);
}

TEST(ConnectionSend, PiecesGoOutAsOnePacketInCallOrder) {
    Bed bed;
    bed.conn->start();
    const Bytes head = header(9, 0, 8);
    const Bytes dh = data_header(3);
    ASSERT_EQ(bed.conn->sendpacket(head.data(), 84, dh.data(), 8), 0);
    auto got = bed.peer->read_exact(92);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, head + dh);

    std::string expected;
    for (int i = 0; i < 300; ++i) {
        const Bytes p = plain_packet(i, std::to_string(i));
        expected += p;
        ASSERT_EQ(bed.conn->sendpacket(p.data(), 84, p.data() + 84, 8, p.data() + 92,
                                       static_cast<int>(p.size() - 92)),
                  0);
    }
    got = bed.peer->read_exact(expected.size());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, expected);
    EXPECT_EQ(bed.conn->sendpacket(nullptr, 3), -1);
    EXPECT_EQ(bed.conn->sendpacket("x", -1), -1);
}

// Senders on several threads at once, with packets far larger than the
// socket takes at a time between small ones, and a peer that reads only
// after all were sent: every packet arrives whole, and each thread's in the
// order it sent them, whether the sending threads write themselves or the
// io thread writes for them.
class ConnectionSendFrom : public ::testing::TestWithParam<bool> {};

TEST_P(ConnectionSendFrom, ConcurrentSendersKeepPacketsWholeAndInOrder) {
    Bed bed;
    bed.conn->set_write_from_caller(GetParam());
    bed.conn->start();
    constexpr int kThreads = 4;
    constexpr int kEach = 12;
    const auto body_of = [](int thread, int i) {
        const std::size_t size = i % 3 == 0 ? std::size_t{1} << 20 : 16;
        return Bytes(size, static_cast<char>('a' + thread)) + std::to_string(i);
    };
    std::size_t total = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) total += plain_packet(0, body_of(t, i)).size();
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const Bytes p = plain_packet(t * 1000 + i, body_of(t, i));
                EXPECT_EQ(bed.conn->sendpacket(p.data(), static_cast<int>(p.size())), 0);
            }
        });
    for (auto& s : senders) s.join();
    const auto got = bed.peer->read_exact(total, 60s);
    ASSERT_TRUE(got);
    std::vector<int> next(kThreads, 0);
    std::size_t at = 0;
    while (at < got->size()) {
        const int vid = field(*got, at + 8);
        const int thread = vid / 1000;
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        ASSERT_EQ(vid % 1000, next[thread]) << "thread " << thread;
        const Bytes expected = plain_packet(vid, body_of(thread, next[thread]));
        ASSERT_EQ(got->compare(at, expected.size(), expected), 0) << "packet " << vid;
        at += expected.size();
        ++next[thread];
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

INSTANTIATE_TEST_SUITE_P(Writers, ConnectionSendFrom, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CallingThread" : "IoThread"; });

// A write that fails ends the connection: the error reaches on_write_error,
// the socket closes, and later sends fail at once; a write from the sending
// thread that fails is reported the same way.
class ConnectionWriteError : public ::testing::TestWithParam<bool> {};

TEST_P(ConnectionWriteError, WriteErrorClosesAndRefusesLaterSends) {
    Bed bed;
    bed.conn->set_write_from_caller(GetParam());
    bed.conn->start();
    ::shutdown(bed.conn->socket().native_handle(), SHUT_WR);
    EXPECT_EQ(bed.conn->sendpacket(heartbeat_bytes().data(), 84), 0);
    Events& ev = bed.conn->events;
    ASSERT_TRUE(ev.wait([&] { return !ev.write_errors.empty(); }));
    EXPECT_EQ(ev.write_errors[0], boost::asio::error::broken_pipe);
    EXPECT_TRUE(bed.conn->is_closed());
    // The outstanding read is ended too, so every waiter hears of it.
    ASSERT_TRUE(ev.wait([&] { return !ev.read_errors.empty(); }));
    EXPECT_EQ(bed.conn->sendpacket(heartbeat_bytes().data(), 84), -1);
    EXPECT_EQ(bed.conn->write_progressing(), 0);
    EXPECT_EQ(bed.conn->send_buffer_count(), 0);
    EXPECT_TRUE(bed.peer->wait_eof());
}

INSTANTIATE_TEST_SUITE_P(Writers, ConnectionWriteError, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CallingThread" : "IoThread"; });

// A packet put in line without a write goes out ahead of the next send, or
// with flush_sends, or with the close; a closed connection puts nothing in
// line.
class ConnectionQueueSend : public ::testing::TestWithParam<bool> {};

TEST_P(ConnectionQueueSend, QueuedPacketsGoAheadOfTheNextSendOrWithAFlush) {
    Bed bed;
    bed.conn->set_write_from_caller(GetParam());
    bed.conn->start();
    const Bytes a = plain_packet(1, "a"), b = plain_packet(2, "b"), c = plain_packet(3, "c");
    ASSERT_EQ(bed.conn->queue_send(shared_const_buffer(a)), 0);
    ASSERT_EQ(bed.conn->sendpacket(b.data(), static_cast<int>(b.size())), 0);
    EXPECT_EQ(bed.peer->read_exact(a.size() + b.size()), a + b);
    ASSERT_EQ(bed.conn->queue_send(shared_const_buffer(c)), 0);
    ASSERT_EQ(bed.conn->queue_send(shared_const_buffer(a)), 0);
    bed.conn->flush_sends();
    EXPECT_EQ(bed.peer->read_exact(c.size() + a.size()), c + a);
    // A close goes after what was put in line before it (when it may write
    // from the calling thread).
    ASSERT_EQ(bed.conn->queue_send(shared_const_buffer(b)), 0);
    bed.conn->close();
    if (GetParam()) {
        EXPECT_EQ(bed.peer->read_exact(b.size()), b);
    }
    EXPECT_EQ(bed.conn->queue_send(shared_const_buffer(a)), -1);
    bed.conn->flush_sends();
    EXPECT_EQ(bed.conn->send_buffer_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, ConnectionQueueSend, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CallingThread" : "IoThread"; });

TEST(ConnectionSend, PeerResetEndsTheConnection) {
    Bed bed;
    bed.conn->start();
    bed.peer->reset();
    Events& ev = bed.conn->events;
    const Bytes hb = heartbeat_bytes();
    // Sends go on until the reset is noticed, then fail at once.
    for (int i = 0; i < 1000 && !bed.conn->is_closed(); ++i) {
        bed.conn->sendpacket(hb.data(), 84);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(ev.wait([&] { return !ev.read_errors.empty() || !ev.write_errors.empty(); }));
    EXPECT_TRUE(bed.conn->is_closed());
    EXPECT_EQ(bed.conn->sendpacket(hb.data(), 84), -1);
}

// close() from another thread ends the outstanding read, which reaches
// on_read_error (so a client can fail its waiting requests); the handler
// hears of nothing after the connection was closed.
TEST(ConnectionClose, CloseWakesTheReaderAndKeepsThePeerAddress) {
    Bed bed;
    bed.conn->start();
    const std::string ip = bed.conn->ip();
    const unsigned short port = bed.conn->port();
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_NE(port, 0);
    bed.conn->close();
    Events& ev = bed.conn->events;
    ASSERT_TRUE(ev.wait([&] { return !ev.read_errors.empty(); }));
    // Aborted, or ended by the shutdown that precedes the close.
    EXPECT_TRUE(ev.read_errors[0] == boost::asio::error::operation_aborted ||
                ev.read_errors[0] == boost::asio::error::eof)
        << ev.read_errors[0].message();
    EXPECT_TRUE(ev.reported.empty());
    EXPECT_TRUE(bed.peer->wait_eof());
    EXPECT_EQ(bed.conn->ip(), ip);
    EXPECT_EQ(bed.conn->port(), port);
    EXPECT_EQ(bed.conn->sendpacket("x", 1), -1);
    bed.conn->close();  // twice is harmless
}

// No exception leaves a completion handler: one thrown while a packet is
// handled ends that connection with an error, and the process goes on.
TEST(ConnectionClose, ExceptionInAHandlerEndsOnlyTheConnection) {
    struct Case {
        const char* name;
        std::function<void(Request&)> throw_it;
        boost::system::error_code expected;
    } cases[] = {
        {"runtime_error", [](Request&) { throw std::runtime_error("boom"); },
         make_vrnet_error(vrnet_errc::handler_failed)},
        {"bad_alloc", [](Request&) { throw std::bad_alloc(); },
         boost::system::errc::make_error_code(boost::system::errc::not_enough_memory)},
        {"int", [](Request&) { throw 5; }, make_vrnet_error(vrnet_errc::handler_failed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed;
        bed.conn->respond = c.throw_it;
        bed.conn->start();
        ASSERT_TRUE(bed.peer->write_all(plain_packet(1, "x")));
        Events& ev = bed.conn->events;
        ASSERT_TRUE(ev.wait([&] { return !ev.read_errors.empty(); }));
        EXPECT_EQ(ev.read_errors[0], c.expected);
        EXPECT_TRUE(bed.conn->is_closed());
        EXPECT_TRUE(bed.peer->wait_eof());
    }
}

// The generic framing: a 4-byte head that is itself the body length.
class RecordingPlainHandler : public Handler {
public:
    void handle_request(Request& r, ConnectionPtr) override { add(&requests, std::string(r.data, r.length)); }
    void handle_request_receive(Request& r, ConnectionPtr c) override { handle_request(r, c); }
    void handle_read_error(const boost::system::error_code& ec, ConnectionPtr) override {
        add(&errors, ec.message());
    }
    void handle_write_error(const boost::system::error_code& ec, ConnectionPtr) override {
        add(&errors, ec.message());
    }
    void handle_write_completed(std::size_t, ConnectionPtr) override {}

    void add(std::vector<std::string>* to, std::string s) {
        {
            std::lock_guard<std::mutex> lock(events.m);
            to->push_back(std::move(s));
        }
        events.cv.notify_all();
    }
    Events events;
    std::vector<std::string> requests;
    std::vector<std::string> errors;
};

TEST(ConnectionFraming, DefaultHeadIsTheLength) {
    IoThreads io;
    RecordingPlainHandler handler;
    auto conn = std::make_shared<Connection>(io.io, handler);
    conn->set_limits({64, 64});
    auto peer = connect_loopback(*conn);
    conn->start();
    auto le = [](std::int32_t v) {
        Bytes b(4, '\0');
        put_u32(b, 0, static_cast<u32>(v));
        return b;
    };
    ASSERT_TRUE(peer->write_all(le(5) + "abcde" + le(0) + le(-3) + le(1) + "z" + le(65)));
    Events& ev = handler.events;
    ASSERT_TRUE(ev.wait([&] { return !handler.errors.empty(); }));
    std::lock_guard<std::mutex> lock(ev.m);
    EXPECT_EQ(handler.requests, (std::vector<std::string>{le(5) + "abcde", le(0), le(-3), le(1) + "z"}));
    EXPECT_EQ(handler.errors, (std::vector<std::string>{"packet too large."}));
    EXPECT_TRUE(conn->is_closed());
    conn->close();
}

}  // namespace
