// The texts of the runtime's logs: the message formatter of VRQ::log (a
// printf subset that reads each argument at the width its conversion names
// and never lets a conversion write through an argument), and the line that one
// record of the daily log (VRQ::log2) becomes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace vrq_log_format {

// Formats format with args (see VRQ::log); "%D" inserts local as
// "YYYY-MM-DD hh:mm:ss". A spec that is not one of the allowed forms is
// copied as text and takes no argument; a format that ends inside a spec
// ends the message there.
std::string Format(const char* format, const std::tm& local, va_list args);

// The longest line of the daily log, its line end included.
inline constexpr std::size_t kMaxLineBytes = 4096;

// One record as one line: the line end it ends with dropped, control bytes and
// DEL as \xNN (so that no text can end the line early or forge one; bytes
// of GBK characters are never control bytes), cut to kMaxLineBytes with
// " [cut: N bytes]" telling the record's whole length, then "\r\n".
std::string Line(std::string_view record);

}  // namespace vrq_log_format
