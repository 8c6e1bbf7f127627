/*
 * Wraps C library calls for locales, time zones, converters and named semaphores so that each
 * group runs under its own lock. The locks are fork-held mutexes, and each wrapper holds one for
 * just the length of its call. For locales and time zones the lock is also offered as a hold
 * object, which lets a caller keep it across several calls.
 */
#include "runtime/libc_calls.h"

#include "runtime/fork_held.h"

namespace {

// One lock for each of the C library's own locks, so that a thread that
// reads the clock never waits for one that opens a converter.
ForkHeldMutex localeCallsMutex{ForkHoldLevel::kLibraryCalls};
ForkHeldMutex timeZoneCallsMutex{ForkHoldLevel::kLibraryCalls};
ForkHeldMutex converterCallsMutex{ForkHoldLevel::kLibraryCalls};
ForkHeldMutex semaphoreCallsMutex{ForkHoldLevel::kLibraryCalls};

}  // namespace

locale_t NewLocale(int mask, const char* name, locale_t base) noexcept {
    LocaleCallsHold hold;
    return newlocale(mask, name, base);
}

locale_t DupLocale(locale_t source) noexcept {
    LocaleCallsHold hold;
    return duplocale(source);
}

void FreeLocale(locale_t locale) noexcept {
    // freelocale has no defined behaviour for a null locale, so null is turned away before the
    // lock is taken.
    if (locale == nullptr) return;
    LocaleCallsHold hold;
    freelocale(locale);
}

locale_t TheCLocale() noexcept {
    // Made once and shared by every caller, so it must not be passed to FreeLocale.
    static const locale_t c = NewLocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

namespace {

// Made at load, so that no fork finds it half made.
[[maybe_unused]] const locale_t cLocaleAtLoad = TheCLocale();

}  // namespace

LocaleCallsHold::LocaleCallsHold() noexcept { localeCallsMutex.lock(); }

LocaleCallsHold::~LocaleCallsHold() { localeCallsMutex.unlock(); }

std::tm* LocalTime(const std::time_t* seconds, std::tm* out) noexcept {
    TimeZoneCallsHold hold;
    return localtime_r(seconds, out);
}

std::tm* UtcTime(const std::time_t* seconds, std::tm* out) noexcept {
    TimeZoneCallsHold hold;
    return gmtime_r(seconds, out);
}

// mktime also normalises fields in place: 32 January becomes 1 February.
std::time_t MakeLocalTime(std::tm* fields) noexcept {
    TimeZoneCallsHold hold;
    return mktime(fields);
}

std::time_t MakeUtcTime(std::tm* fields) noexcept {
    TimeZoneCallsHold hold;
    return timegm(fields);
}

TimeZoneCallsHold::TimeZoneCallsHold() noexcept { timeZoneCallsMutex.lock(); }

TimeZoneCallsHold::~TimeZoneCallsHold() { timeZoneCallsMutex.unlock(); }

// POSIX does not require localtime_r to read TZ itself, so a caller that needs the current zone
// calls this before local_time, under the same hold.
void TimeZoneCallsHold::read_zone() const noexcept { tzset(); }

// Calls the library directly because this object already holds the lock that LocalTime would take.
std::tm* TimeZoneCallsHold::local_time(const std::time_t* seconds, std::tm* out) const noexcept {
    return localtime_r(seconds, out);
}

std::time_t TimeZoneCallsHold::make_local_time(std::tm* fields) const noexcept { return mktime(fields); }

iconv_t OpenConverter(const char* toCode, const char* fromCode) noexcept {
    std::lock_guard<ForkHeldMutex> hold(converterCallsMutex);
    return iconv_open(toCode, fromCode);
}

int CloseConverter(iconv_t converter) noexcept {
    std::lock_guard<ForkHeldMutex> hold(converterCallsMutex);
    return iconv_close(converter);
}

sem_t* OpenNamedSemaphore(const char* name, int flags, mode_t mode, unsigned int value) noexcept {
    std::lock_guard<ForkHeldMutex> hold(semaphoreCallsMutex);
    return sem_open(name, flags, mode, value);
}

int CloseNamedSemaphore(sem_t* semaphore) noexcept {
    std::lock_guard<ForkHeldMutex> hold(semaphoreCallsMutex);
    return sem_close(semaphore);
}
