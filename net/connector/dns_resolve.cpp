/*
 * Resolves a name with an io_context made for the one call; nothing runs it, since this resolve
 * blocks.
 */
#include "net/connector/dns_resolve.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

std::string dns_resolve(const std::string& host) {
    try {
        boost::asio::io_context io;
        boost::asio::ip::tcp::resolver resolver(io);
        boost::system::error_code ec;
        const auto results =
            resolver.resolve(host, "", boost::asio::ip::resolver_base::address_configured, ec);
        if (ec || results.empty()) return {};
        return results.begin()->endpoint().address().to_string();
    } catch (...) {
        // A throw ends in the same empty text as a failed lookup.
        return {};
    }
}
