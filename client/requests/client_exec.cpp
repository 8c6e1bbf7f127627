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
#include "client/python_detach.h"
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

// The system parameters of the run, in the order the server reads them.
void AddSysParams(VRQ_State* L, TObject* request, int bgrun, const std::string& stock, const std::string& cycle,
                  const RunDates& dates, const py::object& rate, int nday, const py::object& precision,
                  const py::object& reportmode, const py::object& emptymode, const std::string& resultname) {
    if (!stock.empty()) c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, "StockID", util::UTF8ToGBK(stock).c_str());
    if (!cycle.empty()) c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, "Cycle", util::UTF8ToGBK(cycle).c_str());
    if (dates.time) c_vrqAddExecuteFuncSysParam_REALEx(L, request, "CurrentDate", *dates.time);
    if (!rate.is_none()) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "bRate", rate.cast<int>());
    if (dates.rateday) c_vrqAddExecuteFuncSysParam_REALEx(L, request, "RateDay", *dates.rateday);
    if (nday != 0) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "nDay", nday);
    if (!precision.is_none()) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "Precision", precision.cast<int>());
    if (!reportmode.is_none()) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "ReportMode", reportmode.cast<int>());
    if (!emptymode.is_none()) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "EmptyMode", emptymode.cast<int>());
    if (dates.viewpoint) c_vrqAddExecuteFuncSysParam_REALEx(L, request, "viewpoint", *dates.viewpoint);
    if (bgrun != 0)
        c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, "ResultName", util::UTF8ToGBK(resultname).c_str());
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
    if (context.unsent || context.reply.valid()) finish_request(context);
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
    RunRequest request = exec_request(code, service, bgrun, stock, cycle, time, rate, rateday, nday, precision,
                                            reportmode, emptymode, viewpoint, resultname);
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
    VRQ_State* L = VRQ_GetGlobalL();
    RunRequest out;
    out.event_name = EventName(util::UTF8ToGBK(service));
    const RunDates dates = ReadRunDates(time, rateday, viewpoint);
    out.refusal = RunRefusal(code, out.event_name, stock, cycle, bgrun, resultname, dates);
    if (out.refusal != nullptr) return out;
    TObject* request = c_vrqCreateExecuteFuncObjEx(L, util::UTF8ToGBK(code).c_str());
    if (request == nullptr) throw std::bad_alloc();
    GuardTObject free_request(L, request, true);
    AddSysParams(L, request, bgrun, stock, cycle, dates, rate, nday, precision, reportmode, emptymode, resultname);
    if (bgrun != 0 && resultname.empty()) {
        out.refusal = kResultNameEmptyMessage;
        return out;
    }
    SerialiseRun(L, request, out);
    return out;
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
        // The reply reaches the callback alone.
        context.vid = post_zip_impl(type, request.data(), request.size(), request.event(), std::move(callback), after);
        return;
    }
    context.reply = send_zip_impl(type, request.data(), request.size(), request.event(), &context.vid, nullptr, after);
}
