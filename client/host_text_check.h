// The host texts a Client accepts: the server's host, the proxy's, and the
// URL of the HTTP mode. One holding a line break or a NUL names no host
// (net/connector/host_text.h), so it is refused where it enters, before
// anything is sent: std::invalid_argument (ValueError in Python) naming the
// argument or the INI key.
#pragma once

#include <string>

// text itself, or the refusal. what names it in the error ("argument
// 'host'", "key 'ip' of client.ini").
const std::string& CheckedHostText(const std::string& text, const std::string& what);
