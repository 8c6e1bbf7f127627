#include "net/heartbeat.h"

#include <atomic>
#include <chrono>

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include "loopback.h"
#include "net_test_support.h"
#include "net/vr_connection.h"

namespace {

using namespace nettest;
using clock_type = HeartbeatTimer::clock;

// Counts what the heartbeat asks of its connection instead of doing it.
class CountingConnection : public VRConnection {
public:
    CountingConnection(boost::asio::io_context& io, VRHandler& h, int seconds) : VRConnection(io, h, seconds) {}
    void send_heartbeat() override { ++heartbeats; }
    void on_heartbeat_timeout() override { ++timeouts; }
    bool heartbeat_only_check_read() override { return only_read; }

    std::atomic<int> heartbeats{0};
    std::atomic<int> timeouts{0};
    bool only_read = false;
};

TEST(Heartbeat, CheckExpiresJudgesIdleSeconds) {
    struct Case {
        int idle_read, idle_write;
        bool only_read, is_write;
        int heartbeats, timeouts;
    } cases[] = {
        {31, 31, false, false, 0, 1},   // both idle beyond three intervals
        {30, 30, false, false, 0, 0},   // at three intervals: not yet
        {30, 30, false, true, 1, 0},    // a write tick sends a heartbeat
        {100, 10, false, true, 1, 0},   // silent peer, our heartbeats keep it alive
        {100, 9, false, true, 0, 0},    // written recently: nothing to send
        {100, 9, false, false, 0, 0},
        {31, 0, true, false, 0, 1},     // only reading counts
        {30, 0, true, true, 0, 0},
        {0, 31, false, true, 1, 0},     // the smaller idle time decides
    };
    boost::asio::io_context io;
    VRHandler handler;
    for (const Case& c : cases) {
        auto conn = std::make_shared<CountingConnection>(io, handler, 10);
        conn->only_read = c.only_read;
        const auto now = clock_type::now();
        conn->heartbeat.last_read = now - std::chrono::seconds(c.idle_read);
        conn->heartbeat.last_write = now - std::chrono::seconds(c.idle_write);
        conn->heartbeat.check_expires(c.is_write, now);
        EXPECT_EQ(conn->heartbeats, c.heartbeats) << c.idle_read << "/" << c.idle_write;
        EXPECT_EQ(conn->timeouts, c.timeouts) << c.idle_read << "/" << c.idle_write;
    }
}

TEST(Heartbeat, NothingIsJudgedWhileAWriteIsInProgress) {
    boost::asio::io_context io;  // never run: the queued write stays in flight
    VRHandler handler;
    auto conn = std::make_shared<CountingConnection>(io, handler, 10);
    ASSERT_EQ(conn->sendpacket("abc", 3), 0);
    ASSERT_EQ(conn->write_progressing(), 1);
    const auto now = clock_type::now();
    conn->heartbeat.last_read = conn->heartbeat.last_write = now - std::chrono::seconds(1000);
    conn->heartbeat.check_expires(true, now);
    conn->heartbeat.check_expires(false, now);
    EXPECT_EQ(conn->heartbeats, 0);
    EXPECT_EQ(conn->timeouts, 0);
    conn->heartbeat.force_heartbeat = true;
    conn->heartbeat.check_expires(true, now);
    EXPECT_EQ(conn->heartbeats, 0);
}

TEST(Heartbeat, ZeroSecondsArmsNothing) {
    boost::asio::io_context io;
    VRHandler handler;
    auto conn = std::make_shared<CountingConnection>(io, handler, 0);
    EXPECT_TRUE(conn->preprocess_start(conn));
    EXPECT_EQ(conn->heartbeat.read_timer.expiry(), boost::asio::steady_timer::time_point{});
    EXPECT_EQ(conn->heartbeat.write_timer.expiry(), boost::asio::steady_timer::time_point{});
    EXPECT_EQ(io.poll(), 0u);
}

// Over loopback with one-second ticks: an idle connection sends the
// heartbeat packet, "dBuG" and 80 zero bytes, and keeps reading.
TEST(Heartbeat, IdleConnectionSendsHeartbeats) {
    IoThreads io;
    RecordingHandler handler;
    auto conn = std::make_shared<TestConnection>(io.io, handler, 1);
    auto peer = connect_loopback(*conn);
    conn->start();
    auto got = peer->read_exact(84, std::chrono::milliseconds(10000));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, heartbeat_bytes());
    const Bytes p = packet(513, "still reading", 4, kModePlain);
    ASSERT_TRUE(peer->write_all(p));
    ASSERT_TRUE(conn->events.wait([&] { return conn->events.packets.size() == 1; }));
    EXPECT_FALSE(conn->is_closed());
    conn->close();
}

// Every write stamps the heartbeat's write time, whether the caller writes
// straight to the socket or the strand writes what was queued.
TEST(Heartbeat, EveryWriteStampsTheWriteTime) {
    for (const bool from_caller : {true, false}) {
        SCOPED_TRACE(from_caller ? "from the caller" : "queued");
        IoThreads io;
        RecordingHandler handler;
        auto conn = std::make_shared<TestConnection>(io.io, handler, 0);
        conn->set_write_from_caller(from_caller);
        auto peer = connect_loopback(*conn);
        conn->start();
        const auto long_ago = clock_type::now() - std::chrono::hours(1);
        conn->heartbeat.last_write = long_ago;
        const Bytes p = packet(513, "ping", 4, kModePlain);
        ASSERT_EQ(conn->sendpacket(p.data(), static_cast<int>(p.size())), 0);
        ASSERT_TRUE(peer->read_exact(p.size()));
        ASSERT_TRUE(eventually([&] { return conn->heartbeat.last_write.load() != long_ago; }));
        EXPECT_GT(conn->heartbeat.last_write.load(), clock_type::now() - std::chrono::minutes(1));
        conn->close();
    }
}

// A peer that stays silent for more than three ticks is given up on when
// only reading counts: the connection closes and its reader hears of it.
TEST(Heartbeat, SilentPeerTimesOut) {
    IoThreads io;
    RecordingHandler handler;
    auto conn = std::make_shared<TestConnection>(io.io, handler, 1);
    conn->only_read = true;
    auto peer = connect_loopback(*conn);
    conn->start();
    Events& ev = conn->events;
    ASSERT_TRUE(ev.wait([&] { return !ev.read_errors.empty(); }, std::chrono::milliseconds(15000)));
    EXPECT_TRUE(ev.read_errors[0] == boost::asio::error::operation_aborted ||
                ev.read_errors[0] == boost::asio::error::eof)
        << ev.read_errors[0].message();
    EXPECT_TRUE(conn->is_closed());
    EXPECT_TRUE(peer->wait_eof());
}

}  // namespace
