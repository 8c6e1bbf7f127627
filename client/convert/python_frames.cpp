// pandas DataFrames at the Python boundary: a frame as plain containers
// (what the client sends for one), what of a frame the converter refuses
// before converting any of it, and the comparison of two frames.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "client/convert/pandas_handles.h"
#include "client/convert/py_dates.h"
#include "client/convert/python_to_value.h"
#include "client/convert/python_to_value_converter.h"

namespace py = pybind11;

namespace pyconv {

namespace {

// The repr of the first label that the labels hold twice, or nothing.
std::optional<std::string> RepeatedLabelOf(const py::object& labels) {
    if (labels.attr("is_unique").cast<bool>()) return std::nullopt;
    const py::object at = labels.attr("duplicated")().attr("argmax")();
    return py::repr(labels.attr("tolist")()[at]).cast<std::string>();
}

// Refuses a frame whose column names, or whose index labels where they are
// keys (a frame that goes as its columns), repeat.
void RefuseRepeatedLabels(const py::object& frame) {
    if (const std::optional<std::string> label = RepeatedLabelOf(frame.attr("columns")))
        throw RepeatedLabel("column name", *label);
    const py::object index = frame.attr("axes")[py::int_(0)];
    if (std::strcmp(Py_TYPE(index.ptr())->tp_name, "RangeIndex") == 0) return;
    if (const std::optional<std::string> label = RepeatedLabelOf(index)) throw RepeatedLabel("index label", *label);
}

// Whether a column of the dtype may hold a date outside the years: dates
// coarser than nanoseconds, objects, or categories (of dates among others).
bool MayLeaveTheYears(py::handle dtype) {
    const std::string kind = dtype.attr("kind").cast<std::string>();
    if (kind == "O") return true;
    if (kind != "M") return false;
    // Dates in a zone cannot leave the years in nanoseconds; a naive
    // column's unit is read with its cells.
    return !py::hasattr(dtype, "tz") || dtype.attr("unit").cast<std::string>() != "ns";
}

// A UTC offset is less than a day either way.
constexpr std::int64_t kWidestUtcOffset = 86'400'000'000;

// Whether a column of dates in a zone shows each of them more than a day
// inside the years in UTC, so that no wall time of them can leave the years:
// read from the counts the column keeps, without computing a wall time.
bool ShowsEveryWallTimeInTheYears(const py::object& column) {
    // The instants in UTC, as datetime64 of the column's unit.
    const py::object utc = column.attr("values");
    return std::strcmp(Py_TYPE(utc.ptr())->tp_name, "numpy.ndarray") == 0 &&
           utc.attr("dtype").attr("kind").cast<std::string>() == "M" &&
           !FirstDatetimeOutsideTheYears(utc.ptr(), kWidestUtcOffset);
}

// The cells of such a column as a numpy array: dates by the fields they
// show, in their zone for dates in one.
py::object CellsOf(const py::object& column, py::handle dtype) {
    if (py::hasattr(dtype, "tz"))
        return column.attr("dt").attr("tz_localize")(py::none()).attr("to_numpy")();
    return column.attr("to_numpy")();
}

bool IsObjectArray(const py::object& cells) {
    return std::strcmp(Py_TYPE(cells.ptr())->tp_name, "numpy.ndarray") == 0 &&
           cells.attr("dtype").attr("kind").cast<std::string>() == "O";
}

}  // namespace

void Converter::RefuseFrame(const py::object& frame) {
    RefuseRepeatedLabels(frame);
    // The dates of every column, before pandas makes rows of them: a row of
    // dates alone becomes a Series of nanoseconds, which wraps a date beyond
    // the years that a coarser unit holds.
    const py::list dtypes = frame.attr("dtypes").attr("tolist")();
    const py::object iloc = frame.attr("iloc");
    const py::slice rows{py::none(), py::none(), py::none()};
    for (std::size_t j = 0; j < dtypes.size(); ++j) {
        if (!MayLeaveTheYears(dtypes[j])) continue;
        const py::object column = iloc[py::make_tuple(rows, j)];
        if (py::hasattr(dtypes[j], "tz") && ShowsEveryWallTimeInTheYears(column)) continue;
        const py::object cells = CellsOf(column, dtypes[j]);
        if (const std::optional<Py_ssize_t> at = FirstDatetimeOutsideTheYears(cells.ptr())) {
            // pandas gives such a cell as a Timestamp of its own year, which
            // its conversion refuses; otherwise the fields stand for it.
            RefuseDate(column.attr("iloc")[py::int_(*at)].ptr());
            throw DatetimeOutOfRange("datetime64", py::repr(cells[py::int_(*at)]).cast<std::string>());
        }
        if (IsObjectArray(cells)) {
            const py::list list = cells.attr("tolist")();
            for (const py::handle cell : list) {
                // A Timestamp whose fields show it inside the years needs
                // no conversion; RefuseDate passes over other objects.
                if (util::IsPandasTimestamp(cell.ptr()) && !util::MayBeTimestampOutsideTheYears(cell.ptr())) continue;
                RefuseDate(cell.ptr());
            }
        }
    }
}

void Converter::RefuseDate(PyObject* cell) {
    if (!util::IsPandasTimestamp(cell) && std::strcmp(Py_TYPE(cell)->tp_name, "numpy.datetime64") != 0) return;
    // A date converts into a real, or is refused.
    TObject day;
    ConvertOther(cell, &day);
}

}  // namespace pyconv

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
