// HeartbeatTimer: keeps an idle protocol connection alive and ends one whose
// peer has gone silent. Two timers tick every `interval` seconds on the
// connection's strand; a write tick sends a heartbeat when nothing was
// written for `interval` seconds, and either tick ends the connection when
// both directions (or only reading, where the connection asks for that) have
// been idle for more than three intervals. Idle times use a steady clock, so
// wall-clock changes never fire or hold back a heartbeat.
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
    // Stamps a successful read or write (on the strand).
    void touch_read() { last_read = clock::now(); }
    void touch_write() { last_write = clock::now(); }

    virtual void on_write_timer(const boost::system::error_code& error, ConnectionPtr self);
    virtual void on_read_timer(const boost::system::error_code& error, ConnectionPtr self);

    int interval;
    VRConnection* owner;
    bool force_heartbeat = false;
    boost::asio::steady_timer read_timer;
    boost::asio::steady_timer write_timer;
    clock::time_point last_read{};
    clock::time_point last_write{};
    std::atomic<bool> cancelled{false};

private:
    void arm(bool is_write, const ConnectionPtr& self);
};
