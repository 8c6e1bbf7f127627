#include "text/sys_locale.h"

#include "runtime/libc_calls.h"
#include "text/format_settings.h"

// Zero until the module's load-time set-up runs InitSysLocale.
TSysLocale SysLocale{};

void InitSysLocale() {
    const locale_t source = UTF8CompareLocale();
    const locale_t copy = source ? DupLocale(source) : nullptr;
    FreeLocale(SysLocale.Locale);
    SysLocale.Locale = copy;
    SysLocale.FarEast = 1;
}
