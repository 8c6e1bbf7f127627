// A reply's data straight into a pandas DataFrame, column by column, for the
// shapes big replies take: a table of records (a list of row tables with
// text keys), a packed table, and a table of columns (text keys to lists)
// when the frame is indexed by its "date" column. The bytes are walked twice
// without making Python objects per cell, once to learn the columns and
// their kinds and once to fill numpy arrays (int64, float64, datetime64 for
// date columns, object arrays for texts); pandas then builds the frame from
// whole columns.
//
// The frame is the one the general conversion gives (decode to Python
// objects, parse dates, hand the rows to pandas): each column kind the fast
// path takes has the dtype pandas infers for those objects, and every shape,
// cell kind or value it is not sure of (nested values, UTF-16 texts, mixed
// texts and numbers, dates out of the datetime64 range, malformed bytes, any
// Python error) makes it answer "no frame", so the caller runs the general
// conversion, which gives its own frame or error.
//
// The walks look at the signals as they go (signal_poll.h). An interruption
// (a signal handler's exception, or KeyboardInterrupt raised in pandas or
// numpy) is never taken for "no frame": it is raised, and the arrays made so
// far are released.
//
// Needs an attached thread state; reads the bytes in place and keeps no
// state.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace stm {

// The frame of a non-empty data blob, or a null object when the fast path
// does not take it (no Python error is left set then). An interruption
// raises pybind11::error_already_set. dateNames are the
// UTF-8 names of the columns whose day numbers become datetimes; indexByDate
// asks for the frame of a table of columns indexed by its "date" column
// (tables of records and packed tables never take the index).
pybind11::object FrameFromStream(std::string_view blob, const std::vector<std::string>& dateNames,
                                 bool indexByDate, const pybind11::module_& pandas);

}  // namespace stm
