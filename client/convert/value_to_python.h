// VRQ values in memory as Python objects, and the module functions that
// decode stream bytes: DecodeStream (through the runtime's values, or by its
// direct reader for the streams that reader takes on) and DecodeStreamV2
// (straight from the bytes).
//
// Every function here creates Python objects: call it with an attached
// thread state. Values are read, never changed, without the runtime's table
// locks: they must belong to the calling thread. The conversions look at the
// signals as they go (signal_poll.h): a handler's exception ends them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "runtime/lobject.h"

struct Hash;

namespace util {

// ObjToPy converts values nested no deeper than this; a deeper (or cyclic)
// value raises RuntimeError "value nested too deeply" instead of exhausting
// the stack.
inline constexpr int kMaxValueDepth = 1000;

// The Python form of one value: numbers, str (GBK and UTF-16 text), bytes,
// list or dict (tables, matrices), dict (graphs); None for everything else.
// has_slot_items, when given, is set to 1 once a table that becomes a dict
// gets an entry under a non-string key (the top-level value only).
pybind11::object ObjToPy(VRQ_State* L, TObject* value, int* has_slot_items);
// A table as graph properties: a list of its values when its first value is
// not a table with string keys, else a dict of every used slot.
pybind11::object HashToPy(VRQ_State* L, Hash* table);
// A table of row tables as a dict of columns (the first row's string keys).
pybind11::object PackedTableToPy(VRQ_State* L, Hash* table);
// The string keys (GBK) of the first used row of a table of rows, in their
// insertion order; empty when that value is not a table.
std::vector<std::string> get_keys(Hash* table);
// True when ObjToPy makes a list of the value; length (may be null) gets the
// list's length.
bool IsSeqenceArray(TObject* value, int* length);

// DecodeStream(arg0: bytes, parse_date=False): decodes the bytes with the
// runtime (RuntimeError "Unable decode stream!" when they are malformed) and
// converts the value; parse_date True turns every date number into a
// datetime, a list or tuple of str only the columns of those names.
// Streams that the direct reader takes on (stream_to_python_plain.h) skip
// the runtime's values and give the same result.
pybind11::object DecodeStream(pybind11::bytes data, pybind11::object parse_date);
// DecodeStream always through the runtime's values (for tests that hold the
// direct reader against it).
pybind11::object DecodeStreamThroughValues(pybind11::bytes data, pybind11::object parse_date);
// DecodeStreamV2(arg0: bytes): the first value of the bytes, decoded
// straight into Python objects (RuntimeError "stream decode error" when
// malformed).
pybind11::object DecodeStreamV2(pybind11::bytes data);

}  // namespace util
