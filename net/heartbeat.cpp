/*
 * Runs two repeating timers for a connection, one for reads and one for writes, whose ticks share
 * one idle check. set_timer starts both, each tick arms its next wait and then checks, and the
 * check may send a heartbeat or report a timeout. The ticks run on the owner's strand;
 * cancel_timer ends them for good.
 */
#include "net/heartbeat.h"

#include <algorithm>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>

#include "net/vr_connection.h"

HeartbeatTimer::HeartbeatTimer(boost::asio::io_context& io, VRConnection* owner_, int interval_)
    : interval(interval_), owner(owner_), read_timer(io), write_timer(io) {}

void HeartbeatTimer::set_timer(int seconds, const ConnectionPtr& self) {
    // Once cancelled, the timers cannot be started again.
    if (seconds <= 0 || cancelled.load()) return;
    interval = seconds;
    const clock::time_point now = clock::now();
    last_read.store(now, std::memory_order_relaxed);
    last_write.store(now, std::memory_order_relaxed);
    arm(false, self);
    arm(true, self);
}

void HeartbeatTimer::arm(bool is_write, const ConnectionPtr& self) {
    boost::asio::steady_timer& timer = is_write ? write_timer : read_timer;
    // Setting a new expiry cancels a wait still pending; its handler gets operation_aborted and
    // does not arm again.
    timer.expires_after(std::chrono::seconds(interval));
    // The handler holds self, so the connection stays alive until the tick has run.
    timer.async_wait(boost::asio::bind_executor(
        owner->strand(), [this, self, is_write](const boost::system::error_code& ec) {
            try {
                if (is_write)
                    on_write_timer(ec, self);
                else
                    on_read_timer(ec, self);
            } catch (...) {
                // A tick that cannot do its work (no memory for a heartbeat)
                // ends the connection rather than the network thread.
                try {
                    owner->close();
                } catch (...) {
                }
            }
        }));
}

void HeartbeatTimer::on_read_timer(const boost::system::error_code& error, ConnectionPtr self) {
    if (error == boost::asio::error::operation_aborted) return;
    if (cancelled.load() || owner->is_closed()) return;
    // Armed before the check, so that a cancellation following from the check finds this wait and
    // stops it.
    arm(false, self);
    check_expires(false);
}

void HeartbeatTimer::on_write_timer(const boost::system::error_code& error, ConnectionPtr self) {
    if (error == boost::asio::error::operation_aborted) return;
    if (cancelled.load() || owner->is_closed()) return;
    arm(true, self);
    check_expires(true);
}

void HeartbeatTimer::check_expires(bool is_write) { check_expires(is_write, clock::now()); }

void HeartbeatTimer::check_expires(bool is_write, clock::time_point now) {
    // A nonzero write_progressing skips the whole tick, forced heartbeat and timeout included.
    if (owner->write_progressing() != 0) return;
    if (is_write && force_heartbeat) {
        owner->send_heartbeat();
        return;
    }
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    const long long idle_read = duration_cast<seconds>(now - last_read.load(std::memory_order_relaxed)).count();
    const long long idle_write = duration_cast<seconds>(now - last_write.load(std::memory_order_relaxed)).count();
    const long long limit = 3LL * interval;
    // With an interval of 30 the limit is 90, and 91 whole seconds exceed it. Normally both
    // directions must be that idle; with heartbeat_only_check_read, idle reads alone suffice.
    if ((owner->heartbeat_only_check_read() && idle_read > limit) || std::min(idle_read, idle_write) > limit) {
        owner->on_heartbeat_timeout();
        return;
    }
    // Seconds are cut down to whole ones: 29.9 counts as 29 and waits for a later tick when the
    // interval is 30.
    if (is_write && idle_write >= interval) owner->send_heartbeat();
}

void HeartbeatTimer::cancel_timer() {
    if (cancelled.exchange(true)) return;
    // The lock yields null once the last shared owner is gone.
    ConnectionPtr self = owner ? owner->weak_from_this().lock() : nullptr;
    if (!self) {
        // Being destroyed: no completion can run any more.
        read_timer.cancel();
        write_timer.cancel();
        return;
    }
    try {
        // Cancelling on the strand keeps it from running alongside a tick that is arming the same
        // timers.
        boost::asio::dispatch(owner->strand(), [this, self] {
            read_timer.cancel();
            write_timer.cancel();
        });
    } catch (...) {
        // The timers then stop at their next tick, which sees `cancelled`.
    }
}
