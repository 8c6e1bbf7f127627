#include "module/testing_submodule.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "client/batch/retry_policy.h"
#include "client/batch/vr_batch.h"
#include "client/convert/python_signals.h"
#include "client/convert/stream_to_python_plain.h"
#include "client/convert/value_to_python.h"
#include "client/results/result_value.h"
#include "module/named_arguments.h"
#include "runtime/held_locks.h"

namespace py = pybind11;

namespace pyvrq {

namespace {

// A result filled from a hand-made reply: the client layer fills results
// the same way.
std::shared_ptr<VRResultValue> ResultFromReply(int32_t error, int32_t state, const py::bytes& body,
                                               std::vector<std::string> date_columns, std::string key) {
    auto result = std::make_shared<VRResultValue>();
    result->FillFromReply(error, state, std::string(body));
    result->date_columns = std::move(date_columns);
    result->task_key = std::move(key);
    return result;
}

// The direct reader of DecodeStream alone: (True, value) when it takes the
// stream on, else (False, None).
py::tuple DecodeStreamDirect(const py::bytes& data) {
    const std::string_view bytes = data;
    py::object value = py::none();
    const bool taken = util::DecodePlainStream(bytes.data(), bytes.size(), &value);
    return py::make_tuple(taken, value);
}

// The least work any decoder of columns of floats does: columns lists of
// rows new float objects each, made and stored with no checks in between.
// The benchmark's floor for decoding such columns.
py::list FloatColumnsFloor(Py_ssize_t columns, Py_ssize_t rows) {
    if (columns < 0 || rows < 0) throw py::value_error("columns and rows must not be negative");
    py::list result(columns);
    for (Py_ssize_t c = 0; c < columns; ++c) {
        PyObject* column = PyList_New(rows);
        if (!column) throw py::error_already_set();
        PyList_SET_ITEM(result.ptr(), c, column);
        for (Py_ssize_t i = 0; i < rows; ++i) {
            PyObject* f = PyFloat_FromDouble(static_cast<double>(i) * 0.25 + static_cast<double>(c));
            if (!f) throw py::error_already_set();
            PyList_SET_ITEM(column, i, f);
        }
    }
    return result;
}

}  // namespace

void RegisterTestingSubmodule(py::module_& m) {
    py::module_ testing = m.def_submodule("_testing", "Hooks for pyVRQ's own tests; not part of its interface.");
    Def(testing, "result_from_reply", &ResultFromReply, py::arg("error"), py::arg("state"), py::arg("body"),
        py::arg("date_columns") = std::vector<std::string>(), py::arg("key") = std::string());
    // The two conversions behind VRResultValue.dataframe(), one at a time.
    Def(testing, "dataframe_of_columns", [](const VRResultValue& r) { return r.dataframe_of_columns(); },
        py::arg("result"));
    Def(testing, "dataframe_of_objects", [](const VRResultValue& r) { return r.dataframe_of_objects(); },
        py::arg("result"));
    // DecodeStream through the runtime's values only, and its direct reader
    // only.
    Def(testing, "decode_stream_through_values", &util::DecodeStreamThroughValues, py::arg("data"),
        py::arg("parse_date") = false);
    Def(testing, "decode_stream_direct", &DecodeStreamDirect, py::arg("data"));
    Def(testing, "float_columns_floor", &FloatColumnsFloor, py::arg("columns"), py::arg("rows"));
    // The pauses before a batch sends a task again and the bound on its
    // attempts.
    // The locks of the module the calling thread holds (a signal handler
    // sees none), and the looks at the signals made while a thread held
    // one, which ran no handler.
    Def(testing, "held_locks", [] { return HeldLocks(); });
    Def(testing, "looks_under_locks", [] { return LooksUnderLocks(); });
    Def(testing, "batch_backoff", [](VRBatch& batch, int first_ms, int cap_ms, int attempts) {
        batch.set_retry_policy(
            RetryPolicy{std::chrono::milliseconds(first_ms), std::chrono::milliseconds(cap_ms), attempts});
    });
}

}  // namespace pyvrq
