// A result's data as a pandas DataFrame.
#include <string>
#include <vector>

#include "client/convert/py_dates.h"
#include "client/convert/py_text.h"
#include "client/convert/signal_poll.h"
#include "client/convert/stream_to_frame.h"
#include "client/results/key_error_text.h"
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

// A key as the error shows it: its repr. A str key longer than
// kKeyCharsShown shows the repr of its first kKeyCharsShown characters with
// "..." before the closing quote, so that no escape is cut in two; the repr
// of any other key is cut after kKeyCharsShown characters, "..." marking the
// cut.
py::str KeyText(PyObject* key) {
    const bool text = PyUnicode_CheckExact(key);
    if (text && PyUnicode_GET_LENGTH(key) > kKeyCharsShown) {
        const auto head = py::reinterpret_steal<py::object>(PyUnicode_Substring(key, 0, kKeyCharsShown));
        if (!head) throw py::error_already_set();
        const py::str shown = py::repr(head);
        const Py_ssize_t quote = PyUnicode_GET_LENGTH(shown.ptr()) - 1;
        return py::str("{}...{}").format(shown[py::slice(0, quote, 1)], shown[py::int_(quote)]);
    }
    const py::str shown = py::repr(key);
    if (text || PyUnicode_GET_LENGTH(shown.ptr()) <= kKeyCharsShown) return shown;
    return py::str("{}...").format(shown[py::slice(0, kKeyCharsShown, 1)]);
}

// The frame of a dict indexed by its "date" entry needs one: KeyError
// naming the column and the keys the data has (the first kKeysShown, and
// how many more). The keys come from the peer: their reprs show quotes,
// backslashes and line breaks as escapes, and the message is raised so that
// a traceback shows it as written.
[[noreturn]] void RaiseNoDateColumn(const py::object& data) {
    PyObject* dict = data.ptr();
    const Py_ssize_t count = PyDict_GET_SIZE(dict);
    py::list parts;
    parts.append("the reply has no 'date' column to index the DataFrame by; ");
    parts.append(count == 0 ? "it has no keys" : count == 1 ? "its key: " : "its keys: ");
    Py_ssize_t pos = 0, shown = 0;
    PyObject* key = nullptr;
    while (shown < kKeysShown && PyDict_Next(dict, &pos, &key, nullptr)) {
        if (shown++ > 0) parts.append(", ");
        parts.append(KeyText(key));
    }
    if (count > shown) parts.append(" and " + std::to_string(count - shown) + " more");
    util::ThrowKeyError(py::str("").attr("join")(parts));
}

// True when a column or index that is not one of datetimes holds no value
// at all: None, and NaN where a row lacks the cell.
bool HoldsNothing(const py::object& cells) {
    return py::str(cells.attr("dtype").attr("kind")).cast<std::string>() != "M" &&
           cells.attr("isna")().attr("all")().cast<bool>();
}

// A date column in which no cell is a date holds only None (NaN where a row
// lacks it), which pandas keeps as an object or float column: it becomes a
// column of NaT, of the type pandas gives a column of datetimes, as the
// other date columns show their cells that are no dates. So does the index
// taken from such a column.
py::object NoDatesAsNaT(const py::module_& pandas, py::object frame, const std::vector<std::string>& dateNames,
                        bool indexedByDate) {
    py::object dtype;
    auto datetimes = [&] {
        if (!dtype) {
            py::list one;
            one.append(util::DoubleToDatetime(36526.0));
            dtype = pandas.attr("Series")(one).attr("dtype");
        }
        return dtype;
    };
    const py::object columns = frame.attr("columns");
    for (const std::string& name : dateNames) {
        const py::str label(name);
        if (!columns.contains(label)) continue;
        const py::object column = frame[label];
        // A label twice gives a frame of its columns: left as it is.
        if (!py::isinstance(column, pandas.attr("Series")) || !HoldsNothing(column)) continue;
        frame[label] = column.attr("astype")(datetimes());
    }
    if (indexedByDate && HoldsNothing(frame.attr("index")))
        frame.attr("index") = frame.attr("index").attr("astype")(datetimes());
    return frame;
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
    ro_parse_date(&data, py::none(), BadDates::nat);
    const py::module_ pandas = py::module_::import("pandas");
    const py::object DataFrame = pandas.attr("DataFrame");
    std::vector<std::string> dateNames;
    for (const std::string& name : date_columns) dateNames.push_back(util::to_utf8(name));
    if (PyDict_Check(data.ptr())) {
        if (date_columns.empty()) return FrameOfRows(pandas, data);
        PyObject* index = nullptr;
        if (PyDict_GetItemStringRef(data.ptr(), "date", &index) < 0) throw py::error_already_set();
        if (!index) RaiseNoDateColumn(data);
        py::object dates = py::reinterpret_steal<py::object>(index);
        // One value that is no date, beside columns, indexes nothing, as nil
        // does: the frame takes its rows from the columns.
        if (dates.is(pandas.attr("NaT"))) dates = py::none();
        return NoDatesAsNaT(pandas, DataFrame(data, dates), dateNames, true);
    }
    if (IsScalar(data.ptr())) {
        py::dict column;
        column["__value__"] = py::list(py::make_tuple(data));
        return DataFrame(column);
    }
    return NoDatesAsNaT(pandas, DataFrame(data), dateNames, false);
}
