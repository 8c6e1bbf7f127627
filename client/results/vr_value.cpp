/*
 * Converts one runtime value to Python by three routes: whole objects through util::ObjToPy with
 * dates turned afterwards, stream bytes, or a dict of column lists built cell by cell. The column
 * route reads the table's hash nodes itself and converts dates as it goes, so it can raise on a
 * bad row where the object route has no such check.
 */
#include "client/results/vr_value.h"

#include <algorithm>
#include <stdexcept>

#include "client/convert/py_dates.h"
#include "client/convert/py_text.h"
#include "client/convert/value_to_python.h"
#include "runtime/guards.h"
#include "runtime/ltable.h"
#include "runtime/value_stream.h"

namespace py = pybind11;

py::object VRValue::asObject(bool parse_date, int* has_slot_items) const {
    py::object obj = util::ObjToPy(L, value, has_slot_items);
    if (parse_date) object_parse_date(obj);
    return obj;
}

py::object VRValue::asObject(const std::vector<std::string>& columns) const {
    py::object obj = util::ObjToPy(L, value, nullptr);
    for (const std::string& name : columns) object_parse_date(obj, py::str(name));
    return obj;
}

py::bytes VRValue::asStream() const {
    TStream* handle = VRQ_ObjToStrm(L, value, 0, -1);
    if (!handle) return py::bytes();
    // py::bytes copies the buffer before the guard leaves scope, so the result doesn't depend on
    // the handle.
    GuardVRQStream release(handle);
    return py::bytes(reinterpret_cast<const char*>(handle->data), handle->size);
}

py::object VRValue::asDataFrame(const std::vector<std::string>& date_columns,
                                const std::vector<std::string>&) const {
    if (!value || value->tag != VT_TABLE) return util::ObjToPy(L, value, nullptr);
    const Hash* rows = value->value.h;
    py::dict columns;
    for (const std::string& name : util::get_keys(value->value.h)) {
        // Names stay in their raw bytes for this comparison and for the cell lookup; only the dict
        // key is converted to UTF-8.
        const bool isDate = std::find(date_columns.begin(), date_columns.end(), name) != date_columns.end();
        py::list column;
        for (uint32_t s = 0; rows && s < rows->size; ++s) {
            const Node& row = rows->nodes[s];
            // A nil key marks a slot without a row. Each column walks the slots in the same order,
            // so equal list positions belong to the same row.
            if (row.key.tag == VT_NIL) continue;
            const Node* cell = row.val.tag == VT_TABLE
                                   ? VRQ_HashNodeGetSZStringEx(row.val.value.h, name.data(), static_cast<int>(name.size()))
                                   : nullptr;
            if (!cell) throw std::runtime_error("value type error!");
            if (isDate) {
                if (cell->val.tag != VT_DOUBLE) throw std::runtime_error("value type is not float!");
                column.append(util::DoubleToDatetime(cell->val.value.d));
            } else {
                column.append(util::ObjToPy(L, const_cast<TObject*>(&cell->val), nullptr));
            }
        }
        columns[py::str(util::to_utf8(name))] = column;
    }
    return columns;
}
