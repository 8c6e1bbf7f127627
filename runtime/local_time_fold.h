// The moment that a reading of the process's local clock names, found as
// Python's datetime.timestamp() finds a naive datetime's, and the reading
// of a moment, with its fold, as datetime.fromtimestamp() gives it: from the clock's
// offsets from UTC at a few moments around it (localtime_r), so that the
// answer never depends on earlier calls, as mktime's does where the clock
// is set back or forward.
//
// A time the clock shows once is that moment. One it shows twice (a fold,
// where the clock is set back) is the earlier moment for fold 0 and the
// later for fold 1. One it skips (a gap, where the clock is set forward) is
// read with the offset from before the gap for fold 0 and the one after it
// for fold 1. The search assumes, as Python's does, that the clock keeps
// each offset for more than a day (the time-zone database's shortest is
// four days).
//
// The zone is the one TZ names, read anew when TZ changed, as mktime reads
// it: a program that sets TZ (and calls time.tzset()) is read in the new
// zone from its next call on.
//
// Threads: any. Each reading holds the time-zone lock (runtime/libc_calls.h)
// throughout, and under it keeps one record across calls: the last run of
// moments found to keep one offset, with the TZ it was found under, which
// answers the next reading inside that run without asking the C library
// again. The record is plain data of static storage; nothing here ends.
#pragma once

#include <ctime>

// The moment, in seconds since 1970, of fields that hold a valid date and
// time (no carries) of the years 1..9999 on the local clock. Where the
// search leaves those years, on their first or last day, the answer is
// mktime's, with daylight saving left for it to decide.
std::time_t MakeLocalTimeAtFold(const std::tm& fields, int fold) noexcept;

// The way back, as Python's datetime.fromtimestamp() goes: the local
// clock's fields at the moment (localtime_r; null where it has none), and
// in fold 1 where the clock shows them twice and this is the later time,
// else 0, so that MakeLocalTimeAtFold gives the moment back.
std::tm* LocalTimeWithFold(std::time_t seconds, std::tm* out, int* fold) noexcept;
