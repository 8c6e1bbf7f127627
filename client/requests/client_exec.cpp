// exec: runs VRQ program text on the server with the market context of the
// run (stock, cycle, dates, rates, precision, modes) as system parameters,
// optionally as a background run stored under a result name. The request is
// built apart from its send (exec_request), so that a batch can keep it.
// The default service and the send step here serve call as well.
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "client/client.h"
#include "client/convert/py_dates.h"
#include "client/convert/py_text.h"
#include "client/http/push_bounds.h"
#include "client/python_detach.h"
#include "client/requests/exec_args.h"
#include "client/requests/request_checks.h"
#include "client/results/result_value.h"
#include "net/client_messages.h"
#include "net/thread_state.h"
#include "runtime/guards.h"
#include "runtime/value_stream.h"

namespace py = pybind11;

namespace {

constexpr int kRunType = 513;
constexpr int kBackgroundRunType = 769;

// rateday and viewpoint: a date, or the marks 0 and -1.
double TimeArgument(const py::object& value, const char* name) {
    double day = 0;
    util::ParseTimeAsDouble(value, &day, {.name = name, .marks = true});
    return day;
}

// The run's date arguments as day numbers; those given as None stay empty.
struct RunDates {
    std::optional<double> time;
    std::optional<double> rateday;
    std::optional<double> viewpoint;
};

RunDates ReadRunDates(const py::object& time, const py::object& rateday, const py::object& viewpoint) {
    RunDates dates;
    if (!time.is_none()) dates.time = util::parse_time(time, {.name = "time"});
    if (!rateday.is_none()) dates.rateday = TimeArgument(rateday, "rateday");
    if (!viewpoint.is_none()) dates.viewpoint = TimeArgument(viewpoint, "viewpoint");
    return dates;
}

// What the request would change on its way: texts cut at a NUL, a service
// name cut to the header's field, date numbers no day can have.
const char* RunRefusal(const std::string& code, const std::string& event_name, const std::string& stock,
                       const std::string& cycle, int bgrun, const std::string& resultname, const RunDates& dates) {
    return FirstRefusal({
        NulRefusal(code, kCodeNulMessage),
        ServiceNameRefusal(event_name),
        NulRefusal(stock, kStockNulMessage),
        NulRefusal(cycle, kCycleNulMessage),
        DateRefusal(dates.time, kTimeNotFiniteMessage),
        DateRefusal(dates.rateday, kRatedayNotFiniteMessage),
        DateRefusal(dates.viewpoint, kViewpointNotFiniteMessage),
        bgrun != 0 ? NulRefusal(resultname, kResultNameNulMessage) : nullptr,
    });
}

}  // namespace

std::shared_ptr<VRResultValue> Client::exec(const std::string& code, const std::string& service, int timeout,
                                            int bgrun, const std::string& stock, const std::string& cycle,
                                            const py::object& time, const py::object& rate,
                                            const py::object& rateday, int nday, const py::object& precision,
                                            const py::object& reportmode, const py::object& emptymode,
                                            const py::object& viewpoint, const std::string& resultname) {
    return run_sync([&](Context& context) {
        exec_impl(context, code, service, timeout, bgrun, stock, cycle, time, rate, rateday, nday, precision,
                  reportmode, emptymode, viewpoint, resultname, ResultCallback());
    });
}

std::shared_ptr<VRResultValue> Client::run_sync(const std::function<void(Context&)>& send) {
    auto result = std::make_shared<VRResultValue>();
    const int logged_in = CheckLogined(1);
    RaiseIfInterrupted();
    if (!logged_in) {
        result->errorno = kNotLoggedIn;
        result->errormsg = kNotLoggedInMessage;
        return result;
    }
    Context context;
    context.result = result;
    context.send_later = true;
    send(context);
    if (context.build_later || context.unsent || context.reply) finish_request(context);
    return result;
}

