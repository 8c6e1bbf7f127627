// Python values as VRQ values: the arguments of calls, the answers of Python
// procedures to the server, and EncodeStream. A Python object becomes one
// value cell of the calling thread's state, recursively, by a fixed order of
// type tests (see to_object_impl). Everything here needs an attached thread
// state.
#pragma once

#include <pybind11/pybind11.h>

#include "client/convert/refused_values.h"
#include "runtime/lobject.h"

// Converts obj into cell, a cell of state L that the caller owns:
//  None -> nil; bool -> int32 1 or 0; int -> int32 when it fits, else int64
//  (beyond 64 bits, here and as a dict key: pyconv::IntTooLarge); float ->
//  double; bytes -> a string of those bytes; str -> GBK string; list,
//  tuple -> table keyed 0..n-1; dict -> table (int keys as integers up to
//  64 bits, every other key as the GBK text of its str()); datetime, date,
//  time -> day number (DatetimeToDouble with tz 8; a pandas Timestamp
//  outside the years 1..9999: pyconv::DatetimeOutOfRange); numpy int64, int32,
//  float64, float32 and datetime64 scalars (a datetime64 of nanoseconds ->
//  the day number of its own fields, of any other unit -> that of the naive
//  datetime it shows; outside the years 1..9999: pyconv::DatetimeOutOfRange);
//  NaT, numpy's or pandas' -> nil;
//  numpy arrays -> tables keyed 0..n-1 (nested for more dimensions); a
//  pandas DataFrame -> the table of util::DataFrameToVRArray's result (one
//  with a column name, or an index label where the labels become keys,
//  twice: pyconv::RepeatedLabel; with a date cell outside the years
//  1..9999: pyconv::DatetimeOutOfRange; both before any cell converts).
//  Anything else raises RuntimeError
//  "to_object not implemented for this type of object: <type name>".
// Values nested deeper than the stream's depth limit raise RecursionError:
// deeper than the limit less levels_above for a cell that the stream written
// holds levels_above levels below its top (an argument inside a request).
// False only for a null handle (what was converted so far stays in cell for
// the caller to release).
bool to_object_impl(VRQ_State* L, const pybind11::handle& obj, TObject* cell, int levels_above = 0);

// A DataFrame comparison: one row per differing cell, indexed by (row label,
// column label), the two values in the columns "Left" and "Right". Imports
// pandas itself; its errors propagate.
pybind11::object DataFrameDiff(const pybind11::object& left, const pybind11::object& right);

// What a value the runtime's writer refuses raises as (RuntimeError).
inline constexpr const char* kEncodeFailed = "Unable encode to stream!";

namespace util {

// A Python value in the binary value stream format: the bytes the runtime's
// writer gives for the value to_object_impl builds. Lists, tuples, dicts
// with str keys and numpy arrays are written item by item, so that only one
// item at a time exists as a VRQ value; the long runs of array elements go
// straight into the result. Types to_object_impl refuses raise as there;
// RuntimeError "Unable encode to stream!" when the writer refuses the value
// (beyond the stream size limit; the reason goes to the runtime's log).
pybind11::bytes EncodeStream(const pybind11::object& obj);

// A DataFrame as plain containers: with a RangeIndex the list of its rows as
// dicts (iterrows, to_dict), otherwise its to_dict(), a dict of columns.
pybind11::object DataFrameToVRArray(const pybind11::object& frame);

}  // namespace util
