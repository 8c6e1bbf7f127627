#include "net/vr_client_connection.h"

#include <algorithm>
#include <climits>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_bed.h"
#include "net/client_packets.h"
#include "net/reply_slot.h"
#include "net/vr_connection.h"

namespace {

using namespace nettest;

// The plain form of a packet the client sent.
Bytes plain(Bytes packet) {
    EXPECT_EQ(VRConnection::preprocess(&packet), 1);
    return packet;
}

TEST(ClientConnection, RepliesFindTheirRequestsByIdAcrossManyInFlight) {
    ClientBed bed;
    constexpr int kCount = 40;
    std::vector<std::future<Result>> futures;
    std::vector<int> ids(kCount);
    std::mutex m;
    std::vector<int> called;
    for (int i = 0; i < kCount; ++i) {
        const std::string body = "q" + std::to_string(i);
        futures.push_back(bed.conn->send_zip(513, body.data(), body.size(), nullptr, &ids[i],
                                             [&](VRClientConnection*, Result* r) {
                                                 std::lock_guard<std::mutex> lock(m);
                                                 called.push_back(r->vid);
                                             }));
    }
    for (int i = 0; i < kCount; ++i) {
        auto p = bed.read_packet();
        ASSERT_TRUE(p);
        const Bytes request = plain(*p);
        EXPECT_EQ(request.substr(92), "q" + std::to_string(i));
        EXPECT_EQ(static_cast<int>(get_u32(request, 8)), ids[i]);
    }
    // Answers in reverse order; some in one write, some byte by byte, one
    // with only a data header.
    Bytes burst;
    for (int i = kCount - 1; i >= 1; --i) burst += packet(513, "r" + std::to_string(i), ids[i], i % 2 ? 5 : 0);
    ASSERT_TRUE(bed.peer->write_all(burst));
    for (char c : packet(513, "", ids[0])) ASSERT_TRUE(bed.peer->write_all(Bytes(1, c)));

    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(ready(futures[i]));
        const Result r = futures[i].get();
        EXPECT_EQ(r.vid, ids[i]);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.state, 0);
        EXPECT_EQ(r.data, i == 0 ? "" : "r" + std::to_string(i));
        EXPECT_EQ(Bytes(r.header.data(), 4), "dBuG");
        EXPECT_EQ(static_cast<int>(get_u32(Bytes(r.header.data(), 80), 8)), ids[i]);
    }
    EXPECT_EQ(bed.conn->waiting_count(), 0u);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(called.size(), static_cast<std::size_t>(kCount));
    EXPECT_TRUE(bed.conn->hooks().empty());
}

