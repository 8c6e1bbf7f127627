// The load-time set-up of the process locale and the process-wide format
// settings. Everything it builds lives in this one unit, so the steps run in
// their order whatever order the linker gives the other units.
#include "text/date_serial.h"
#include "text/format_settings.h"
#include "text/sys_locale.h"

// Step 2: default-constructed here, destroyed at process exit.
TFormatSettings GlobalFormatSet;

namespace {

struct LocaleInit {
    LocaleInit() {
        // Step 1: EndOfDay is the constant VR_EncodeTime(23, 59, 59, 999).
        // Step 3: the POSIX locale first, so that a LANG naming a locale this
        // system lacks still leaves one to fill the settings from.
        SetUTF8CompareLocale("POSIX");
        SetUTF8CompareLocale(getposixlocalename().c_str());
        // Step 4.
        GetFormatSettings(UTF8CompareLocale(), GlobalFormatSet);
        // Step 5: the runtime's own date and time forms.
        GlobalFormatSet.DateSeparator = '-';
        GlobalFormatSet.ShortDateFormat = "yyyy-mm-dd";
        GlobalFormatSet.ShortTimeFormat = "hh:nn";
        GlobalFormatSet.LongTimeFormat = "hh:nn:ss";
        // Step 6.
        InitSysLocale();
    }
    // Step 7: the locale and its name go when the module unloads.
    ~LocaleInit() { ReleaseCompareLocale(); }
};

const LocaleInit gLocaleInit;

}  // namespace
