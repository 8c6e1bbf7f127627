// The Python client's copy of the day-count core. It matches the VR_
// functions except that milliseconds round half away from zero, and its
// decoders give no day of week. It refuses as they do: a number that names
// no moment decodes to 0000-00-00 00:00:00.000 (which no datetime takes).
#pragma once

#include <cstdint>

#include "text/date_serial.h"

namespace pk_date {

bool TryEncodeDDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, double* out);
double EncodeDDate(std::uint16_t year, std::uint16_t month, std::uint16_t day);
bool TryEncodeTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond,
                   double* out);
double EncodeDTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                   std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond);
double ComposeDateTime(double date, double time);

void DecodeDDate(double value, unsigned short* year, unsigned short* month, unsigned short* day);
void DecodeTime(double value, unsigned short* hour, unsigned short* minute, unsigned short* second,
                unsigned short* millisecond);
// Writes all seven fields; never fails.
void DecodeDTime(double value, unsigned short* year, unsigned short* month, unsigned short* day,
                 unsigned short* hour, unsigned short* minute, unsigned short* second, unsigned short* millisecond);
void DecodeDTimeToStruct(double value, TDateTimeStruct* dt);
void DecodeDDateToStruct(double value, TDateStruct* d);
double EncodeDTimeFromStruct(const TDateTimeStruct* dt);
double EncodeDDateFromStruct(const TDateStruct* d);

TTimeStamp DateTimeToTimeStamp2(double value);
std::int64_t DateTimeToTimeStamp(double value);

}  // namespace pk_date
