// The TCP ports a Client accepts. A port outside 1..65535 would wrap when
// the connector narrows it (port + 65536 reaching port), so it is refused
// where it enters: std::invalid_argument (ValueError in Python) naming the
// argument or the INI key.
#pragma once

#include <cstdint>
#include <string>

// The server port: 1..65535. what names it in the error ("argument 'port'",
// "key 'port' of client.ini").
int32_t CheckedPort(int64_t value, const std::string& what);
// The proxy port: 0..65535, 0 being what a Client without a proxy holds.
int32_t CheckedProxyPort(int64_t value, const std::string& what);
