/*
 * Writes the CONNECT request and judges the answer's first line, with no state between calls. The
 * caller cuts the line with FirstLine and passes it to ProxyRefusalCode.
 */
#include "net/connector/proxy_handshake.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <strings.h>

#include "net/connector/base64.h"

std::string BuildConnectRequest(const std::string& host, int port, const std::string& user,
                                const std::string& password) {
    const std::string target = host + ":" + std::to_string(port);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\n";
    request += "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n";
    request += "Host: " + target + "\r\n";
    request += "Proxy-Connection: Keep-Alive\r\n";
    // The password is sent only along with a user; without one it is ignored.
    if (!user.empty()) request += "Proxy-Authorization: Basic " + base64::to_base64(user + ":" + password) + "\r\n";
    request += "\r\n";
    return request;
}

std::string_view FirstLine(std::string_view reply) { return reply.substr(0, reply.find('\n')); }

std::optional<int> ProxyRefusalCode(std::string_view line) {
    // The length is compared first because a string_view need not end in a NUL, which strncasecmp
    // could otherwise run past.
    auto opens = [&](const char* prefix) {
        const std::size_t n = std::char_traits<char>::length(prefix);
        return line.size() >= n && strncasecmp(line.data(), prefix, n) == 0;
    };
    if (opens("HTTP/1.1 200") || opens("HTTP/1.0 200")) return std::nullopt;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return 407;
    const std::string_view rest = line.substr(space + 1);
    const std::string piece(rest.substr(0, rest.find(' ')));
    // Two spaces in a row leave an empty piece, and strtol would skip leading white space; both
    // count as no number.
    if (piece.empty() || std::isspace(static_cast<unsigned char>(piece[0]))) return 0;
    const long code = std::strtol(piece.c_str(), nullptr, 10);
    // "HTTP/1.1 403 Forbidden" gives 403; a huge number is clamped to fit an int.
    return static_cast<int>(std::clamp<long>(code, INT_MIN, INT_MAX));
}
