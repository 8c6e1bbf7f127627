// FutureConnector: opens a client connection's socket to its server,
// directly or through an HTTP proxy that accepts CONNECT, and reports the
// outcome to the connection's connect hooks, which complete a promise the
// caller waits on.
//
// The chain: [resolve the target] -> TCP connect -> (proxy only) write the
// CONNECT request -> read the proxy's answer header -> judge its status
// line -> report. Only the first address a name resolves to is tried. Every
// step after the first runs on the connection's strand and holds the
// connection and the promise, so both live until the one report that ends
// the chain.
//
// The chain sets no time limit of its own: callers bound their wait, and
// closing the connection cancels whatever step is pending, which then
// reports the failure. The proxy's answer is read up to the end of its
// header, at most kMaxProxyReplyHeader bytes; bytes that came behind the
// header belong to the server and go to the connection's packet reader.
//
// Conn provides: socket(), strand(), is_closed(), resolver, connect_settings()
// (a VRClientConfig), set_preread(bytes), handle_connected_use_future(conn,
// promise) and handle_connect_error_use_future(error, promise).
#pragma once

#include <future>
#include <memory>
#include <string>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "net/connector/proxy_error.h"
#include "net/connector/proxy_handshake.h"
#include "net/client_result.h"

template <class Conn>
class FutureConnector {
public:
    using ConnPtr = std::shared_ptr<Conn>;
    using PromisePtr = std::shared_ptr<std::promise<Result>>;
    using tcp = boost::asio::ip::tcp;
    using error_code = boost::system::error_code;

    virtual ~FutureConnector() = default;

    // Starts the chain and returns the promise's future at once.
    std::future<Result> connect_use_future(ConnPtr conn, PromisePtr promise) {
        auto future = promise->get_future();
        boost::asio::post(conn->strand(), [this, conn, promise] { guarded(conn, promise, [&] { begin_chain(conn, promise); }); });
        return future;
    }

    void resolve_handler_use_future(const error_code& ec, const tcp::resolver::results_type& results, ConnPtr conn,
                                    PromisePtr promise) {
        if (ec || results.empty()) {
            fail(conn, promise, ec);
            return;
        }
        if (aborted(conn, promise)) return;
        const tcp::endpoint endpoint(results.begin()->endpoint().address(), static_cast<unsigned short>(port_));
        auto& socket = conn->socket();
        error_code ignored;
        if (socket.is_open()) socket.close(ignored);
        connect_to(conn, promise, endpoint);
    }

    void connect_handler_use_future(const error_code& ec, ConnPtr conn, PromisePtr promise) {
        if (ec) {
            fail(conn, promise, ec);
            return;
        }
        if (aborted(conn, promise)) return;
        conn->handle_connected_use_future(conn, promise);
    }

    void connect_proxy_use_future(const error_code& ec, ConnPtr conn, PromisePtr promise) {
        if (ec) {
            fail(conn, promise, ec);
            return;
        }
        if (aborted(conn, promise)) return;
        const auto settings = conn->connect_settings();
        request = BuildConnectRequest(settings.host, settings.port, settings.proxy_user, settings.proxy_password);
        boost::asio::async_write(conn->socket(), boost::asio::buffer(request),
                                 on_strand(conn, promise, [this, conn, promise](const error_code& e, std::size_t) {
                                     proxy_handler_user_future(e, conn, promise);
                                 }));
    }

    void proxy_handler_user_future(const error_code& ec, ConnPtr conn, PromisePtr promise) {
        if (ec) {
            fail(conn, promise, ec);
            return;
        }
        if (aborted(conn, promise)) return;
        boost::asio::async_read_until(conn->socket(), reply, "\r\n\r\n",
                                      on_strand(conn, promise, [this, conn, promise](const error_code& e, std::size_t n) {
                                          header_size_ = n;
                                          proxy_status_line_user_future(e, conn, promise);
                                      }));
    }

