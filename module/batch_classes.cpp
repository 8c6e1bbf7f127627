/*
 * Exposes the batch scheduler to Python and puts argument checks in front of it. A request on a
 * batch first has its loosely typed arguments checked, so that a bad value raises under its own
 * name, then goes to the VRBatch method together with the Python object of the Client. Iterating a
 * batch makes a separate iterator object that refers back to the batch. The classes are registered
 * with hooks for Python's cycle collector, and a Task is held by a shared pointer, so its hooks
 * first look at how many owners it has.
 */
#include "module/batch_classes.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "client/batch/batch_task.h"
#include "client/batch/vr_batch.h"
#include "client/client.h"
#include "client/results/result_value.h"
#include "module/call_keywords.h"
#include "module/collected_type.h"
#include "module/keyword_calls.h"
#include "module/named_arguments.h"
#include "module/no_pickle.h"
#include "module/object_arguments.h"
#include "module/request_docs.h"
#include "module/whole_number.h"

namespace py = pybind11;

namespace pyvrq {

namespace {

constexpr const char* kBatchDoc = "用于调度一系列函数执行";
constexpr const char* kTaskDoc = "Batch类执行任务的标识";

// Carries its own signature line, which is why RegisterBatch turns the generated signatures off
// before the constructor is defined.
constexpr const char* kInitDoc =
    "__init__(self: pyVRQ.Batch, parallel: int, reconnect: int)\n\n构造Batch对象\n\nParameters:\n"
    "parallel: 并行执行的函数个数，与用户允许的并发任务数有关，默认为5\n"
    "reconnect: 是否重连，0表示否，1表示是，默认为0";

constexpr const char* kKeyLine = "key: 用户自定义的关键字";

// The signature lines of the docstrings, as they have always read (exec's
// lists code twice).
constexpr const char* kBatchExecSignature =
    "(self: pyVRQ.Batch, client: pyVRQ.Client, code: str, stock: str = '', cycle: str = '', time: object = None, "
    "rate: int = 0, rateday: object = None, nday: int = 0, precision: object = None, reportmode: object = None, "
    "emptymode: object = None, viewpoint: object = None, code: str = '', service: str = '', key: str = '')";
constexpr const char* kBatchCallSignature =
    "(self: pyVRQ.Batch, client: pyVRQ.Client, func: str, *args, stock: str = '', cycle: str = '', "
    "time: object = None, rate: int = 0, rateday: object = None, nday: int = 0, precision: object = None, "
    "reportmode: object = None, emptymode: object = None, viewpoint: object = None, code: str = '', "
    "service: str = '', key: str = '')";
constexpr const char* kBatchQuerySignature =
    "(self: pyVRQ.Batch, client: pyVRQ.Client, stock: object, cycle: object, begin_time: object, "
    "end_time: object, rate: int = 0, rateday: object = None, precision: object = None, "
    "viewpoint: object = None, service: str = '', fields: object = None, key: str = '', "
    "cyclefilter: object = None)";

// parallel: any int below 1 counts as 1; beyond what an int holds it
// cannot be meant.
int Parallel(const WholeNumber& n) {
    // Compared at full width, before any narrowing: 2147483647 passes and 2147483648 raises
    // ValueError.
    if (n.value > INT_MAX)
        throw py::value_error("Batch(): argument 'parallel' must be at most " + std::to_string(INT_MAX));
    // The clamp comes before the cast. -4294967291 gives 1 here, whereas casting it to a 32-bit
    // int first would wrap it to 5.
    return static_cast<int>(std::max<int64_t>(n.value, 1));
}

// reconnect: 0 or 1 (False or True).
int Reconnect(const WholeNumber& n) {
    // Tested before the cast as well, since 4294967296 narrowed to 32 bits would pass as 0.
    if (n.value != 0 && n.value != 1) throw py::value_error("Batch(): argument 'reconnect' must be 0 or 1");
    return static_cast<int>(n.value);
}

// The Python object of a Client argument, which the task keeps alive.
py::object Owner(Client& client) { return py::cast(&client, py::return_value_policy::reference); }

// A Python Task answers to the cycle collector for its task's Client only
// as the task's one owner: while the task is in a batch's queues the batch
// answers for it, and while a thread of the batch holds it nobody does.
// Letting go of the Client as the last owner leaves nothing that could
// send the task.
using TaskHolder = std::shared_ptr<Task>;

// Reports the task's references only when this holder is the sole owner. With a count of 2 it
// returns 0, which tells the collector to go on. If the batch reported the same reference too, the
// collector would subtract it twice and could take a Client still in use for garbage. A nonzero
// result of visit is passed up unchanged, as the traversal protocol requires.
int VisitTask(TaskHolder& task, visitproc visit, void* arg) noexcept {
    return task.use_count() == 1 ? task->visit_references(visit, arg) : 0;
}

// Uses the same ownership test as VisitTask, so a task is cleared only in the state in which it
// was reported. While another owner shares the task, its references stay, as that owner may still
// have to send it.
void ReleaseTask(TaskHolder& task) {
    if (task.use_count() == 1) task->release_references();
}

void RegisterIterator(py::module_& m) {
    py::class_<VRBatchIterator> cls(m, "Iterator", CollectedType<std::unique_ptr<VRBatchIterator>>());
    // The object is already known to pybind11, so returning it by reference gives back the same
    // Python object: iter(it) is it.
    Def(
        cls, "__iter__", [](VRBatchIterator& self) -> VRBatchIterator& { return self; },
        py::return_value_policy::reference);
    Def(cls, "__next__", &VRBatchIterator::next);
    Def(cls, "__len__", &VRBatchIterator::length);
    RefusePickling(cls);
}

void DefBatchExec(py::class_<VRBatch>& cls) {
    // One None serves as the default of the optional objects, so an option left out reaches the
    // checks and the batch as None.
    const py::none none;
    // The py::arg entries pair with the lambda's parameters by position, not by name. A new option
    // has to be inserted at the same place in both lists, and in the call to self.exec. The first
    // two take placeholder names because they are positional only.
    DefKeywordMethod(
        cls, "exec",
        [](VRBatch& self, Client& client, const std::string& code, const std::string& service,
           const std::string& stock, const std::string& cycle, const py::object& time, int rate,
           const py::object& rateday, int nday, const py::object& precision, const py::object& reportmode,
           const py::object& emptymode, const py::object& viewpoint, const std::string& key) -> py::object {
            // rate and nday are missing from this check because their parameters are C++ ints,
            // converted before the body runs. The options listed arrive as any object, so nothing
            // has tested their types yet.
            CheckExecOptions("exec", time, rateday, precision, reportmode, emptymode, viewpoint);
            return self.exec(Owner(client), code, service, stock, cycle, time, rate, rateday, nday, precision,
                             reportmode, emptymode, viewpoint, key);
        },
        py::arg("arg0"), py::arg("arg1"), py::pos_only(), py::kw_only(), py::arg("service") = "",
        py::arg("stock") = "", py::arg("cycle") = "", py::arg("time") = none, py::arg("rate") = 0,
        py::arg("rateday") = none, py::arg("nday") = 0, py::arg("precision") = none, py::arg("reportmode") = none,
        py::arg("emptymode") = none, py::arg("viewpoint") = none, py::arg("key") = "",
        RequestDoc("exec", kBatchExecSignature, "object", "调度执行任意代码。",
                   {kCodeLine, kServiceLine, kStockLine, kCycleLine, kTimeLine, kRateLine, kRatedayLine,
                    kPrecisionLine, kReportmodeLine, kEmptymodeLine, kViewpointLine, kKeyLine})
            .c_str());
}

void DefCall(py::class_<VRBatch>& cls) {
    Def(
        cls, "call",
        [](VRBatch& self, Client& client, const std::string& func, const py::args& args,
           const py::kwargs& kwargs) -> py::object {
            // The batch set is searched before the common one, so key is accepted here and
            // viewpoint follows the batch's stricter rule. It has to run before the call below,
            // which hands kwargs on as they are.
            CheckCallKeywords(kwargs, "call", CallKeywordSet::batch);
            // Null stands where query passes "stock": both args and kwargs are handed on here, so
            // no single argument name would fit.
            return NamingRefusedValues("call", nullptr, [&] { return self.call(Owner(client), func, args, kwargs); });
        },
        RequestDoc("call", kBatchCallSignature, "object", "调度调用函数。",
                   {kFuncLine, kStockLine, kCycleLine, kTimeLine, kRateLine, kRatedayLine, kNdayLine, kPrecisionLine,
                    kReportmodeLine, kEmptymodeLine, kViewpointLine, kDeclarationsLine, kServiceLine, kKeyLine})
            .c_str());
}

void DefQuery(py::class_<VRBatch>& cls) {
    const py::none none;
    DefKeywordMethod(
        cls, "query",
        [](VRBatch& self, Client& client, const py::object& stock, const py::object& cycle,
           const py::object& begin_time, const py::object& end_time, int rate, const py::object& rateday,
           const py::object& precision, const py::object& viewpoint, const std::string& service,
           const py::object& fields, const std::string& key, const py::object& cyclefilter) -> py::object {
            // The objects carry no names, so their order in the braces matters and must stay as it
            // is. stock is left out because the wrapper below covers it. The final flag is true
            // for a batch and false for the Client's own query.
            CheckQueryObjects(
                "query", {cycle, begin_time, end_time, rateday, precision, viewpoint, fields, cyclefilter}, true);
            return NamingRefusedValues("query", "stock", [&] {
                return self.query(Owner(client), stock, cycle, begin_time, end_time, rate, rateday, precision,
                                  viewpoint, service, fields, key, cyclefilter);
            });
        },
        py::arg("client"), py::kw_only(), py::arg("stock"), py::arg("cycle"), py::arg("begin_time"),
        py::arg("end_time"), py::arg("rate") = 0, py::arg("rateday") = none, py::arg("precision") = none,
        py::arg("viewpoint") = none, py::arg("service") = "", py::arg("fields") = none, py::arg("key") = "",
        py::arg("cyclefilter") = none,
        // The list has a line for time, which query does not take.
        RequestDoc("query", kBatchQuerySignature, "object", "调度查询数据。",
                   {kStockLine, kCycleLine, kBeginTimeLine, kEndTimeLine, kTimeLine, kRateLine, kRatedayLine,
                    kPrecisionLine, kViewpointLine, kServiceLine, kFieldsLine, kKeyLine, kCyclefilterLine})
            .c_str());
}

void RegisterBatch(py::module_& m) {
    // Restores the previous docstring settings when it goes out of scope, so the switches below do
    // not carry over to classes registered later.
    py::options options;
    py::class_<VRBatch> cls(m, "Batch", kBatchDoc, CollectedType<std::unique_ptr<VRBatch>>());
    options.disable_function_signatures();
    // Any int arrives, so that one beyond 32 or 64 bits gets the range
    // error too.
    cls.def(py::init([](const WholeNumber& parallel, const WholeNumber& reconnect) {
                // Both values are checked before the batch is built, so a refused one raises with
                // no VRBatch made. Batch(0, 1) gives a batch with parallel 1 and reconnect 1.
                return std::make_unique<VRBatch>(Parallel(parallel), Reconnect(reconnect));
            }),
            py::arg("parallel") = 5, py::arg("reconnect") = 0, kInitDoc);
    DefBatchExec(cls);
    DefCall(cls);
    DefQuery(cls);
    // What follows has no handwritten signature line, so pybind11 generates it again.
    options.enable_function_signatures();
    // The iterator holds the batch's Python object where the cycle
    // collector sees it.
    cls.def("__iter__", [](VRBatch& self) {
        // The cast finds the batch's existing Python object instead of making a second one.
        return VRBatchIterator(py::cast(&self, py::return_value_policy::reference), self);
    });
    RefusePickling(cls);
}

void RegisterTask(py::module_& m) {
    // The holder must be the shared pointer type, so that a Python Task and the batch's queues can
    // own the same task, whichever lets go first.
    py::class_<Task, TaskHolder> cls(m, "Task", kTaskDoc, CollectedType<TaskHolder, &VisitTask, &ReleaseTask>());
    Def(cls, "id", &Task::id, "任务整数类型ID");
    Def(
        cls, "key", [](Task& self, const std::string& key) { return self.key(key); }, py::arg("key") = "",
        "设置或返回任务的关键字信息，可以用这个作标识");
    RefusePickling(cls);
}

}  // namespace

void RegisterBatchClasses(py::module_& m) {
    // Iterator comes before Batch because pybind11 writes a class's Python name into a signature
    // only if the class is already registered when the method is defined, and Batch.__iter__
    // returns one. The requests of Batch return plain objects, so Task can follow later.
    RegisterIterator(m);
    RegisterBatch(m);
    RegisterTask(m);
}

}  // namespace pyvrq
