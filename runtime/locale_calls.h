// The C library's calls that make, copy and free locales, for every part of
// the module. Each takes the C library's own process-wide locale lock,
// which a forked child inherits as the parent's threads left it: a child
// whose parent had a thread inside newlocale() at the fork would wait for
// ever in its own first one. The calls here run under a lock that the fork
// handlers hold across fork() (runtime/fork_held.h), so that no thread of
// the module is inside one when another thread forks. (Other code of the
// process that makes locales at the same time is not covered.)
//
// Threads: any. Nothing here ends on its own; the C locale lives as long as
// the process.
#pragma once

#include <locale.h>

// newlocale(), duplocale() and freelocale() under the lock.
locale_t NewLocale(int mask, const char* name, locale_t base) noexcept;
locale_t DupLocale(locale_t source) noexcept;
void FreeLocale(locale_t locale) noexcept;

// The "C" locale, made at load: "1.5" reads the same under it whatever the
// host set for LC_NUMERIC.
locale_t TheCLocale() noexcept;

// Holds the same lock for a scope: for localeconv(), which fills one record
// shared by the whole process, whichever locale the calling thread has.
class LocaleCallsHold {
public:
    LocaleCallsHold() noexcept;
    ~LocaleCallsHold();
    LocaleCallsHold(const LocaleCallsHold&) = delete;
    LocaleCallsHold& operator=(const LocaleCallsHold&) = delete;
};
