// The asynchronous forms of call and query.
#include <memory>
#include <utility>

#include <boost/make_shared.hpp>

#include "client/async/async_exec.h"
#include "client/async/async_query.h"
#include "client/client.h"
#include "client/requests/query_request.h"
#include "client/results/result_value.h"

namespace py = pybind11;

// The arguments are first handled by call_impl, inside the callback, so a client that is not
// logged in gets its error without them being looked at; async_query differs in this.
Awaitable* Client::async_call(const std::string& name, const py::args& args, const py::kwargs& kwargs) {
    auto op = boost::make_shared<AsyncExec>(this);
    op->ctx.result = std::make_shared<VRResultValue>();
    return await_run(op, [&](ResultCallback callback) {
        call_impl(op->ctx, name, args, kwargs, std::move(callback));
    });
}

Awaitable* Client::async_query(const py::object& stock, const py::object& cycle, const py::object& begin_time,
                               const py::object& end_time, int rate, const py::object& rateday,
                               const py::object& precision, const py::object& viewpoint, const std::string& service,
                               int timeout, const py::object& fields, const py::object& cyclefilter) {
    // Read before the login is looked at: arguments of the wrong type raise
    // whether or not the client is logged in.
    const QueryRequest q = BuildQuery(stock, cycle, begin_time, end_time, rate, rateday, precision, viewpoint,
                                      service, timeout, fields, cyclefilter);
    // Goes through await_run as an AsyncExec, while its own decoded() passes the result to
    // MarkQueryResult.
    auto op = boost::make_shared<AsyncQuery>(this);
    op->ctx.result = std::make_shared<VRResultValue>();
    // q is a local captured by reference: it outlives the callback, which await_run runs before
    // returning.
    return await_run(op, [&](ResultCallback callback) {
        // The query travels as a call with the name and arguments built above; q.refusal goes
        // along, which async_call does not pass.
        call_impl(op->ctx, q.name, q.args, q.kwargs, std::move(callback), q.refusal);
    });
}
