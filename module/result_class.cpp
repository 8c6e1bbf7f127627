#include "module/result_class.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "client/convert/py_text.h"
#include "client/results/result_state.h"
#include "client/results/result_value.h"
#include "module/named_arguments.h"

namespace py = pybind11;

namespace pyvrq {

namespace {

using ResultClass = py::class_<VRResultValue, std::shared_ptr<VRResultValue>>;

std::string Repr(const VRResultValue& r) {
    const std::string text = std::string(r.error() == 0 ? "+OK" : "-ERROR:") + r.message();
    return "VRResultValue<" + util::to_utf8(text) + ">";
}

// What pickling stores at every protocol: copyreg.__newobj__ of the class,
// then the state of __getstate__. Registered in copyreg's table, which
// pickle and copy consult first (so the pickled bytes of protocols 2 and up
// are those pybind11's own reduction gave), and as __reduce_ex__ and
// __reduce__: pybind11's default would build a bare instance of its base
// class at protocols 0 and 1, which aborts the process.
void RegisterReducer(ResultClass& cls) {
    const py::module_ copyreg = py::module_::import("copyreg");
    const py::object newobj = copyreg.attr("__newobj__");
    const auto reduce = [newobj](const py::object& self) {
        return py::make_tuple(newobj, py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
    };
    copyreg.attr("pickle")(cls, py::cpp_function(reduce));
    cls.def("__reduce_ex__", [reduce](const py::object& self, const py::object&) { return reduce(self); });
    cls.def("__reduce__", reduce);
}

}  // namespace

void RegisterResultClass(py::module_& m) {
    ResultClass cls(m, "VRResultValue", "返回结果类");
    cls.def(py::init<>());
    Def(cls, "error", &VRResultValue::error, "返回0表示没有错误，否则出错了");
    Def(
        cls, "cancelled", [](const VRResultValue& r) { return r.state == 2; }, "返回1表示已被取消");
    Def(
        cls, "message", [](const VRResultValue& r) { return util::to_utf8(r.message()); }, "返回相应错误信息");
    Def(
        cls, "key", [](const VRResultValue& r) { return py::str(r.task_key); }, "返回任务关键字信息，配合Btatch类使用");
    Def(cls, "value", &VRResultValue::value, "返回结果", py::arg("parse_date") = py::none());
    Def(cls, "dataframe", &VRResultValue::dataframe, "返回pandas的DataFrame对象，需要先安装pandas");
    Def(cls, "stream_v1", &VRResultValue::stream_v1, "返回VRQ的流格式数据");
    Def(cls, "stream", &VRResultValue::stream, "返回VRQ的流格式数据");
    Def(cls, "stn", &VRResultValue::stn, "返回VRQ的STN格式数据", py::arg("precision") = -1);
    Def(cls, "__repr__", &Repr);
    cls.def(py::pickle([](const VRResultValue& r) { return util::ResultState(r); },
                       [](const py::dict& state) { return util::ResultFromState(state); }));
    RegisterReducer(cls);
}

}  // namespace pyvrq