    void proxy_status_line_user_future(const error_code& ec, ConnPtr conn, PromisePtr promise) {
        if (ec == boost::asio::error::not_found) {
            conn->handle_connect_error_use_future(make_proxy_reply_error(proxy_reply_errc::header_too_large),
                                                  promise);
            return;
        }
        if (ec) {
            fail(conn, promise, ec);
            return;
        }
        if (aborted(conn, promise)) return;
        const auto* bytes = static_cast<const char*>(reply.data().data());
        const std::string_view answer(bytes, reply.size());
        if (const auto code = ProxyRefusalCode(FirstLine(answer))) {
            conn->handle_connect_error_use_future(make_proxy_error(*code), promise);
            return;
        }
        conn->set_preread(std::string(answer.substr(header_size_)));
        reply.consume(reply.size());
        conn->handle_connected_use_future(conn, promise);
    }

    // The proxy's answer while it is read.
    boost::asio::streambuf reply{kMaxProxyReplyHeader};
    // The CONNECT request while it is written.
    std::string request;

private:
    // Runs a step; a step that throws ends the chain with a failure.
    template <class Step>
    static void guarded(const ConnPtr& conn, const PromisePtr& promise, Step&& step) {
        try {
            step();
        } catch (const boost::system::system_error& e) {
            conn->handle_connect_error_use_future(e.code(), promise);
        } catch (...) {
            conn->handle_connect_error_use_future(boost::asio::error::no_memory, promise);
        }
    }

    // A completion handler of the chain, run guarded on the strand.
    template <class Handler>
    static auto on_strand(const ConnPtr& conn, const PromisePtr& promise, Handler&& handler) {
        return boost::asio::bind_executor(
            conn->strand(),
            [conn, promise, handler = std::forward<Handler>(handler)](auto&&... args) mutable {
                guarded(conn, promise, [&] { handler(args...); });
            });
    }

    // A step failed. Closing shuts the socket down before it closes it, so a
    // pending read may end with end-of-file instead of being cancelled: on a
    // closed connection every failure is the close's.
    static void fail(const ConnPtr& conn, const PromisePtr& promise, const error_code& ec) {
        conn->handle_connect_error_use_future(conn->is_closed() ? error_code(boost::asio::error::operation_aborted) : ec,
                                              promise);
    }

    // A connection closed meanwhile ends the chain.
    bool aborted(const ConnPtr& conn, const PromisePtr& promise) {
        if (!conn->is_closed()) return false;
        conn->handle_connect_error_use_future(boost::asio::error::operation_aborted, promise);
        return true;
    }

    void begin_chain(const ConnPtr& conn, const PromisePtr& promise) {
        if (aborted(conn, promise)) return;
        const auto settings = conn->connect_settings();
        tunnel_ = !settings.proxy_host.empty();
        const std::string& host = tunnel_ ? settings.proxy_host : settings.host;
        port_ = tunnel_ ? settings.proxy_port : settings.port;
        error_code ec;
        const auto address = boost::asio::ip::make_address(host, ec);
        if (!ec) {
            connect_to(conn, promise, tcp::endpoint(address, static_cast<unsigned short>(port_)));
            return;
        }
        conn->resolver.async_resolve(host, "", tcp::resolver::address_configured,
                                     on_strand(conn, promise, [this, conn, promise](const error_code& e,
                                                                           tcp::resolver::results_type results) {
                                         resolve_handler_use_future(e, results, conn, promise);
                                     }));
    }

    void connect_to(const ConnPtr& conn, const PromisePtr& promise, const tcp::endpoint& endpoint) {
        auto& socket = conn->socket();
        error_code ec;
        socket.open(endpoint.protocol(), ec);
        if (ec) {
            fail(conn, promise, ec);
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);  // best effort
        socket.async_connect(endpoint, on_strand(conn, promise, [this, conn, promise](const error_code& e) {
                                 if (tunnel_)
                                     connect_proxy_use_future(e, conn, promise);
                                 else
                                     connect_handler_use_future(e, conn, promise);
                             }));
    }

    bool tunnel_ = false;
    int port_ = 0;
    std::size_t header_size_ = 0;
};
