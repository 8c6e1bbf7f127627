// Reading the arguments of the plug-in classes' methods: the cell pointers
// of the argument array, whole numbers within int32, cell coordinates
// within the format's limits, and texts as bytes (UTF-16 texts as UTF-8).
// Nothing here allocates before a value has passed its checks.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "documents/spreadsheet/workbook_model.h"
#include "runtime/lany.h"
#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "runtime/vrqv2g.h"

namespace vrq_plugin {

inline TObject* Arg(TObject** args, int i) {
    return reinterpret_cast<TObject*>(VRQ_ReadINTPtrFromPtr(args, i));
}

// The data of the native object in self, or null.
inline void* DataOf(TObject* self) {
    if (!self) return nullptr;
    TAny* a = VRQ_GetAny(self);
    return a ? VRQ_GetDataFromAny(a) : nullptr;
}

// A whole number within int32: an int32, an int64 or a finite double
// (truncated) in range.
inline bool IntOf(const TObject* v, std::int32_t& out) {
    if (!v) return false;
    switch (v->tag) {
        case VT_INT:
            out = v->value.i;
            return true;
        case VT_INT64: {
            const std::int64_t x = v->value.i64;
            if (x < INT32_MIN || x > INT32_MAX) return false;
            out = static_cast<std::int32_t>(x);
            return true;
        }
        case VT_DOUBLE: {
            const double d = v->value.d;
            if (!std::isfinite(d) || d < -2147483648.0 || d >= 2147483648.0) return false;
            out = static_cast<std::int32_t>(d);
            return true;
        }
        default:
            return false;
    }
}

inline bool IsInt32(const TObject* v) { return v && v->tag == VT_INT; }

inline bool DoubleOf(const TObject* v, double& out) {
    if (!v || !VRQ_NumberCheck(v)) return false;
    out = VRQ_AsDouble(v);
    return true;
}

inline bool IsText(const TObject* v) { return v && VRQ_StringCheckAll(v); }

// A text's bytes (UTF-16 as UTF-8); false for another kind or a text longer
// than max bytes (measured before anything is copied).
inline bool TextOf(const TObject* v, std::string& out, std::size_t max) {
    if (!IsText(v)) return false;
    if (v->tag == VT_WSTRING) {
        const std::int64_t units = VRQ_WStringLen(v);
        if (units < 0 || static_cast<std::uint64_t>(units) > max) return false;
        out = units ? vrqv2g::Char16ToStringEx(v->value.ws, static_cast<int>(units), "UTF-8") : std::string();
        return out.size() <= max;
    }
    const std::int64_t n = VRQ_StringLen(v);
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return false;
    const char* s = VRQ_AsString(v);
    out.assign(s ? s : "", s ? static_cast<std::size_t>(n) : 0);
    return true;
}

// A text a cell holds (a value, a formula, a comment) as TextOf gives it;
// false for another kind or a text of more than kMaxCellText characters as
// the file would hold it (UTF-16 units). A UTF-16 text is measured before it
// is converted, a byte text by its length (at most three bytes a unit)
// before it is copied and counted.
inline bool CellTextOf(const TObject* v, std::string& out) {
    constexpr std::size_t kMaxBytes = 3 * vrq_documents::kMaxCellText;
    if (v && v->tag == VT_WSTRING) {
        // Each unit takes at most three bytes of UTF-8.
        return VRQ_WStringLen(v) <= static_cast<std::int64_t>(vrq_documents::kMaxCellText) && TextOf(v, out, kMaxBytes);
    }
    return TextOf(v, out, kMaxBytes) && vrq_documents::FitsCell(out);
}

// A row, a column, or a cell given as (column, row).
inline bool RowOf(const TObject* v, std::int32_t& row) {
    return IntOf(v, row) && row >= 1 && row <= vrq_documents::kMaxSheetRows;
}
inline bool ColumnOf(const TObject* v, std::int32_t& col) {
    return IntOf(v, col) && col >= 1 && col <= vrq_documents::kMaxSheetColumns;
}
inline bool CellOf(TObject** args, int first, std::int32_t& col, std::int32_t& row) {
    return ColumnOf(Arg(args, first), col) && RowOf(Arg(args, first + 1), row);
}

}  // namespace vrq_plugin
