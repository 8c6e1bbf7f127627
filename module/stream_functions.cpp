/*
 * Binds two stream decoders to the module; DecodeStream's stream argument has no name, and
 * parse_date is false when left out.
 */
#include "module/stream_functions.h"

#include "client/convert/value_to_python.h"
#include "module/named_arguments.h"

namespace py = pybind11;

void DefDecodeStream(py::module_& m) {
    pyvrq::Def(m, "DecodeStream", &util::DecodeStream, "把VRQ的流转换成python的变量。", py::arg(),
               py::arg("parse_date") = false);
}

void DefDecodeStreamV2(py::module_& m) {
    pyvrq::Def(m, "DecodeStreamV2", &util::DecodeStreamV2, "把VRQ的流转换成python的变量。V2");
}
