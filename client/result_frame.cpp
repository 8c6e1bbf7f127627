// A result's data as a pandas DataFrame.
#include <string>

#include "client/result_value.h"

namespace py = pybind11;

namespace {

// One row per key, sorted by the index when the keys are integers.
py::object FrameOfRows(const py::module_& pandas, const py::object& data) {
    py::object frame = pandas.attr("DataFrame").attr("from_dict")(data, "index");
    const py::object kind = frame.attr("index").attr("dtype").attr("kind");
    // Kind "i" is a signed integer index; any other kind, such as one of str keys, keeps the
    // dict's order.
    if (py::str(kind).cast<std::string>() == "i") frame = frame.attr("sort_index")();
    return frame;
}

bool IsScalar(PyObject* p) {
    return p == Py_None || PyLong_Check(p) || PyFloat_Check(p) || PyBytes_Check(p) || PyUnicode_Check(p);
}

}  // namespace

py::object VRResultValue::dataframe() const {
    py::object data;
    decode_ro(&data, nullptr);
    ro_parse_date(&data, py::none());
    const py::module_ pandas = py::module_::import("pandas");
    const py::object DataFrame = pandas.attr("DataFrame");
    if (PyDict_Check(data.ptr())) {
        // The "date" entry becomes the row index as well as staying a column; a dict without that
        // key raises KeyError here.
        if (!date_columns.empty()) return DataFrame(data, data[py::str("date")]);
        return FrameOfRows(pandas, data);
    }
    if (IsScalar(data.ptr())) {
        py::dict column;
        // The tuple keeps the value whole: py::list of the str "ab" itself would give two rows,
        // "a" and "b", instead of one.
        column["__value__"] = py::list(py::make_tuple(data));
        return DataFrame(column);
    }
    return DataFrame(data);
}
