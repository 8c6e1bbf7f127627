// The CONNECT handshake with an HTTP proxy, without the socket: the request
// text and the reading of the proxy's status line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The most bytes of a proxy's answer read while looking for the end of its
// header ("\r\n\r\n"); an answer whose header is longer is refused.
inline constexpr std::size_t kMaxProxyReplyHeader = 16 * 1024;

// The CONNECT request for host:port. A non-empty user adds Basic
// authorisation of "user:password".
std::string BuildConnectRequest(const std::string& host, int port, const std::string& user,
                                const std::string& password);

// Judges the first line of the answer (up to '\n', a '\r' kept): empty when
// the tunnel is open ("HTTP/1.1 200" or "HTTP/1.0 200" at its start, in any
// letter case), else the refusal code: the second space-separated piece read
// as a decimal number (0 when it is not one), or 407 when the line has no
// space.
std::optional<int> ProxyRefusalCode(std::string_view status_line);

// The first line of a reply: the bytes before the first '\n' (all of them
// when there is none).
std::string_view FirstLine(std::string_view reply);