TEST(ClientConnection, RepliesWithoutAWaiterReachTheirHooks) {
    struct Case {
        u32 type;
        std::vector<std::string> hooks;
    } cases[] = {
        {513, {"run_func"}},
        {3, {"logout", "unknown"}},
        {1025, {"echo"}},
        {1026, {"client_request"}},
        {999, {"unknown"}},
        {1, {"error:decode login error", "unknown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ClientBed bed;
        ASSERT_TRUE(bed.peer->write_all(heartbeat_bytes() + packet(c.type, "not a value", 12345)));
        ASSERT_TRUE(bed.conn->wait_hooks(c.hooks.size()));
        EXPECT_EQ(bed.conn->hooks(), c.hooks);
    }

    // A waiting id takes its reply whatever the type, except the server's
    // own echo and client-request packets, which never look at the maps.
    ClientBed bed;
    int id = 0;
    auto f = bed.conn->send(513, "x", 1, nullptr, &id, nullptr);
    ASSERT_TRUE(bed.peer->write_all(packet(1025, "e", id) + packet(1, "login", id)));
    ASSERT_TRUE(ready(f));
    EXPECT_EQ(f.get().data, "login");
    EXPECT_EQ(bed.conn->hooks(), std::vector<std::string>{"echo"});
}

TEST(ClientConnection, IgnoreCancelAndRemove) {
    ClientBed bed;
    int first = 0, second = 0;
    int calls = 0;
    auto f1 = bed.conn->send(513, "a", 1, nullptr, &first, [&](VRClientConnection*, Result*) { ++calls; });
    auto f2 = bed.conn->send(513, "b", 1, nullptr, &second, nullptr);
    ASSERT_TRUE(bed.read_packet());
    ASSERT_TRUE(bed.read_packet());

    EXPECT_EQ(bed.conn->ignore(first), 1);
    EXPECT_EQ(bed.conn->ignore(first), 0);
    ASSERT_TRUE(ready(f1));
    const Result ignored = f1.get();
    EXPECT_EQ(ignored.state, 2);
    EXPECT_EQ(ignored.error, 0);
    EXPECT_EQ(calls, 1);

    EXPECT_EQ(bed.conn->cancel(second), 1);
    EXPECT_EQ(bed.read_packet(), header(second, 0, 8) + data_header(514));
    ASSERT_TRUE(ready(f2));
    EXPECT_EQ(f2.get().state, 2);

    // Nothing waits any more: cancel sends nothing, remove sends anyway, and
    // a late reply goes to the hooks.
    EXPECT_EQ(bed.conn->cancel(second), 0);
    EXPECT_EQ(bed.conn->remove(second), 0);
    EXPECT_EQ(bed.read_packet(), header(second, INT32_MIN, 0));
    ASSERT_TRUE(bed.peer->write_all(packet(513, "late", first)));
    ASSERT_TRUE(bed.conn->wait_hooks(1));
    EXPECT_EQ(bed.conn->hooks(), std::vector<std::string>{"run_func"});

    EXPECT_EQ(bed.conn->logout(), 0);
    EXPECT_EQ(bed.read_packet(), header(0, 0, 8) + data_header(3));
}

// Requests sent while others wait are built by the io thread: they go out
// in the order sent, byte for byte as the sending thread would have built
// them, and a cancel or logout sent right after goes out behind them.
TEST(ClientConnection, RequestsBuiltByTheIoThreadKeepTheirBytesAndTheirPlace) {
    ClientBed bed;
    constexpr int kRequests = 40;
    const std::string body(300, 'q');
    std::vector<int> ids(kRequests);
    std::vector<std::future<Result>> replies;
    for (int i = 0; i < kRequests; ++i)
        replies.push_back(bed.conn->send_zip(513, body.data(), body.size(), i % 2 ? "svc" : nullptr, &ids[i],
                                             nullptr, AfterReply::forget_cancelled));
    EXPECT_EQ(bed.conn->cancel(ids.back()), 1);
    EXPECT_EQ(bed.conn->logout(), 0);
    for (int i = 0; i < kRequests; ++i) {
        std::string expected;
        AppendZipRequestPacket(&expected, ids[i], 513, body.data(), body.size(), i % 2 ? "svc" : nullptr);
        EXPECT_EQ(bed.read_packet(), expected) << i;
    }
    EXPECT_EQ(bed.read_packet(), header(ids.back(), 0, 8) + data_header(514));
    EXPECT_EQ(bed.read_packet(), header(ids.back(), INT32_MIN, 0));
    EXPECT_EQ(bed.read_packet(), header(0, 0, 8) + data_header(3));
    ASSERT_TRUE(ready(replies.back()));
    EXPECT_EQ(replies.back().get().state, kResultIgnored);
}

// Threads that sleep waiting for their replies in slots are each woken by
// their reply, when replies come one by one and when many come in one
// read, and each finds its own; the forget packets a reply asks for still
// go out. None sleeps out its minute.
TEST(ClientConnection, EverySleepingWaiterWakesWithItsReply) {
    ClientBed bed;
    constexpr int kWaiters = 12;
    std::vector<std::shared_ptr<ReplySlot>> slots;
    std::vector<int> ids;
    for (int i = 0; i < kWaiters; ++i) {
        slots.push_back(std::make_shared<ReplySlot>());
        const std::string body = "q" + std::to_string(i);
        ids.push_back(bed.conn->post_zip(513, body.data(), body.size(), nullptr, ReplySlot::Filler(slots.back()),
                                         AfterReply::forget));
        ASSERT_NE(ids.back(), 0);
    }
    std::vector<std::chrono::steady_clock::duration> slept(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&slept, slot = slots[i], i] {
            const auto began = std::chrono::steady_clock::now();
            slept[i] = slot->wait_for(std::chrono::minutes(1)) ? std::chrono::steady_clock::now() - began
                                                               : std::chrono::steady_clock::duration::max();
        });
    for (int i = 0; i < kWaiters; ++i) ASSERT_TRUE(bed.read_packet());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < kWaiters / 2; ++i) ASSERT_TRUE(bed.peer->write_all(packet(513, "r" + std::to_string(i), ids[i])));
    Bytes burst;
    for (int i = kWaiters / 2; i < kWaiters; ++i) burst += packet(513, "r" + std::to_string(i), ids[i]);
    ASSERT_TRUE(bed.peer->write_all(burst));
    for (auto& waiter : waiters) waiter.join();
    for (int i = 0; i < kWaiters; ++i) {
        EXPECT_LT(slept[i], std::chrono::seconds(30)) << "waiter " << i;
        const Result r = slots[i]->take();
        EXPECT_EQ(r.vid, ids[i]);
        EXPECT_EQ(r.data, "r" + std::to_string(i));
    }
    for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(bed.read_packet(), header(ids[i], INT32_MIN, 0)) << i;
}

