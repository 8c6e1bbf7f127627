// Time stamps: a day number counted from 0001-01-01 and the milliseconds of
// the day.
#include "text/date_serial.h"
#include "text/date_serial_core.h"

TTimeStamp VR_DateTimeToTimeStamp2(double value) {
    return date_core::ToTimeStamp(value, date_core::RoundHalfEven);
}

std::int64_t VR_DateTimeToTimeStamp(double value) {
    return date_core::MillisecondsOfDay(value, date_core::RoundHalfEven);
}

std::int64_t TimeStampToMSecs(const TTimeStamp& ts) {
    // Date is widened before multiplying; even the largest 32-bit day then fits 64 bits.
    return static_cast<std::int64_t>(ts.Date) * kMSecsPerDay + ts.Time;
}

TTimeStamp MSecsToTimeStamp(std::int64_t ms) {
    return TTimeStamp{static_cast<std::uint32_t>(ms / kMSecsPerDay), static_cast<std::uint32_t>(ms % kMSecsPerDay)};
}

double TimeStampToDateTime(const TTimeStamp& ts) {
    const std::int64_t t = (static_cast<std::int64_t>(ts.Date) - kTimeStampDateDelta) * kMSecsPerDay;
    const double perDay = static_cast<double>(kMSecsPerDay);
    // Before 1899-12-30 the time moves away from zero: {693593, 21600000} gives -86400000 -
    // 21600000, that is -1.25. On day 693594 t is 0, so the stamp of -0.25 comes back as 0.25.
    return t >= 0 ? static_cast<double>(t + ts.Time) / perDay : static_cast<double>(t - ts.Time) / perDay;
}
