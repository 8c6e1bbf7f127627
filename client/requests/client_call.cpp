// call: runs a VRQ function on the server by name. The client generates a
// small program that sets the market parameters with SetSysParam statements
// and returns the function's result; the positional arguments travel as VRQ
// values in the system parameter "Paras".
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "client/requests/call_request.h"
#include "client/requests/call_text.h"
#include "client/client.h"
#include "client/convert/py_dates.h"
#include "client/convert/py_text.h"
#include "client/convert/python_to_value.h"
#include "client/requests/request_checks.h"
#include "client/results/result_value.h"
#include "net/client_messages.h"
#include "net/thread_state.h"
#include "runtime/guards.h"
#include "runtime/ltable.h"

namespace py = pybind11;

namespace {

// The value of a keyword, or a null object when it is absent.
py::object Keyword(const py::dict& kwargs, const char* key) {
    PyObject* value = nullptr;
    const int found = PyDict_GetItemStringRef(kwargs.ptr(), key, &value);
    if (found < 0) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

std::string GbkText(const py::object& value) { return util::UTF8ToGBK(value.cast<std::string>()); }

// rateday's two ints that are no dates: 0 (the last trading day) and -1
// (the listing day).
bool IsRateDayMark(const py::object& value) {
    if (!PyLong_Check(value.ptr())) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow == 0 && (v == 0 || v == -1);
}

// The keywords of a call, read in this order; a value of the wrong type
// raises its conversion's error.
CallKeywords ReadCallKeywords(const py::dict& kwargs, CallForm form) {
    CallKeywords kw;
    if (py::object v = Keyword(kwargs, "cycle")) {
        kw.cycle = GbkText(v);
        kw.settings += CycleSetting(kw.cycle);
    }
    if (py::object v = Keyword(kwargs, "time")) {
        kw.time = util::parse_time(v, {.name = "time"});
        kw.settings += NumberSetting("CurrentDate", *kw.time);
    }
    if (py::object v = Keyword(kwargs, "rate")) kw.settings += NumberSetting("bRate", v.cast<int>());
    if (py::object v = Keyword(kwargs, "rateday")) {
        if (PyFloat_Check(v.ptr())) {
            kw.rateday = PyFloat_AsDouble(v.ptr());
            kw.settings += NumberSetting("RateDay", *kw.rateday);
        } else if (IsRateDayMark(v)) {
            kw.settings += NumberSetting("RateDay", v.cast<int>());
        } else {
            kw.rateday = util::DatetimeToDouble(util::ParseTime(v, {.name = "rateday", .marks = true}), 8);
            kw.settings += NumberSetting("RateDay", *kw.rateday);
        }
    }
    if (py::object v = Keyword(kwargs, "precision")) kw.settings += NumberSetting("Precision", v.cast<int>());
    if (py::object v = Keyword(kwargs, "viewpoint")) {
        // A batch call takes its view point as a datetime, date or time only.
        if (form == CallForm::batch) util::RequireDatetime(v, {.name = "viewpoint"});
        kw.viewpoint = util::parse_time(v, {.name = "viewpoint"});
        kw.settings += NumberSetting("viewpoint", *kw.viewpoint);
    }
    if (py::object v = Keyword(kwargs, "reportmode")) kw.settings += NumberSetting("ReportMode", v.cast<int>());
    if (py::object v = Keyword(kwargs, "emptymode")) kw.settings += NumberSetting("EmptyMode", v.cast<int>());
    if (py::object v = Keyword(kwargs, "cyclefilter"); v && !v.is_none())
        kw.settings += NumberSetting("cyclefilter", v.cast<int>());
    if (py::object v = Keyword(kwargs, "code")) kw.declarations = GbkText(v);
    if (py::object v = Keyword(kwargs, "service")) kw.service = GbkText(v);
    if (form == CallForm::request) {
        if (py::object v = Keyword(kwargs, "timeout")) kw.timeout = v.cast<int>();
        if (py::object v = Keyword(kwargs, "bgrun")) kw.bgrun = v.cast<int>();
    }
    if (Keyword(kwargs, "debug")) kw.debug = true;
    if (py::object v = Keyword(kwargs, "stock")) kw.stock = GbkText(v);
    if (py::object v = Keyword(kwargs, "nday")) kw.nday = v.cast<int>();
    return kw;
}

// A function name stands in the program as it is, so it must be a name and
// nothing more: an identifier as Python defines them (letters of any
// script, digits after the first character, underscores) that GBK holds
// unchanged.
const char* FunctionNameRefusal(const std::string& name, const std::string& gbk_name) {
    const py::str text(name);
    if (PyUnicode_IsIdentifier(text.ptr()) != 1) return kFunctionNameMessage;
    if (util::to_utf8(gbk_name) != name) return kFunctionNameMessage;
    return nullptr;
}

// What the generated program or the request would change on its way.
const char* CallRefusal(const std::string& name, const std::string& gbk_name, const CallKeywords& kw,
                        const std::string& event_name) {
    return FirstRefusal({
        FunctionNameRefusal(name, gbk_name),
        NulRefusal(kw.declarations, kCodeNulMessage),
        ServiceNameRefusal(event_name),
        kw.stock ? NulRefusal(*kw.stock, kStockNulMessage) : nullptr,
        NulRefusal(kw.cycle, kCycleNulMessage),
        QuoteRefusal(kw.cycle, kCycleQuoteMessage),
        DateRefusal(kw.time, kTimeNotFiniteMessage),
        DateRefusal(kw.rateday, kRatedayNotFiniteMessage),
        DateRefusal(kw.viewpoint, kViewpointNotFiniteMessage),
    });
}

// "Paras": the positional arguments as a table keyed 0 to n-1. False when an
// argument does not convert (what was converted stays for the request's
// release); an argument of an unsupported type raises, and one holding an
// int beyond 64 bits or a value no VRQ value holds (a datetime64 outside the
// years 1..9999, ...) raises pyconv::IntTooLarge or pyconv::RefusedValue
// noting its position; one nested deeper than the request leaves room for
// raises RecursionError.
bool AddParas(VRQ_State* L, TObject* request, const py::tuple& args) {
    // The request, its "sysparam" and its "Paras" lie above each argument in
    // the stream the request is written as.
    constexpr int kLevelsAbove = 3;
    TObject* sysparam = VRQ_HashGetSZString(L, request->value.h, "sysparam");
    TObject* paras = VRQ_HashSetSZString(L, sysparam->value.h, "Paras");
    if (paras == nullptr) throw std::bad_alloc();
    const std::size_t count = args.size();
    VRQ_ForceTable(L, paras, static_cast<uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        TObject* cell = VRQ_HashSetInt(L, paras->value.h, static_cast<int32_t>(i));
        if (cell == nullptr) throw std::bad_alloc();
        try {
            if (!to_object_impl(L, py::handle(PyTuple_GET_ITEM(args.ptr(), static_cast<Py_ssize_t>(i))), cell,
                                kLevelsAbove))
                return false;
        } catch (pyconv::HeldByArgument& e) {
            e.argument = i;
            throw;
        }
    }
    return true;
}

}  // namespace

std::shared_ptr<VRResultValue> Client::call(const std::string& name, const py::args& args, const py::kwargs& kwargs) {
    return call_checked(name, args, kwargs, nullptr);
}

std::shared_ptr<VRResultValue> Client::call_checked(const std::string& name, const py::tuple& args,
                                                    const py::dict& kwargs, const char* refusal) {
    return run_sync([&](Context& context) { call_impl(context, name, args, kwargs, ResultCallback(), refusal); });
}

void Client::call_impl(Context& context, const std::string& name, const py::tuple& args, const py::dict& kwargs,
                       ResultCallback callback, const char* refusal) {
    const CallPlan plan = plan_call(name, args.size(), kwargs, CallForm::request, refusal);
    context.timeout = plan.kw.timeout;
    context.bgrun = plan.kw.bgrun;
    context.state = VRQ_GetGlobalL();
    if (plan.kw.debug) print_program(plan);
    if (plan.refusal != nullptr) {
        RefuseRequest(*context.result, plan.refusal);
        return;
    }
    RunRequest request = call_request(plan, args);
    if (request.refusal != nullptr) {
        RefuseRequest(*context.result, request.refusal);
        return;
    }
    send_run(context, std::move(request), std::move(callback));
}

CallPlan Client::plan_call(const std::string& name, std::size_t argc, const py::dict& kwargs, CallForm form,
                           const char* refusal) {
    CallPlan plan;
    plan.gbk_name = util::UTF8ToGBK(name);
    plan.kw = ReadCallKeywords(kwargs, form);
    plan.program = CallProgram(plan.kw.settings, plan.kw.declarations, plan.gbk_name, argc);
    plan.event_name = EventName(plan.kw.service);
    plan.refusal = FirstRefusal({refusal, CallRefusal(name, plan.gbk_name, plan.kw, plan.event_name)});
    return plan;
}

void Client::print_program(const CallPlan& plan) { py::print("source:" + util::to_utf8(plan.program) + "\n"); }

RunRequest Client::call_request(const CallPlan& plan, const py::tuple& args) {
    VRQ_State* L = VRQ_GetGlobalL();
    RunRequest out;
    out.event_name = plan.event_name;
    TObject* request = c_vrqCreateExecuteFuncObjEx(L, plan.program.c_str());
    if (request == nullptr) throw std::bad_alloc();
    GuardTObject free_request(L, request, true);
    const CallKeywords& kw = plan.kw;
    if (kw.stock) c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, "StockID", kw.stock->c_str());
    if (kw.nday) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "nDay", *kw.nday);
    if (kw.bgrun != 0) c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, "ResultName", plan.gbk_name.c_str());
    if (!AddParas(L, request, args)) {
        out.refusal = kArgsTypeMessage;
        return out;
    }
    SerialiseRun(L, request, out);
    return out;
}
