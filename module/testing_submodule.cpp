#include "module/testing_submodule.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "client/batch/retry_policy.h"
#include "client/batch/vr_batch.h"
#include "client/result_value.h"
#include "module/named_arguments.h"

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
    // The pauses before a batch sends a task again and the bound on its
    // attempts.
    Def(testing, "batch_backoff", [](VRBatch& batch, int first_ms, int cap_ms, int attempts) {
        batch.set_retry_policy(
            RetryPolicy{std::chrono::milliseconds(first_ms), std::chrono::milliseconds(cap_ms), attempts});
    });
}

}  // namespace pyvrq
