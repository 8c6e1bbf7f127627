// HeartbeatTimer: keeps an idle protocol connection alive and ends one whose
// peer has gone silent. Two timers tick every `interval` seconds on the
// connection's strand; a write tick sends a heartbeat when nothing was
// written for `interval` seconds, and either tick ends the connection when
// both directions (or only reading, where the connection asks for that) have
// been idle for more than three intervals. Idle times use a steady clock, so
// wall-clock changes never fire or hold back a heartbeat.
//
// Threads: the ticks run on the strand; a read is stamped there too, a
// write by whichever thread wrote (the strand, or a caller writing straight
// to the socket), so the stamps are lock-free atomics.
#pragma once

#include <atomic>
#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "net/connection.h"

class VRConnection;

class HeartbeatTimer {
public:
    using clock = std::chrono::steady_clock;

    HeartbeatTimer(boost::asio::io_context& io, VRConnection* owner, int interval);
    virtual ~HeartbeatTimer() = default;
    HeartbeatTimer(const HeartbeatTimer&) = delete;
    HeartbeatTimer& operator=(const HeartbeatTimer&) = delete;

    // Arms both timers (on the owner's strand); 0 or less arms nothing.
    void set_timer(int seconds, const ConnectionPtr& self);
    // Stops both timers; any thread; once only.
    void cancel_timer();
    // Judges the idle times at `now` (runs on the strand).
    void check_expires(bool is_write);
    void check_expires(bool is_write, clock::time_point now);
    // Stamps a successful read (on the strand) or write (any thread).
    void touch_read() noexcept { last_read.store(clock::now(), std::memory_order_relaxed); }
    void touch_write() noexcept { last_write.store(clock::now(), std::memory_order_relaxed); }

    virtual void on_write_timer(const boost::system::error_code& error, ConnectionPtr self);
    virtual void on_read_timer(const boost::system::error_code& error, ConnectionPtr self);

    int interval;
    VRConnection* owner;
    bool force_heartbeat = false;
    boost::asio::steady_timer read_timer;
    boost::asio::steady_timer write_timer;
    std::atomic<clock::time_point> last_read{};
    std::atomic<clock::time_point> last_write{};
    static_assert(std::atomic<clock::time_point>::is_always_lock_free);
    std::atomic<bool> cancelled{false};

private:
    void arm(bool is_write, const ConnectionPtr& self);
};
