/*
 * Converts between calendar fields and date numbers by handing the arithmetic to date_core.
 * Encoding goes from fields to a double, decoding from a double to fields, and the struct forms
 * check their pointer and then forward to the field forms. RoundHalfAway is passed wherever a time
 * is broken down to milliseconds. No state is kept here, so calls need no order.
 */
#include "text/pk_date.h"

#include "text/date_serial_core.h"

namespace pk_date {

using date_core::RoundHalfAway;

// On a refusal *out keeps its old value; a null out makes this a plain validity test.
bool TryEncodeDDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, double* out) {
    if (!date_core::IsValidDate(year, month, day)) return false;
    if (out) *out = date_core::DateToNumber(year, month, day);
    return true;
}

// An invalid date gives 0.0; TryEncodeDDate reports the refusal separately.
double EncodeDDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
    double r = 0.0;
    return TryEncodeDDate(year, month, day, &r) ? r : 0.0;
}

bool TryEncodeTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond,
                   double* out) {
    return date_core::TryEncodeTime(hour, minute, second, millisecond, out);
}

double EncodeDTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                   std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond) {
    return date_core::EncodeDateTime(year, month, day, hour, minute, second, millisecond);
}

double ComposeDateTime(double date, double time) {
    return date_core::Compose(date, time);
}

void DecodeDDate(double value, unsigned short* year, unsigned short* month, unsigned short* day) {
    date_core::DecodeDate(value, year, month, day, nullptr);
}

void DecodeTime(double value, unsigned short* hour, unsigned short* minute, unsigned short* second,
                unsigned short* millisecond) {
    // With this rule 1.5 becomes 2 and -1.5 becomes -2.
    date_core::DecodeTime(value, RoundHalfAway, hour, minute, second, millisecond);
}

void DecodeDTime(double value, unsigned short* year, unsigned short* month, unsigned short* day,
                 unsigned short* hour, unsigned short* minute, unsigned short* second, unsigned short* millisecond) {
    // Both calls get the whole value, and each writes only its own fields.
    DecodeTime(value, hour, minute, second, millisecond);
    DecodeDDate(value, year, month, day);
}

// A null dt is skipped without decoding.
void DecodeDTimeToStruct(double value, TDateTimeStruct* dt) {
    if (dt)
        DecodeDTime(value, &dt->year, &dt->month, &dt->day, &dt->hour, &dt->minute, &dt->second, &dt->millisecond);
}

void DecodeDDateToStruct(double value, TDateStruct* d) {
    if (d) DecodeDDate(value, &d->year, &d->month, &d->day);
}

double EncodeDTimeFromStruct(const TDateTimeStruct* dt) {
    return dt ? EncodeDTime(dt->year, dt->month, dt->day, dt->hour, dt->minute, dt->second, dt->millisecond) : 0.0;
}

double EncodeDDateFromStruct(const TDateStruct* d) {
    return d ? EncodeDDate(d->year, d->month, d->day) : 0.0;
}

TTimeStamp DateTimeToTimeStamp2(double value) {
    return date_core::ToTimeStamp(value, RoundHalfAway);
}

// Returns a single count from MillisecondsOfDay, not the TTimeStamp of DateTimeToTimeStamp2, so
// the two cannot stand in for each other.
std::int64_t DateTimeToTimeStamp(double value) {
    return date_core::MillisecondsOfDay(value, RoundHalfAway);
}

}  // namespace pk_date
