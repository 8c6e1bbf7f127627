#include "services/log_local_time.h"

#include <chrono>
#include <ctime>

#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/daily_file_sink.h>

#include "runtime/libc_calls.h"

LocalTimeFormatter::LocalTimeFormatter(std::string pattern)
    : pattern_(std::move(pattern)),
      layout_(std::make_unique<spdlog::pattern_formatter>(pattern_, spdlog::pattern_time_type::local)) {}

void LocalTimeFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    // The layout converts the time at most once a second; the hold is a
    // lock taken and let go of around work in memory.
    TimeZoneCallsHold hold;
    layout_->format(msg, dest);
}

std::unique_ptr<spdlog::formatter> LocalTimeFormatter::clone() const {
    return std::make_unique<LocalTimeFormatter>(pattern_);
}

DailyLogFileSink::DailyLogFileSink(std::string base) : base_(std::move(base)) {
    open_day_of(spdlog::log_clock::now());
}

void DailyLogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (msg.time >= next_day_) open_day_of(msg.time);
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    file_.write(formatted);
}

void DailyLogFileSink::flush_() { file_.flush(); }

void DailyLogFileSink::open_day_of(spdlog::log_clock::time_point time) {
    const std::time_t seconds = spdlog::log_clock::to_time_t(time);
    std::tm day{};
    if (LocalTime(&seconds, &day) == nullptr) spdlog::throw_spdlog_ex("daily log file: no local time");
    std::tm midnight = day;
    midnight.tm_mday += 1;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    const std::time_t next = MakeLocalTime(&midnight);
    // A clock the C library cannot place: look again in a day.
    next_day_ = next == static_cast<std::time_t>(-1) ? time + std::chrono::hours(24)
                                                     : spdlog::log_clock::from_time_t(next);
    file_.open(spdlog::sinks::daily_filename_calculator::calc_filename(base_, day), false);
}
