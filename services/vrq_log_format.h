// The message formatter of VRQ::log: a printf subset that reads each
// argument at the width its conversion names and never lets a spec write
// through an argument.
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>

namespace vrq_log_format {

// Formats format with args (see VRQ::log); "%D" inserts local as
// "YYYY-MM-DD hh:mm:ss". A spec that is not one of the allowed forms is
// copied as text and takes no argument; a format that ends inside a spec
// ends the message there.
std::string Format(const char* format, const std::tm& local, va_list args);

}  // namespace vrq_log_format
