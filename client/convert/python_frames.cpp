// pandas DataFrames at the Python boundary: a frame as plain containers
// (what the client sends for one) and the comparison of two frames.
#include <cstring>

#include "client/convert/python_to_value.h"

namespace py = pybind11;

namespace util {

py::object DataFrameToVRArray(const py::object& frame) {
    py::object index = frame.attr("axes")[py::int_(0)];
    if (std::strcmp(Py_TYPE(index.ptr())->tp_name, "RangeIndex") != 0) return frame.attr("to_dict")();
    // Rows by position: one dict per row, in order.
    const std::size_t n = py::len(frame);
    py::object next = frame.attr("iterrows")().attr("__next__");
    py::list rows;
    for (std::size_t i = 0; i < n; ++i) {
        py::object labelAndRow = next();
        rows.append(labelAndRow[py::int_(1)].attr("to_dict")());
    }
    return rows;
}

}  // namespace util

py::object DataFrameDiff(const py::object& left, const py::object& right) {
    py::module_ pandas = py::module_::import("pandas");
    py::object mask = left.attr("__ne__")(right).attr("stack")();
    py::object leftCells = left.attr("stack")()[mask];
    py::object rightCells = right.attr("stack")()[mask];
    py::object joined = pandas.attr("concat")(py::make_tuple(leftCells, rightCells), py::arg("axis") = 1);
    joined.attr("columns") = py::make_tuple("Left", "Right");
    return joined;
}
