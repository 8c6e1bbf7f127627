/*
 * Binds Python functions as thin lambdas that pass their objects to the converters and return the
 * result.
 */
#include "module/encode_functions.h"

#include "client/convert/python_to_value.h"
#include "module/named_arguments.h"
#include "module/object_arguments.h"

namespace py = pybind11;

void DefDataFrameDiff(py::module_& m) {
    pyvrq::Def(
        m, "DataFrameDiff", [](const py::object& left, const py::object& right) { return DataFrameDiff(left, right); },
        "比较DataFrame，需要先安装pandas。");
}

void DefDataFrameToVRArray(py::module_& m) {
    pyvrq::Def(m, "DataFrameToVRArray", [](const py::object& frame) { return util::DataFrameToVRArray(frame); });
}

void DefEncodeStream(py::module_& m) {
    pyvrq::Def(
        m, "EncodeStream",
        [](const py::object& value) {
            // The name repeats the one bound above, so change both together. The inner lambda
            // captures value by reference and must run before this one returns.
            return pyvrq::NamingRefusedValues("EncodeStream", "arg0", [&] { return util::EncodeStream(value); });
        },
        "把python的变量转换成VRQ的流格式，方便存储。");
}
