// The C library's calls that take a process-wide lock of the C library's
// own, for every part of the module. A forked child inherits such a lock as
// the parent's threads left it, and the C library does not make these anew
// in the child: a child whose parent had a thread inside one of these calls
// at the fork would wait for ever in its own first one. They are:
//
// - the locale calls (newlocale, duplocale, freelocale, and localeconv's
//   shared record): the locale lock;
// - the time-zone calls (localtime_r, gmtime_r, mktime, timegm): the time
//   zone lock, which every conversion between calendar time and broken-down
//   time takes, in UTC too;
// - the opening and closing of character-set converters (iconv_open,
//   iconv_close): the converter lock. Converting through an open converter
//   takes none;
// - the opening and closing of named semaphores (sem_open, sem_close): the
//   lock of the process's list of mapped semaphores. Waiting on one and
//   posting it take none.
//
// The module makes these calls only here, each group under a lock of its
// own that the fork handlers hold across fork() (runtime/fork_held.h, at the
// innermost level: nothing else is taken under them, and they may be taken
// under any other), so that no thread of the module is inside one when
// another thread forks. (Code of the process outside the module that makes
// the same calls at the same time is not covered.)
//
// Threads: any. Nothing here ends on its own; the C locale lives as long as
// the process.
#pragma once

#include <ctime>
#include <iconv.h>
#include <locale.h>
#include <semaphore.h>
#include <sys/types.h>

// newlocale(), duplocale() and freelocale() under the locale lock.
locale_t NewLocale(int mask, const char* name, locale_t base) noexcept;
locale_t DupLocale(locale_t source) noexcept;
void FreeLocale(locale_t locale) noexcept;

// The "C" locale, made at load: "1.5" reads the same under it whatever the
// host set for LC_NUMERIC.
locale_t TheCLocale() noexcept;

// Holds the locale lock for a scope: for localeconv(), which fills one
// record shared by the whole process, whichever locale the calling thread
// has.
class LocaleCallsHold {
public:
    LocaleCallsHold() noexcept;
    ~LocaleCallsHold();
    LocaleCallsHold(const LocaleCallsHold&) = delete;
    LocaleCallsHold& operator=(const LocaleCallsHold&) = delete;
};

// localtime_r(), gmtime_r(), mktime() and timegm() under the time-zone
// lock, with their arguments and results.
std::tm* LocalTime(const std::time_t* seconds, std::tm* out) noexcept;
std::tm* UtcTime(const std::time_t* seconds, std::tm* out) noexcept;
std::time_t MakeLocalTime(std::tm* fields) noexcept;
std::time_t MakeUtcTime(std::tm* fields) noexcept;

// Holds the time-zone lock for a scope: for a library's formatting that
// converts times itself (the log's record layout), so that it does so
// under the lock, and for a run of the calls below under one hold.
class TimeZoneCallsHold {
public:
    TimeZoneCallsHold() noexcept;
    ~TimeZoneCallsHold();
    TimeZoneCallsHold(const TimeZoneCallsHold&) = delete;
    TimeZoneCallsHold& operator=(const TimeZoneCallsHold&) = delete;

    // tzset() (the zone TZ names, read anew when TZ changed), localtime_r()
    // and mktime(), made by the holder.
    void read_zone() const noexcept;
    std::tm* local_time(const std::time_t* seconds, std::tm* out) const noexcept;
    std::time_t make_local_time(std::tm* fields) const noexcept;
};

// iconv_open() and iconv_close() under the converter lock, with their
// arguments and results.
iconv_t OpenConverter(const char* toCode, const char* fromCode) noexcept;
int CloseConverter(iconv_t converter) noexcept;

// sem_open() (with O_CREAT's mode and value) and sem_close() under the
// named semaphores' lock, with their arguments and results.
sem_t* OpenNamedSemaphore(const char* name, int flags, mode_t mode, unsigned int value) noexcept;
int CloseNamedSemaphore(sem_t* semaphore) noexcept;
