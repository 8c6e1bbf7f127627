// The process locale as the multi-byte character functions see it: a copy of
// the locale the format settings were built from, and the far-east flag that
// says texts may hold double-byte characters. Written once while the module
// loads, read without a lock afterwards.
#pragma once

#include <clocale>
#include <cstdint>

#include "runtime/vrq_api.h"

struct TSysLocale {
    locale_t Locale;
    std::uint8_t FarEast;
    std::uint8_t MiddleEast;
};

extern TSysLocale SysLocale;

// Keeps a copy of the process locale (releasing an earlier copy) and sets the
// far-east flag.
VRQ_API void InitSysLocale();
