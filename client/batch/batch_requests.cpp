// The adding operations of a batch: Batch.exec, Batch.call and Batch.query
// build the request of their Client namesake with the Client's own
// builders, wrap it in a Task and hand it to the scheduler, which sends it
// at once when the window has room.
#include <memory>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "client/batch/batch_task.h"
#include "client/batch/vr_batch.h"
#include "client/requests/call_request.h"
#include "client/client.h"
#include "client/requests/query_request.h"
#include "client/results/result_value.h"

namespace py = pybind11;

namespace {

// The status opens the list that Python receives, and hand_over compares it with its own constant
// kSendNow, also 1, so the two must stay equal.
constexpr int kRefused = 0;
constexpr int kLoggedIn = 1;
constexpr int kAwaitingLogin = 2;

// VRBatch::finish tests only for nonzero, so a further kind other than 0 would get the DataFrame
// hints as well.
constexpr int kRunKind = 0;
constexpr int kQueryKind = 1;

py::list Refused(const char* message) {
    py::list answer;
    answer.append(kRefused);
    answer.append(py::str(message));
    return answer;
}

// The keyword "key" of Batch.call, or the empty key when absent.
std::string KeyKeyword(const py::dict& kwargs) {
    PyObject* value = nullptr;
    // Gives -1 with a Python error set, 0 with value left null when the key is absent, or 1 with a
    // new reference, which the steal below takes over so that it is dropped once.
    const int found = PyDict_GetItemStringRef(kwargs.ptr(), "key", &value);
    if (found < 0) throw py::error_already_set();
    const auto key = py::reinterpret_steal<py::object>(value);
    return key ? key.cast<std::string>() : std::string();
}

}  // namespace

int VRBatch::login_status(Client& client) {
    const int logged_in = client.CheckLogined(reconnect_);
    // Comes before the answer is looked at: an exception from a signal handler must surface as
    // itself, not be reported as a failed login.
    RaiseIfInterrupted();
    if (logged_in != 0) return kLoggedIn;
    // With reconnect_ 1 a failed login gives 2, and the caller goes on to build and queue the
    // task; with 0 it gives 0 and nothing is built.
    return reconnect_ != 0 ? kAwaitingLogin : kRefused;
}

py::list VRBatch::exec(const py::object& client, const std::string& code, const std::string& service,
                       const std::string& stock, const std::string& cycle, const py::object& time, int rate,
                       const py::object& rateday, int nday, const py::object& precision,
                       const py::object& reportmode, const py::object& emptymode, const py::object& viewpoint,
                       const std::string& key) {
    Client& target = client.cast<Client&>();
    const int status = login_status(target);
    if (status == kRefused) return Refused(kNotLoggedInMessage);
    // rate is a plain int here: 0 sends no "bRate".
    const py::object bRate = rate != 0 ? py::object(py::int_(rate)) : py::object(py::none());
    RunRequest request = target.exec_request(code, service, 0, stock, cycle, time, bRate, rateday, nday, precision,
                                             reportmode, emptymode, viewpoint, std::string());
    if (request.refusal != nullptr) return Refused(request.refusal);
    return hand_over(std::make_shared<Task>(client, target, std::move(request), kRunKind, key), status);
}

py::list VRBatch::call(const py::object& client, const std::string& name, const py::tuple& args,
                       const py::dict& kwargs) {
    // The key is read before call_impl runs, so one that does not convert to a string raises
    // before any login. kwargs is passed on unchanged, with "key" still in it.
    return call_impl(client, name, args, kwargs, kRunKind, KeyKeyword(kwargs));
}

py::list VRBatch::call_impl(const py::object& client, const std::string& name, const py::tuple& args,
                            const py::dict& kwargs, int kind, const std::string& key, const char* refusal) {
    Client& target = client.cast<Client&>();
    // Planned ahead of the login, so a keyword that raises does so without one. A refusal is only
    // kept in the plan: a client that is not logged in, with reconnect 0, is answered with the
    // login message first.
    const CallPlan plan = target.plan_call(name, args.size(), kwargs, CallForm::batch, refusal);
    if (plan.kw.debug) Client::print_program(plan);
    const int status = login_status(target);
    if (status == kRefused) return Refused(kNotLoggedInMessage);
    if (plan.refusal != nullptr) return Refused(plan.refusal);
    // The positional arguments are converted only here, hence a second refusal check after the
    // plan's own.
    RunRequest request = target.call_request(plan, args);
    if (request.refusal != nullptr) return Refused(request.refusal);
    return hand_over(std::make_shared<Task>(client, target, std::move(request), kind, key), status);
}

py::list VRBatch::query(const py::object& client, const py::object& stock, const py::object& cycle,
                        const py::object& begin_time, const py::object& end_time, int rate,
                        const py::object& rateday, const py::object& precision, const py::object& viewpoint,
                        const std::string& service, const py::object& fields, const std::string& key,
                        const py::object& cyclefilter) {
    // A refusal found here is handed on, not answered, so that call_impl keeps its order of
    // checks. The key travels as its own argument and never enters q.kwargs.
    const QueryRequest q = BuildQuery(stock, cycle, begin_time, end_time, rate, rateday, precision, viewpoint,
                                      service, 0, fields, cyclefilter);
    return call_impl(client, q.name, q.args, q.kwargs, kQueryKind, key, q.refusal);
}
