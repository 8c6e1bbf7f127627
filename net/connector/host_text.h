// Host texts a connect takes. A host name or address holding a line break
// (CR, LF) or a NUL names no host: the C library reads a name up to its
// NUL, so the rest would be dropped and another host reached, and a line
// break would write lines of the caller's text into a proxy's CONNECT
// request. Such a text is refused before anything is sent.
#pragma once

#include <string_view>

#include <boost/system/error_code.hpp>

// False when text holds a CR, an LF or a NUL.
bool IsHostText(std::string_view text);

// "host name" 1: "host name holds a line break or a NUL".
boost::system::error_code make_host_text_error();
