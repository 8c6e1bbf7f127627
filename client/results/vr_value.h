// One runtime value seen from Python: a borrowed value with conversions to
// Python objects, stream bytes and the column form a DataFrame takes.
// Everything here creates Python objects: call it with an attached thread
// state, on the thread that may read the value's state.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "runtime/lobject.h"

struct VRValue {
    TObject* value;  // borrowed: never freed here
    VRQ_State* L;    // the state the value belongs to

    // util::ObjToPy of the value (has_slot_items passed through), then, with
    // parse_date, every day number turned into a datetime.
    pybind11::object asObject(bool parse_date, int* has_slot_items) const;
    // util::ObjToPy, then the day numbers of each named column (UTF-8), in
    // order.
    pybind11::object asObject(const std::vector<std::string>& columns) const;
    // The value written by the runtime's stream writer; empty bytes when the
    // writer refuses it (beyond the stream size limit).
    pybind11::bytes asStream() const;
    // A table of row tables as a dict of columns: the first row's string
    // keys (UTF-8) to the lists of the rows' cells, the cells of the columns
    // named in date_columns (GBK) as datetimes. A row without a column's
    // cell raises RuntimeError "value type error!", a date cell that is no
    // real "value type is not float!". Not a table: util::ObjToPy of the
    // value; a table without rows of tables: an empty dict. The second list
    // is not used.
    pybind11::object asDataFrame(const std::vector<std::string>& date_columns,
                                 const std::vector<std::string>& unused) const;
};