// A compressed reply is inflated once, into the string its waiter then
// holds: the Result owns the very bytes the decoder wrote.
TEST(ClientConnection, InflatedReplyBodyIsTakenOverNotCopied) {
    ClientBed bed;
    const void* inflated = nullptr;  // written on the strand before the reply completes
    bed.conn->on_response = [&](Request& r) {
        if (r.body) inflated = r.body->data();
    };
    int id = 0;
    auto f = bed.conn->send(513, "q", 1, nullptr, &id, nullptr);
    ASSERT_TRUE(bed.read_packet());
    Bytes body;
    for (int i = 0; body.size() < 300000; ++i) body += Bytes(400 + i % 13, static_cast<char>('k' + i % 5));
    ASSERT_TRUE(bed.peer->write_all(packet(513, body, id, kModeZlib)));
    ASSERT_TRUE(ready(f));
    const Result r = f.get();
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.data, body);
    ASSERT_NE(inflated, nullptr);
    EXPECT_EQ(static_cast<const void*>(r.data.data()), inflated);
    const Bytes head(r.header.data(), r.header.size());
    EXPECT_EQ(get_u32(head, 12), 0u) << "mode after decoding";
    EXPECT_EQ(get_u32(head, 16), 8 + body.size());
}

// Every way the stream can break ends with each waiting request completed
// with error 1, in ascending id order, and later requests failing at once.
TEST(ClientConnection, EveryFramingFaultFailsEveryWaiter) {
    const Bytes million(1 << 20, '\0');
    struct Case {
        const char* name;
        Bytes bytes;
        bool close_after;
    } cases[] = {
        {"bad magic", header(1, 0, 8, "GuBd") + data_header(513), false},
        {"negative length", header(1, 0, -8), false},
        {"region shorter than the data header", header(1, 0, 7) + Bytes(7, 'x'), false},
        {"length beyond the limit", header(1, 0, 70000), false},
        {"truncated zlib body", packet_with_region(1, 5, zlib_compress(data_header(513) + million).substr(0, 40)),
         false},
        {"zlib bomb", packet_with_region(1, 5, zlib_compress(data_header(513) + million)), false},
        {"peer closes mid-packet", header(1, 0, 100) + Bytes(10, 'p'), true},
        {"peer closes mid-header", Bytes("dBuG\0\0", 6), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientBed bed({}, PacketLimits{65536, 65536});
        std::mutex m;
        std::vector<int> order;
        std::vector<std::future<Result>> futures;
        for (int i = 0; i < 3; ++i)
            futures.push_back(bed.conn->send(513, "w", 1, nullptr, nullptr, [&](VRClientConnection*, Result* r) {
                std::lock_guard<std::mutex> lock(m);
                order.push_back(r->vid);
            }));
        ASSERT_TRUE(bed.peer->write_all(c.bytes));
        if (c.close_after) bed.peer->close();
        std::vector<int> ids;
        for (auto& f : futures) {
            ASSERT_TRUE(ready(f));
            const Result r = f.get();
            EXPECT_EQ(r.error, 1);
            ids.push_back(r.vid);
        }
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        // A future is ready before its callback has run; the maps are
        // emptied only after the last callback.
        EXPECT_EQ(bed.conn->waiting_count(), 0u);
        {
            std::lock_guard<std::mutex> lock(m);
            EXPECT_EQ(order, ids);
        }
        EXPECT_TRUE(bed.conn->is_closed());
        auto late = bed.conn->send_zip(513, "late", 4, nullptr, nullptr, nullptr);
        ASSERT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(late.get().error, 1);
    }
}

TEST(ClientConnection, IdleConnectionSendsHeartbeatsAndASilentPeerIsDetected) {
    VRClientConfig config;
    config.heartbeat = 1;
    ClientBed bed(config);
    bed.conn->only_read = true;
    auto f = bed.conn->send(513, "x", 1, nullptr, nullptr, nullptr);
    ASSERT_TRUE(bed.read_packet());
    // The peer stays silent: the client keeps sending heartbeats, then gives
    // the connection up and fails the waiting request.
    auto beat = bed.read_packet();
    ASSERT_TRUE(beat);
    EXPECT_EQ(*beat, heartbeat_bytes());
    ASSERT_TRUE(ready(f, std::chrono::milliseconds(15000)));
    EXPECT_EQ(f.get().error, 1);
    EXPECT_TRUE(bed.conn->is_closed());
}

TEST(ClientConnection, LoginFillsEmptySettingsAndSendsTheLoginBody) {
    ClientBed bed;
    auto f = bed.conn->login_use_future("someone", "pw", nullptr);
    auto p = bed.read_packet();
    ASSERT_TRUE(p);
    const Bytes request = plain(*p);
    EXPECT_EQ(get_u32(request, 84), 1u);
    EXPECT_NE(request.find("someone"), std::string::npos);
    EXPECT_EQ(bed.conn->connect_settings().user, "someone");
    EXPECT_EQ(bed.conn->connect_settings().password, "pw");
    ASSERT_TRUE(bed.peer->write_all(packet(1, "", static_cast<int>(get_u32(request, 8)))));
    ASSERT_TRUE(ready(f));
    EXPECT_EQ(f.get().error, 0);
}

}  // namespace
