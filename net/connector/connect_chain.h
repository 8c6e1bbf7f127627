// ConnectChain: opens a client connection's socket to its server, directly
// or through an HTTP proxy that accepts CONNECT, and reports the outcome
// once. The two connectors are this chain with their own report:
// FutureConnector completes a promise the caller waits on; AsyncConnector
// tells an asynchronous operation.
//
// The chain: [resolve the target] -> TCP connect -> (proxy only) write the
// CONNECT request -> read the proxy's answer header -> judge its status
// line -> report. Only the first address a name resolves to is tried. Every
// step runs on the connection's strand and holds the connection and the
// token (the promise, or the operation), so both live until the one report
// that ends the chain; the chain's own state lives in whichever of them
// derives from it.
//
// A host or proxy host holding a line break or a NUL ends the chain before
// anything is sent (net/connector/host_text.h).
//
// The chain sets no time limit of its own: callers bound their wait, and
// closing the connection cancels whatever step is pending, which then
// reports the failure. The proxy's answer is read up to the end of its
// header, at most kMaxProxyReplyHeader bytes; bytes that came behind the
// header belong to the server and go to the connection's packet reader.
//
// ConnPtr points to a connection that provides socket(), open_socket(
// protocol, error) (opens the socket, closing one opened before), strand(),
// is_closed(), resolver, connect_settings() (a VRClientConfig) and
// set_preread(bytes). Report provides static connected(conn, token) and
// failed(conn, error, token); neither may throw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "net/connector/host_text.h"
#include "net/connector/proxy_error.h"
#include "net/connector/proxy_handshake.h"

template <class ConnPtr, class Token, class Report>
class ConnectChain {
public:
    using tcp = boost::asio::ip::tcp;
    using error_code = boost::system::error_code;

    virtual ~ConnectChain() = default;

    // The steps, each the completion of the one before.
    void resolve_handler(const error_code& ec, const tcp::resolver::results_type& results, ConnPtr conn,
                         Token token) {
        if (ec || results.empty()) {
            report_failure(conn, token, ec);
            return;
        }
        if (aborted(conn, token)) return;
        const tcp::endpoint endpoint(results.begin()->endpoint().address(), static_cast<unsigned short>(port_));
        connect_to(conn, token, endpoint);
    }

    void connect_handler(const error_code& ec, ConnPtr conn, Token token) {
        if (ec) {
            report_failure(conn, token, ec);
            return;
        }
        if (aborted(conn, token)) return;
        Report::connected(conn, token);
    }

    void connect_proxy(const error_code& ec, ConnPtr conn, Token token) {
        if (ec) {
            report_failure(conn, token, ec);
            return;
        }
        if (aborted(conn, token)) return;
        const auto settings = conn->connect_settings();
        request = BuildConnectRequest(settings.host, settings.port, settings.proxy_user, settings.proxy_password);
        boost::asio::async_write(conn->socket(), boost::asio::buffer(request),
                                 on_strand(conn, token, [this, conn, token](const error_code& e, std::size_t) {
                                     proxy_handler(e, conn, token);
                                 }));
    }

    void proxy_handler(const error_code& ec, ConnPtr conn, Token token) {
        if (ec) {
            report_failure(conn, token, ec);
            return;
        }
        if (aborted(conn, token)) return;
        boost::asio::async_read_until(conn->socket(), reply, "\r\n\r\n",
                                      on_strand(conn, token, [this, conn, token](const error_code& e, std::size_t n) {
                                          header_size_ = n;
                                          proxy_status_line(e, conn, token);
                                      }));
    }

