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

// How many keys, and how many characters of each, the error of a dict
// without "date" shows.
constexpr Py_ssize_t kKeysShown = 10;
constexpr Py_ssize_t kKeyCharsShown = 40;

// A key as the error shows it: a str in double quotes, anything else as its
// repr; what is longer than kKeyCharsShown is cut, "..." marking the cut.
std::string KeyText(PyObject* key) {
    if (!PyUnicode_Check(key)) {
        const py::str text = py::repr(key);
        if (py::len(text) <= static_cast<std::size_t>(kKeyCharsShown)) return text.cast<std::string>();
        return py::str(text[py::slice(0, kKeyCharsShown, 1)]).cast<std::string>() + "...";
    }
    const bool cut = PyUnicode_GET_LENGTH(key) > kKeyCharsShown;
    const py::str shown = cut ? py::reinterpret_steal<py::str>(PyUnicode_Substring(key, 0, kKeyCharsShown))
                              : py::reinterpret_borrow<py::str>(key);
    if (!shown) throw py::error_already_set();
    std::string text = py::repr(shown).cast<std::string>();
    // The repr's quotes, single unless the text holds one.
    text = text.substr(1, text.size() - 2);
    return '"' + text + (cut ? "..." : "") + '"';
}

// The frame of a dict indexed by its "date" entry needs one: KeyError
// naming the column and the keys the data has (the first kKeysShown, and
// how many more).
[[noreturn]] void RaiseNoDateColumn(const py::object& data) {
    PyObject* dict = data.ptr();
    const Py_ssize_t count = PyDict_GET_SIZE(dict);
    std::string message = "the reply has no \"date\" column to index the DataFrame by; ";
    message += count == 0 ? "it has no keys" : count == 1 ? "its key: " : "its keys: ";
    Py_ssize_t pos = 0, shown = 0;
    PyObject* key = nullptr;
    while (shown < kKeysShown && PyDict_Next(dict, &pos, &key, nullptr)) {
        if (shown++ > 0) message += ", ";
        message += KeyText(key);
    }
    if (count > shown) message += " and " + std::to_string(count - shown) + " more";
    PyErr_SetString(PyExc_KeyError, message.c_str());
    throw py::error_already_set();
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
        if (date_columns.empty()) return FrameOfRows(pandas, data);
        PyObject* index = nullptr;
        if (PyDict_GetItemStringRef(data.ptr(), "date", &index) < 0) throw py::error_already_set();
        if (!index) RaiseNoDateColumn(data);
        return DataFrame(data, py::reinterpret_steal<py::object>(index));
    }
    if (IsScalar(data.ptr())) {
        py::dict column;
        column["__value__"] = py::list(py::make_tuple(data));
        return DataFrame(column);
    }
    return DataFrame(data);
}
