// Readings of the process's local clock and the moments they name, as
// Python's datetime gives them: the moment of a naive time as timestamp()
// finds it, and the reading of a moment, with its fold, as fromtimestamp()
// gives it. Both look at the clock's offsets from UTC at a few moments
// around (localtime_r), so that no answer depends on earlier calls, as
// mktime's does where the clock is set back or forward.
//
// A time the clock shows once is that moment. One it shows twice (a fold,
// where the clock is set back) is the earlier moment for fold 0 and the
// later for fold 1. One it skips (a gap, where the clock is set forward) is
// read with the offset from before the gap for fold 0 and the one after it
// for fold 1. Like Python's, the search takes a fold or a gap to last a day
// at most.
//
// The zone is the one TZ names, read anew when TZ changed, as mktime reads
// it: a program that sets TZ (and calls time.tzset()) is read in the new
// zone from its next call on.
//
// Threads: any. Each call holds the time-zone lock (runtime/libc_calls.h)
// throughout, and under it the readings keep one record across calls: the
// last run of moments found to keep one offset, with the TZ it was found
// under, which answers the next reading inside that run without asking the
// C library again. It takes the clock to keep each offset for more than a
// day, as every zone of the time-zone database does (the shortest keeps
// one four days). The record is plain data of static storage; nothing here
// ends.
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