void Client::exec_impl(Context& context, const std::string& code, const std::string& service, int timeout,
                       int bgrun, const std::string& stock, const std::string& cycle, const py::object& time,
                       const py::object& rate, const py::object& rateday, int nday, const py::object& precision,
                       const py::object& reportmode, const py::object& emptymode, const py::object& viewpoint,
                       const std::string& resultname, ResultCallback callback) {
    context.timeout = timeout;
    context.bgrun = bgrun;
    context.state = VRQ_GetGlobalL();
    ExecArgs args;
    const char* refusal = read_exec_args(args, code, service, bgrun, stock, cycle, time, rate, rateday, nday,
                                         precision, reportmode, emptymode, viewpoint, resultname);
    if (refusal != nullptr) {
        RefuseRequest(*context.result, refusal);
        return;
    }
    if (context.send_later && !callback) {
        // Built in finish_request's detached stretch, with the send and the
        // wait.
        context.build_later = [args = std::move(args)] { return BuildExecRequest(args); };
        return;
    }
    RunRequest request = build_detached(args);
    if (request.refusal != nullptr) {
        RefuseRequest(*context.result, request.refusal);
        return;
    }
    send_run(context, std::move(request), std::move(callback));
}

RunRequest Client::exec_request(const std::string& code, const std::string& service, int bgrun,
                                const std::string& stock, const std::string& cycle, const py::object& time,
                                const py::object& rate, const py::object& rateday, int nday,
                                const py::object& precision, const py::object& reportmode,
                                const py::object& emptymode, const py::object& viewpoint,
                                const std::string& resultname) {
    ExecArgs args;
    const char* refusal = read_exec_args(args, code, service, bgrun, stock, cycle, time, rate, rateday, nday,
                                         precision, reportmode, emptymode, viewpoint, resultname);
    if (refusal != nullptr) {
        RunRequest out;
        out.event_name = std::move(args.event_name);
        out.refusal = refusal;
        return out;
    }
    return build_detached(args);
}

RunRequest Client::build_detached(const ExecArgs& args) {
    DetachedFromPython detached;
    return BuildExecRequest(args);
}

const char* Client::read_exec_args(ExecArgs& out, const std::string& code, const std::string& service, int bgrun,
                                   const std::string& stock, const std::string& cycle, const py::object& time,
                                   const py::object& rate, const py::object& rateday, int nday,
                                   const py::object& precision, const py::object& reportmode,
                                   const py::object& emptymode, const py::object& viewpoint,
                                   const std::string& resultname) {
    out.event_name = EventName(util::UTF8ToGBK(service));
    const RunDates dates = ReadRunDates(time, rateday, viewpoint);
    if (const char* refusal = RunRefusal(code, out.event_name, stock, cycle, bgrun, resultname, dates))
        return refusal;
    out.code = code;
    out.bgrun = bgrun;
    out.stock = stock;
    out.cycle = cycle;
    out.time = dates.time;
    out.rateday = dates.rateday;
    out.viewpoint = dates.viewpoint;
    // Read in the order the request writes them, as a wrong type raises.
    if (!rate.is_none()) out.rate = rate.cast<int>();
    out.nday = nday;
    if (!precision.is_none()) out.precision = precision.cast<int>();
    if (!reportmode.is_none()) out.reportmode = reportmode.cast<int>();
    if (!emptymode.is_none()) out.emptymode = emptymode.cast<int>();
    if (bgrun != 0) {
        if (resultname.empty()) return kResultNameEmptyMessage;
        out.resultname = resultname;
    }
    return nullptr;
}

std::string Client::EventName(std::string gbk_service) {
    if (!gbk_service.empty()) return gbk_service;
    auto lock = LockDetached(state_mutex);
    return this->service;
}

void Client::send_run(Context& context, RunRequest&& request, ResultCallback callback) {
    if (context.send_later && !callback) {
        context.unsent = std::move(request);
        return;
    }
    // An asynchronous request over TCP is forgotten by its connection, after
    // its reply or after its cancel, so nothing is left for the awaiter to
    // send (it may give up and log out at once).
    const AfterReply after = callback && !http_mode() ? AfterReply::forget_cancelled : AfterReply::keep;
    send_now(context, request, std::move(callback), after);
}

void Client::send_now(Context& context, const RunRequest& request, ResultCallback callback, AfterReply after) {
    context.after = after;
    context.sent = true;
    const int type = context.bgrun != 0 ? kBackgroundRunType : kRunType;
    if (callback) {
        // An awaited request: the reply reaches the callback alone, and
        // over HTTP the push goes out on the session's own threads, under
        // the request's timeout.
        const PushBounds awaited(PushBounds::Awaited{}, context.timeout);
        context.vid = post_zip_impl(type, request.data(), request.size(), request.event(), std::move(callback), after);
        return;
    }
    // A synchronous request waits for its reply in a slot.
    context.reply = std::make_shared<ReplySlot>();
    context.vid = post_zip_impl(type, request.data(), request.size(), request.event(), ReplySlot::Filler(context.reply),
                                after);
}
