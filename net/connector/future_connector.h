// FutureConnector: the connect chain (net/connector/connect_chain.h) of a
// client connection that reports to the connection's own connect hooks,
// handle_connected_use_future(conn, promise) and
// handle_connect_error_use_future(error, promise), which complete a promise
// the caller waits on.
#pragma once

#include <future>
#include <memory>

#include "net/client_result.h"
#include "net/connector/connect_chain.h"

template <class Conn>
struct FutureConnectorReport {
    using ConnPtr = std::shared_ptr<Conn>;
    using PromisePtr = std::shared_ptr<std::promise<Result>>;

    static void connected(const ConnPtr& conn, const PromisePtr& promise) {
        conn->handle_connected_use_future(conn, promise);
    }
    static void failed(const ConnPtr& conn, const boost::system::error_code& ec, const PromisePtr& promise) {
        conn->handle_connect_error_use_future(ec, promise);
    }
};

template <class Conn>
class FutureConnector : public ConnectChain<std::shared_ptr<Conn>, std::shared_ptr<std::promise<Result>>,
                                            FutureConnectorReport<Conn>> {
public:
    using ConnPtr = std::shared_ptr<Conn>;
    using PromisePtr = std::shared_ptr<std::promise<Result>>;

    // Starts the chain and returns the promise's future at once.
    std::future<Result> connect_use_future(ConnPtr conn, PromisePtr promise) {
        auto future = promise->get_future();
        this->start_chain(std::move(conn), std::move(promise));
        return future;
    }
};
