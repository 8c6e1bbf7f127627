/*
 * Wraps the C library's calls that make, copy and free locales, each under one mutex that
 * LocaleCallsHold takes in its constructor and gives back in its destructor.
 */
#include "runtime/locale_calls.h"

#include "runtime/fork_held.h"

namespace {

ForkHeldMutex localeCallsMutex{ForkHoldLevel::kLeaves};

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
    // A null locale returns before the lock is taken, so freelocale() never receives null.
    if (locale == nullptr) return;
    LocaleCallsHold hold;
    freelocale(locale);
}

locale_t TheCLocale() noexcept {
    static const locale_t c = NewLocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

namespace {

// Made at load, so that no fork finds it half made.
[[maybe_unused]] const locale_t cLocaleAtLoad = TheCLocale();

}  // namespace

LocaleCallsHold::LocaleCallsHold() noexcept { localeCallsMutex.lock(); }

LocaleCallsHold::~LocaleCallsHold() { localeCallsMutex.unlock(); }
