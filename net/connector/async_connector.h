// AsyncConnector: the connect chain (net/connector/connect_chain.h) of an
// asynchronous operation that opens a connection for itself. It reports to
// the operation: op->handle_connected(conn, op) or
// op->handle_connect_error(error, op), on the connection's strand. The
// operation derives from AsyncConnector<Conn, Op>, so the chain's state
// lives in it, and every step holds it.
#pragma once

#include <boost/shared_ptr.hpp>

#include "net/connector/connect_chain.h"

template <class Conn, class Op>
struct AsyncConnectorReport {
    using ConnPtr = boost::shared_ptr<Conn>;
    using OpPtr = boost::shared_ptr<Op>;

    static void connected(const ConnPtr& conn, const OpPtr& op) { op->handle_connected(conn, op); }
    static void failed(const ConnPtr&, const boost::system::error_code& ec, const OpPtr& op) {
        op->handle_connect_error(ec, op);
    }
};

template <class Conn, class Op>
class AsyncConnector : public ConnectChain<boost::shared_ptr<Conn>, boost::shared_ptr<Op>,
                                           AsyncConnectorReport<Conn, Op>> {
public:
    // Starts the chain and returns at once.
    void connect(boost::shared_ptr<Conn> conn, boost::shared_ptr<Op> op) {
        this->start_chain(std::move(conn), std::move(op));
    }
};
