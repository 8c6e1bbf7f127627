// pandas DataFrames at the Python boundary: a frame as plain containers
// (what the client sends for one), what of a frame the converter refuses
// before converting any of it, and the comparison of two frames. Dates in a
// zone are checked from their instants and the zone's offsets, without
// pandas' conversion of them, which fails for some (see PandasCannotGive).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/gil_safe_call_once.h>

#include "client/convert/pandas_handles.h"
#include "client/convert/py_dates.h"
#include "client/convert/python_to_value.h"
#include "client/convert/python_to_value_converter.h"

namespace py = pybind11;

namespace pyconv {

namespace {

std::string KindOf(py::handle dtype) { return dtype.attr("kind").cast<std::string>(); }

bool IsCategorical(py::handle dtype) { return std::strcmp(Py_TYPE(dtype.ptr())->tp_name, "CategoricalDtype") == 0; }

// Whether a dtype is one of dates in a zone (numpy's datetime64 has no zone).
bool IsZoned(py::handle dtype) { return KindOf(dtype) == "M" && py::hasattr(dtype, "tz"); }

bool IsZoneInfo(py::handle tz) {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    const py::object& type =
        storage.call_once_and_store_result([] { return py::module_::import("zoneinfo").attr("ZoneInfo"); })
            .get_stored();
    const int is = PyObject_IsInstance(tz.ptr(), type.ptr());
    if (is < 0) throw py::error_already_set();
    return is != 0;
}

// The instants of dates in a zone (a Series or an Index), in UTC, as a
// numpy array of datetime64 of their unit; nothing where pandas gives
// another kind of array.
std::optional<py::object> InstantsOf(const py::object& values) {
    py::object utc = values.attr("values");
    if (std::strcmp(Py_TYPE(utc.ptr())->tp_name, "numpy.ndarray") != 0 || KindOf(utc.attr("dtype")) != "M")
        return std::nullopt;
    return utc;
}

constexpr int64_t kDayOfMicros = 86'400'000'000;
// 1677-09-22 00:00 UTC, the first day that nanoseconds hold whole.
constexpr int64_t kFirstDayOfNanoseconds = -106'751 * kDayOfMicros;

// Where pandas gives the dates of a column or an index in a zone as objects
// (a row, a dict), it finds their offsets in one of three ways, and two of
// them fail for some dates of a unit coarser than nanoseconds:
// - a zone of one offset (datetime.timezone, pytz's UTC and fixed offsets)
//   it adds, and never fails;
// - a zone of zoneinfo it asks for the wall time of each instant, through
//   datetimes of the instant in UTC and of its wall time, which the years
//   1..9999 bound: an instant less than a day from their ends, or outside
//   them, raises OverflowError;
// - any other zone (pytz's, dateutil's) it reads from tables of its
//   transitions, which begin at the first instant nanoseconds hold
//   (1677-09-21 00:12:43 UTC): for an earlier date it reads outside them,
//   which crashes the process.
// Whether values (a Series or an Index of the dtype) hold a date it fails
// for.
bool PandasCannotGive(const py::object& values, py::handle dtype) {
    if (!IsZoned(dtype) || dtype.attr("unit").cast<std::string>() == "ns") return false;
    const py::object tz = dtype.attr("tz");
    const bool asked = IsZoneInfo(tz);
    if (!asked && !tz.attr("utcoffset")(py::none()).is_none()) return false;
    const std::optional<py::object> utc = InstantsOf(values);
    if (!utc) return false;
    if (asked)
        return FirstDatetimeOutside(utc->ptr(), kFirstMicrosOfTheYears + kDayOfMicros,
                                    kEndMicrosOfTheYears - kDayOfMicros).has_value();
    return FirstDatetimeOutside(utc->ptr(), kFirstDayOfNanoseconds, kNoEnd).has_value();
}

// The dates of values (a Series or an Index of dates in a zone) as pandas
// shows them, made without its conversion: each the Timestamp of its
// instant at the offset the zone has there, in a zone of that one offset
// (pandas' NaT for NaT), in an Index of objects: given as they are, pandas
// would make dates of one type of them again, of nanoseconds, wrapping those
// beyond the years.
py::object DatesAtTheirOffsets(const py::object& values, py::handle dtype) {
    const std::optional<py::object> utc = InstantsOf(values);
    const std::optional<DatetimeCounts> instants = utc ? DatetimeCountsOf(utc->ptr()) : std::nullopt;
    const std::optional<int64_t> unitMicros = instants ? UnitMicros(instants->unit.unit, instants->unit.multiple)
                                                       : std::nullopt;
    if (!unitMicros) throw py::type_error("dates in a zone of no fixed unit: " + py::repr(dtype).cast<std::string>());
    const py::module_ pandas = py::module_::import("pandas");
    const py::object timestamp = pandas.attr("Timestamp");
    const py::object nat = pandas.attr("NaT");
    const py::module_ datetime = py::module_::import("datetime");
    const py::object tz = dtype.attr("tz");
    py::list cells;
    // Neighbouring dates mostly share their offset: its zone is made once.
    std::optional<int64_t> lastOffset;
    py::object zone;
    for (const int64_t count : instants->counts) {
        if (count == INT64_MIN) {
            cells.append(nat);
            continue;
        }
        const __int128 micros = std::clamp<__int128>(static_cast<__int128>(count) * *unitMicros,
                                                     kFirstMicrosOfTheYears, kEndMicrosOfTheYears);
        const int64_t offset = util::ZoneOffsetMicros(tz, static_cast<int64_t>(micros));
        if (offset != lastOffset) {
            zone = datetime.attr("timezone")(datetime.attr("timedelta")(py::arg("microseconds") = offset));
            lastOffset = offset;
        }
        cells.append(timestamp(DatetimeScalar(count, instants->unit), py::arg("tz") = "UTC").attr("tz_convert")(zone));
    }
    return pandas.attr("Index")(cells, py::arg("dtype") = "object");
}

// An index as pandas gives its labels: one of dates pandas cannot give
// (above) as the same Timestamps at their offsets.
py::object IndexPandasCanGive(const py::object& index) {
    const py::object dtype = index.attr("dtype");
    return PandasCannotGive(index, dtype) ? DatesAtTheirOffsets(index, dtype) : index;
}

// A column of the cells (objects) in the rows of column.
py::object ObjectColumn(const py::module_& pandas, const py::object& cells, const py::object& column) {
    return pandas.attr("Series")(cells, py::arg("index") = column.attr("index"), py::arg("dtype") = "object");
}

// The frame with each column (typed, or the categories of one) and the
// index of dates pandas cannot give (above) as the same Timestamps at their
// offsets. The frame itself when it holds none.
py::object FramePandasCanGive(const py::object& frame) {
    py::object copy;
    const auto changed = [&]() -> py::object& {
        if (!copy) copy = frame.attr("copy")(py::arg("deep") = false);
        return copy;
    };
    const py::module_ pandas = py::module_::import("pandas");
    const py::list dtypes = frame.attr("dtypes").attr("tolist")();
    const py::object iloc = frame.attr("iloc");
    const py::slice rows{py::none(), py::none(), py::none()};
    for (std::size_t j = 0; j < dtypes.size(); ++j) {
        const py::handle dtype = dtypes[j];
        if (IsZoned(dtype)) {
            const py::object column = iloc[py::make_tuple(rows, j)];
            if (PandasCannotGive(column, dtype))
                changed().attr("isetitem")(j, ObjectColumn(pandas, DatesAtTheirOffsets(column, dtype), column));
        } else if (IsCategorical(dtype)) {
            const py::object categories = dtype.attr("categories");
            const py::object kind = categories.attr("dtype");
            if (PandasCannotGive(categories, kind)) {
                // Each cell its category's date; one of no category NaT, as
                // pandas gives it in a column of dates.
                const py::object column = iloc[py::make_tuple(rows, j)];
                const py::list shown = DatesAtTheirOffsets(categories, kind).attr("tolist")();
                const py::list codes = column.attr("cat").attr("codes").attr("tolist")();
                const py::object nat = pandas.attr("NaT");
                py::list cells;
                for (const py::handle code : codes) {
                    const auto at = code.cast<Py_ssize_t>();
                    cells.append(at < 0 ? nat : py::object(shown[static_cast<std::size_t>(at)]));
                }
                changed().attr("isetitem")(j, ObjectColumn(pandas, cells, column));
            }
        }
    }
    const py::object index = frame.attr("index");
    const py::object labels = IndexPandasCanGive(index);
    if (!labels.is(index)) changed().attr("index") = labels;
    return copy ? copy : frame;
}

// The repr of the first label that the labels hold twice, as pandas gives
// the labels (shown), or nothing.
std::optional<std::string> RepeatedLabelOf(const py::object& labels, py::object (*shown)(const py::object&)) {
    if (labels.attr("is_unique").cast<bool>()) return std::nullopt;
    const py::object at = labels.attr("duplicated")().attr("argmax")();
    return py::repr(shown(labels).attr("tolist")()[at]).cast<std::string>();
}

// Refuses a frame whose column names, or whose index labels where they are
// keys (a frame that goes as its columns), repeat.
void RefuseRepeatedLabels(const py::object& frame) {
    const auto asTheyAre = [](const py::object& labels) -> py::object { return labels; };
    if (const std::optional<std::string> label = RepeatedLabelOf(frame.attr("columns"), asTheyAre))
        throw RepeatedLabel("column name", *label);
    const py::object index = frame.attr("axes")[py::int_(0)];
    if (std::strcmp(Py_TYPE(index.ptr())->tp_name, "RangeIndex") == 0) return;
    if (const std::optional<std::string> label = RepeatedLabelOf(index, IndexPandasCanGive))
        throw RepeatedLabel("index label", *label);
}

// Whether values of the dtype may hold a date outside the years: dates
// coarser than nanoseconds, or objects.
bool MayLeaveTheYears(py::handle dtype) {
    const std::string kind = KindOf(dtype);
    if (kind == "O") return true;
    if (kind != "M") return false;
    // Dates in a zone cannot leave the years in nanoseconds; a naive
    // column's unit is read with its cells.
    return !py::hasattr(dtype, "tz") || dtype.attr("unit").cast<std::string>() != "ns";
}

// The cells of values (a Series or an Index) as a numpy array: dates by the
// fields they show, in their zone for dates in one.
py::object CellsOf(const py::object& values, py::handle dtype) {
    if (py::hasattr(dtype, "tz")) {
        const py::object dates = py::hasattr(values, "dt") ? values.attr("dt") : values;
        return dates.attr("tz_localize")(py::none()).attr("to_numpy")();
    }
    return values.attr("to_numpy")();
}

bool IsObjectArray(const py::object& cells) {
    return std::strcmp(Py_TYPE(cells.ptr())->tp_name, "numpy.ndarray") == 0 && KindOf(cells.attr("dtype")) == "O";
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
        const py::handle dtype = dtypes[j];
        if (IsCategorical(dtype)) {
            RefuseCategories(iloc[py::make_tuple(rows, j)], dtype);
            continue;
        }
        if (!MayLeaveTheYears(dtype)) continue;
        if (std::optional<DateOutside> outside = FirstDateOutside(iloc[py::make_tuple(rows, j)], dtype, 0))
            throw outside->error;
    }
}

void Converter::RefuseCategories(const py::object& column, py::handle dtype) {
    // The categories are checked, not each cell: a cell holds a category
    // by its code.
    const py::object categories = dtype.attr("categories");
    const py::object kind = categories.attr("dtype");
    if (!MayLeaveTheYears(kind)) return;
    std::vector<DateOutside> outside;
    std::optional<DateOutside> found = FirstDateOutside(categories, kind, 0);
    while (found) {
        outside.push_back(*found);
        found = FirstDateOutside(categories, kind, found->at + 1);
    }
    if (outside.empty()) return;
    // The first cell that holds one of them; a category no cell holds is
    // not sent.
    py::list codesOutside;
    for (const DateOutside& o : outside) codesOutside.append(o.at);
    const py::object codes = column.attr("cat").attr("codes");
    const py::object held = codes.attr("isin")(codesOutside);
    if (!held.attr("any")().cast<bool>()) return;
    const auto code = codes.attr("iloc")[held.attr("argmax")()].cast<Py_ssize_t>();
    for (const DateOutside& o : outside)
        if (o.at == code) throw o.error;
}

std::optional<Converter::DateOutside> Converter::FirstDateOutside(const py::object& values, py::handle dtype,
                                                                  Py_ssize_t from) {
    if (IsZoned(dtype)) {
        // The wall times, from the instants and the zone's offsets, without
        // pandas' conversion of the column: it crashes or overflows for
        // some of the dates that matter here.
        if (const std::optional<py::object> utc = InstantsOf(values)) {
            const py::object tz = dtype.attr("tz");
            const auto offsetAt = [&tz](int64_t fields) { return util::ZoneOffsetMicros(tz, fields); };
            const std::optional<WallTimeOutside> wall = FirstWallTimeOutsideTheYears(utc->ptr(), from, offsetAt);
            if (!wall) return std::nullopt;
            // pandas cannot show such a Timestamp: its wall time, and the zone.
            return DateOutside{wall->at, DatetimeOutOfRange("Timestamp", "Timestamp(" + wall->wall + ", tz=" +
                                                                             py::repr(py::str(tz)).cast<std::string>() +
                                                                             ")")};
        }
    }
    const py::object cells = CellsOf(values, dtype);
    if (const std::optional<Py_ssize_t> at = FirstDatetimeOutsideTheYears(cells.ptr(), from)) {
        // pandas gives such a cell as a Timestamp of its own year, which
        // its conversion refuses; otherwise the fields stand for it.
        if (std::optional<DatetimeOutOfRange> refused = RefusalOf(values.attr("array")[py::int_(*at)].ptr()))
            return DateOutside{*at, *refused};
        return DateOutside{*at, DatetimeOutOfRange("datetime64", py::repr(cells[py::int_(*at)]).cast<std::string>())};
    }
    if (IsObjectArray(cells)) {
        const py::list list = cells.attr("tolist")();
        for (Py_ssize_t i = from; i < static_cast<Py_ssize_t>(list.size()); ++i) {
            PyObject* cell = list[i].ptr();
            // A Timestamp whose fields show it inside the years needs no
            // conversion; RefuseDate passes over other objects.
            if (util::IsPandasTimestamp(cell) && !util::MayBeTimestampOutsideTheYears(cell)) continue;
            if (std::optional<DatetimeOutOfRange> refused = RefusalOf(cell)) return DateOutside{i, *refused};
        }
    }
    return std::nullopt;
}

std::optional<DatetimeOutOfRange> Converter::RefusalOf(PyObject* cell) {
    try {
        RefuseDate(cell);
    } catch (const DatetimeOutOfRange& e) {
        return e;
    }
    return std::nullopt;
}

void Converter::RefuseDate(PyObject* cell) {
    if (!util::IsPandasTimestamp(cell) && std::strcmp(Py_TYPE(cell)->tp_name, "numpy.datetime64") != 0) return;
    // A date converts into a real, or is refused.
    TObject day;
    ConvertOther(cell, &day);
}

}  // namespace pyconv

namespace util {

py::object DataFrameToVRArray(const py::object& given) {
    const py::object frame = pyconv::FramePandasCanGive(given);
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
