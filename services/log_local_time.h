// The parts of the module's logs (services/vrq_logging.h) that turn a
// record's time into local time: the layout of a record and the daily log
// file, which starts a new file at each local midnight. The logging
// library makes those conversions with the C library's time-zone calls
// directly; here they run under the lock that the fork handlers hold
// (runtime/libc_calls.h), so that a forked child never finds the C
// library's time-zone lock held by a parent thread that was writing a
// record at the fork.
//
// Threads: a sink is used under its own lock (a fork-safe one), by any
// thread that logs; a formatter belongs to one sink. Both end with the
// logger that holds them.
#pragma once

#include <memory>
#include <string>

#include <spdlog/details/file_helper.h>
#include <spdlog/formatter.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "runtime/fork_safe_mutex.h"

// A record layout (spdlog's pattern, in local time) that converts the
// record's time under the time-zone lock.
class LocalTimeFormatter final : public spdlog::formatter {
public:
    explicit LocalTimeFormatter(std::string pattern);

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    std::string pattern_;
    std::unique_ptr<spdlog::pattern_formatter> layout_;
};

// A log file named after the day ("base_YYYY-MM-DD.ext", as the logging
// library names daily files) that moves on to the next day's file with the
// first record after local midnight. The file is opened for appending when
// the sink is made; throws spdlog::spdlog_ex when it cannot be.
class DailyLogFileSink final : public spdlog::sinks::base_sink<ForkSafeMutex> {
public:
    explicit DailyLogFileSink(std::string base);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    // Opens the file of the day that holds `time`, and sets the next
    // midnight after it.
    void open_day_of(spdlog::log_clock::time_point time);

    std::string base_;
    spdlog::details::file_helper file_;
    spdlog::log_clock::time_point next_day_;
};