    void proxy_status_line(const error_code& ec, ConnPtr conn, Token token) {
        if (ec == boost::asio::error::not_found) {
            Report::failed(conn, make_proxy_reply_error(proxy_reply_errc::header_too_large), token);
            return;
        }
        if (ec) {
            report_failure(conn, token, ec);
            return;
        }
        if (aborted(conn, token)) return;
        const auto* bytes = static_cast<const char*>(reply.data().data());
        const std::string_view answer(bytes, reply.size());
        if (const auto code = ProxyRefusalCode(FirstLine(answer))) {
            Report::failed(conn, make_proxy_error(*code), token);
            return;
        }
        conn->set_preread(std::string(answer.substr(header_size_)));
        reply.consume(reply.size());
        Report::connected(conn, token);
    }

    // The proxy's answer while it is read.
    boost::asio::streambuf reply{kMaxProxyReplyHeader};
    // The CONNECT request while it is written.
    std::string request;

protected:
    // Starts the chain on the connection's strand and returns at once.
    void start_chain(ConnPtr conn, Token token) {
        auto& strand = conn->strand();
        boost::asio::post(strand, [this, conn = std::move(conn), token = std::move(token)] {
            guarded(conn, token, [&] { begin_chain(conn, token); });
        });
    }

private:
    // Runs a step; a step that throws ends the chain with a failure.
    template <class Step>
    static void guarded(const ConnPtr& conn, const Token& token, Step&& step) {
        try {
            step();
        } catch (const boost::system::system_error& e) {
            Report::failed(conn, e.code(), token);
        } catch (...) {
            Report::failed(conn, boost::asio::error::no_memory, token);
        }
    }

    // A completion handler of the chain, run guarded on the strand.
    template <class Handler>
    static auto on_strand(const ConnPtr& conn, const Token& token, Handler&& handler) {
        return boost::asio::bind_executor(
            conn->strand(), [conn, token, handler = std::forward<Handler>(handler)](auto&&... args) mutable {
                guarded(conn, token, [&] { handler(args...); });
            });
    }

    // A step failed. Closing shuts the socket down before it closes it, so a
    // pending read may end with end-of-file instead of being cancelled: on a
    // closed connection every failure is the close's.
    static void report_failure(const ConnPtr& conn, const Token& token, const error_code& ec) {
        Report::failed(conn, conn->is_closed() ? error_code(boost::asio::error::operation_aborted) : ec, token);
    }

    // A connection closed meanwhile ends the chain.
    static bool aborted(const ConnPtr& conn, const Token& token) {
        if (!conn->is_closed()) return false;
        Report::failed(conn, boost::asio::error::operation_aborted, token);
        return true;
    }

    void begin_chain(const ConnPtr& conn, const Token& token) {
        if (aborted(conn, token)) return;
        const auto settings = conn->connect_settings();
        if (!IsHostText(settings.host) || !IsHostText(settings.proxy_host)) {
            Report::failed(conn, make_host_text_error(), token);
            return;
        }
        tunnel_ = !settings.proxy_host.empty();
        const std::string& host = tunnel_ ? settings.proxy_host : settings.host;
        port_ = tunnel_ ? settings.proxy_port : settings.port;
        error_code ec;
        const auto address = boost::asio::ip::make_address(host, ec);
        if (!ec) {
            connect_to(conn, token, tcp::endpoint(address, static_cast<unsigned short>(port_)));
            return;
        }
        conn->resolver.async_resolve(
            host, "", tcp::resolver::address_configured,
            on_strand(conn, token, [this, conn, token](const error_code& e, tcp::resolver::results_type results) {
                resolve_handler(e, results, conn, token);
            }));
    }

    void connect_to(const ConnPtr& conn, const Token& token, const tcp::endpoint& endpoint) {
        auto& socket = conn->socket();
        error_code ec;
        conn->open_socket(endpoint.protocol(), ec);
        if (ec) {
            report_failure(conn, token, ec);
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);  // best effort
        socket.async_connect(endpoint, on_strand(conn, token, [this, conn, token](const error_code& e) {
                                 if (tunnel_)
                                     connect_proxy(e, conn, token);
                                 else
                                     connect_handler(e, conn, token);
                             }));
    }

    bool tunnel_ = false;
    int port_ = 0;
    std::size_t header_size_ = 0;
};
