// A result's data as a pandas DataFrame.
#include <string>
#include <vector>

#include "client/convert/py_text.h"
#include "client/convert/signal_poll.h"
#include "client/convert/stream_to_frame.h"
#include "client/results/result_value.h"

namespace py = pybind11;

namespace {

// One row per key, sorted by the index when the keys are integers.
py::object FrameOfRows(const py::module_& pandas, const py::object& data) {
    py::object frame = pandas.attr("DataFrame").attr("from_dict")(data, "index");
    const py::object kind = frame.attr("index").attr("dtype").attr("kind");
    if (py::str(kind).cast<std::string>() == "i") frame = frame.attr("sort_index")();
    return frame;
}

bool IsScalar(PyObject* p) {
    return p == Py_None || PyLong_Check(p) || PyFloat_Check(p) || PyBytes_Check(p) || PyUnicode_Check(p);
}

}  // namespace

py::object VRResultValue::dataframe() const {
    py::object frame = dataframe_of_columns();
    if (!frame.is_none()) return frame;
    return dataframe_of_objects();
}

py::object VRResultValue::dataframe_of_columns() const {
    if (data_view.empty()) return py::none();
    PyObject* module = PyImport_ImportModule("pandas");
    if (!module) {
        // The general conversion imports again and raises; an import
        // interrupted by Ctrl-C is not tried again.
        const py::error_already_set failed;
        if (stm::IsInterruption(failed)) throw failed;
        return py::none();
    }
    const auto pandas = py::reinterpret_steal<py::module_>(module);
    std::vector<std::string> dateNames;
    for (const std::string& name : date_columns) dateNames.push_back(util::to_utf8(name));
    py::object frame = stm::FrameFromStream(data_view, dateNames, !date_columns.empty(), pandas);
    return frame ? frame : py::none();
}

py::object VRResultValue::dataframe_of_objects() const {
    py::object data;
    decode_ro(&data, nullptr);
    ro_parse_date(&data, py::none(), BadDates::none);
    const py::module_ pandas = py::module_::import("pandas");
    const py::object DataFrame = pandas.attr("DataFrame");
    if (PyDict_Check(data.ptr())) {
        if (!date_columns.empty()) return DataFrame(data, data[py::str("date")]);
        return FrameOfRows(pandas, data);
    }
    if (IsScalar(data.ptr())) {
        py::dict column;
        column["__value__"] = py::list(py::make_tuple(data));
        return DataFrame(column);
    }
    return DataFrame(data);
}
