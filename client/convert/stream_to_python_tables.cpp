// Stream values into Python objects: packed tables, graphs and compact
// arrays.
#include <cstring>
#include <vector>

#include "client/convert/stream_to_python.h"
#include "client/convert/stream_to_python_decoder.h"
#include "runtime/lobject.h"
#include "runtime/value_stream.h"

namespace stm {

namespace {

// Bytes a compact-array cell of a shared type takes in the cell area.
uint64_t QuickCellBytes(uint8_t type) {
    // The 8 bytes of the default case are either the number itself (double, int64) or an offset
    // and length pair into the string area.
    switch (type) {
    case VT_INT: return 4;
    case VT_NIL: return 0;
    default: return 8;
    }
}

// Seven 4-byte words, which CompactPayload reads at offsets 0 to 24 of the body.
constexpr uint64_t kQuickHeaderBytes = 28;

// The bytes of a name or cell reference (u32 offset, i32 length) inside
// the string area. Together the references may not give out more bytes than
// the area holds, so one stored value cannot be decoded over and over.
const unsigned char* AreaRef(const unsigned char* pair, StreamDecoder::QuickArea& qa, uint64_t& len) {
    const uint64_t off = LoadU32(pair);
    const int32_t n = LoadI32(pair + 4);
    // Must come before the widening below, which would turn a negative length into a huge one.
    CheckResultToException(n >= 0);
    len = static_cast<uint64_t>(n);
    // The offset is tested first so that areaLen - off cannot wrap. In an area of 100 bytes,
    // offset 90 passes with length 10 and fails with 11.
    CheckResultToException(off <= qa.areaLen && len <= qa.areaLen - off && len <= qa.budget);
    qa.budget -= len;
    return qa.area + off;
}

uint8_t TakeCellType(const unsigned char*& cell, const StreamDecoder::QuickArea& qa) {
    CheckResultToException(cell < qa.cellsEnd);
    return *cell++;
}

py::object IndexKey(uint64_t i) { return Steal(PyLong_FromUnsignedLongLong(i)); }

}  // namespace

// ---- Packed table ---------------------------------------------------------------------

py::object StreamDecoder::PackedPayload() {
    const uint64_t rows = TakeCount();
    // An empty table ends at its row count: no column count or headers are read after it.
    if (rows == 0) return Steal(PyList_New(0));
    const uint64_t cols = TakeCount();
    // Comes before the reserve below, so a damaged column count fails instead of asking for a huge
    // allocation.
    CheckResultToException(6 * cols <= Remaining());

    // The name is made into a Python key once and then shared by the dicts of all rows.
    struct Column {
        uint8_t type;
        py::object name;
    };
    std::vector<Column> columns;
    columns.reserve(cols);
    uint64_t rowBytes = 0, emptyColumns = 0;
    for (uint64_t i = 0; i < cols; ++i) {
        CheckResultToException(Remaining() >= 6);
        const uint8_t type = TakeU8();
        const uint64_t n = TakeCount();
        columns.push_back(Column{type, KeyText(Take(n + 1), n)});
        const uint64_t b = VRQ_PackedCellMinBytes(type);
        rowBytes += b;
        if (b == 0) ++emptyColumns;
    }
    // Divides instead of multiplying, so a large row count cannot overflow. With rowBytes = 12 and
    // 120 bytes left, 10 rows pass and 11 fail.
    if (rowBytes) CheckResultToException(rows <= Remaining() / rowBytes);
    // Cells without stream bytes are not bounded by the check above, so they are claimed
    // separately. When no column has bytes the rows themselves count too: 1000 rows of 2 such
    // columns claim 1000 * 2 + 1000 = 3000.
    const uint64_t empty = rows * emptyColumns + (rowBytes == 0 ? rows : 0);
    if (empty) ClaimEmpty(empty);

    py::object result = Steal(PyList_New(static_cast<Py_ssize_t>(rows)));
    for (uint64_t r = 0; r < rows; ++r) {
        // The extra one makes a row without columns count as work too, so signals are still looked
        // at in a long run of them.
        signals_.Count(static_cast<int64_t>(cols) + 1);
        py::object row = NewDict();
        for (const Column& col : columns) {
            py::object cell;
            switch (col.type) {
            case VT_INT: {
                const int32_t v = TakeI32();
                cell = v == VRQ_PACKED_NULL_INT ? NoneObject() : Steal(PyLong_FromLong(v));
                break;
            }
            case VT_DOUBLE: {
                const double v = LoadF64(Take(8));
                cell = v == VRQ_PACKED_NULL_DOUBLE ? NoneObject() : Steal(PyFloat_FromDouble(v));
                break;
            }
            case VT_INT64: {
                const int64_t v = LoadI64(Take(8));
                cell = v == VRQ_PACKED_NULL_INT64 ? NoneObject() : Steal(PyLong_FromLongLong(v));
                break;
            }
            case VT_STRING:
            case VT_LSTR: {
                // A negative length marks a null and has no text bytes after it. A length of 0 is
                // an empty text and still takes its one closing byte.
                const int32_t n = TakeI32();
                cell = n < 0 ? NoneObject() : GBKText(Take(uint64_t(n) + 1), static_cast<uint64_t>(n));
                break;
            }
            case VT_WSTRING: {
                const int32_t n = TakeI32();
                // The length counts 16-bit units and one closing unit follows: n = 3 takes 8
                // bytes.
                cell = n < 0 ? NoneObject() : WideText(Take(2 * (uint64_t(n) + 1)), static_cast<uint64_t>(n), true);
                break;
            }
            default: cell = NoneObject(); break;
            }
            DictSet(row, col.name, cell);
        }
        // The list takes over the reference, hence the release. Slots not yet filled are null,
        // which the list's own cleanup accepts if a later row throws.
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(r), row.release().ptr());
    }
    return result;
}

// ---- Graphs ------------------------------------------------------------------------------

py::object StreamDecoder::GraphPayload() {
    // 4 bytes of style and the 32-byte name field.
    CheckResultToException(Remaining() >= 36);
    const int32_t style = TakeI32();
    const unsigned char* field = Take(32);
    PyObject* text = nullptr;
    const int read = text_.FromGraphName(reinterpret_cast<const char*>(field), 32, &text);
    // A negative result has a Python error pending, which must be raised as it is; zero means the
    // name is not readable text and counts as a damaged stream.
    if (read < 0) throw py::error_already_set();
    CheckResultToException(read > 0);
    py::object name = Steal(text);
    // The properties precede the data in the stream, so these two reads cannot change places.
    py::object prop = TablePayload(false);
    py::object data = PackedPayload();
    py::object d = Steal(PyDict_New());
    DictSet(d, py::str("style"), Steal(PyLong_FromLong(style)));
    DictSet(d, py::str("name"), name);
    DictSet(d, py::str("prop"), prop);
    DictSet(d, py::str("data"), data);
    return d;
}

py::object StreamDecoder::GraphGroupPayload() {
    // Both parts are plain tables here, whereas a single graph keeps its data as a packed table.
    py::object prop = TablePayload(false);
    py::object data = TablePayload(false);
    py::object d = Steal(PyDict_New());
    DictSet(d, py::str("prop"), prop);
    DictSet(d, py::str("data"), data);
    return d;
}

// ---- Compact array -----------------------------------------------------------------------

py::object StreamDecoder::QuickCell(uint8_t tag, const unsigned char*& cell, QuickArea& qa) {
    auto take = [&](uint64_t n) {
        // Compares with the bytes left before moving, so cell cannot pass cellsEnd into the string
        // area.
        CheckResultToException(n <= static_cast<uint64_t>(qa.cellsEnd - cell));
        const unsigned char* p = cell;
        cell += n;
        return p;
    };
    switch (tag) {
    case VT_INT: return Steal(PyLong_FromLong(LoadI32(take(4))));
    case VT_DOUBLE: return Steal(PyFloat_FromDouble(LoadF64(take(8))));
    case VT_INT64: return Steal(PyLong_FromLongLong(LoadI64(take(8))));
    case VT_NIL: return NoneObject();
    default: break;
    }
    uint64_t len = 0;
    // The tags that get here keep an 8-byte reference in the cell area, and their bytes lie in the
    // string area.
    const unsigned char* p = AreaRef(take(8), qa, len);
    switch (tag) {
    case VT_STRING: return GBKText(p, len);
    case VT_BINARY:
        return Steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(p), static_cast<Py_ssize_t>(len)));
    // The reference gives bytes while WideText wants units; an odd last byte is dropped.
    case VT_WSTRING: return WideText(p, len / 2, false);
    default: {
        // A complete value stored in the area, read from exactly its bytes.
        const unsigned char* savedCur = cur_;
        const unsigned char* savedEnd = end_;
        // Narrowing the decoder's own bounds keeps the nested read inside this one value. The
        // outer position is put back afterwards because CompactPayload still has cells to go
        // through.
        cur_ = p;
        end_ = p + len;
        py::object v = Value();
        cur_ = savedCur;
        end_ = savedEnd;
        return v;
    }
    }
}

py::object StreamDecoder::CompactPayload() {
    CheckResultToException(Remaining() >= kQuickHeaderBytes);
    // The body is laid out as header words, row name references, column name references, column
    // types, cells and string area. It is read through pointers from this start, and cur_ moves
    // past it only at the end.
    const unsigned char* body = cur_;
    const int32_t count = LoadI32(body);
    const int32_t cols = LoadI32(body + 4);
    const int32_t names = LoadI32(body + 8);
    const int32_t word3 = LoadI32(body + 12);
    const int32_t word4 = LoadI32(body + 16);
    const uint64_t total = LoadU32(body + 20);
    const uint64_t areaAt = LoadU32(body + 24);
    // These words are signed in the stream, so they are checked before being widened to unsigned
    // counts.
    CheckResultToException(count >= 1 && cols >= 0 && names >= 0 && word3 >= 0 && word4 >= 0);
    CheckResultToException(total <= Remaining());
    const uint64_t n = static_cast<uint64_t>(count);
    const uint64_t c = static_cast<uint64_t>(cols);
    const uint64_t k = static_cast<uint64_t>(names);
    // Names, when present, name every row (and every column).
    CheckResultToException(k == 0 || k == n);

    // A column count of zero means one dimension, and it changes what word3 and word4 hold: the
    // counts of column names and type bytes with columns, the shared cell type and its flag
    // without.
    const bool twoDimensional = c != 0;
    uint64_t columnNames = 0, typeBytes = 0;
    bool sharedType = false;
    uint8_t commonType = 0;
    if (twoDimensional) {
        columnNames = static_cast<uint64_t>(word3);
        CheckResultToException(columnNames == 0 || columnNames == c);
        CheckResultToException(word4 == 0 || static_cast<uint64_t>(word4) == c);
        typeBytes = static_cast<uint64_t>(word4);
    } else {
        CheckResultToException(word4 == 0 || word4 == 1);
        sharedType = word4 == 1;
        commonType = static_cast<uint8_t>(word3 & 0xFF);
    }
    // Three named rows and two named columns with types give 28 + 8 * 5 + 2 = 70.
    const uint64_t header = kQuickHeaderBytes + 8 * (k + columnNames) + typeBytes;
    // Offsets count from the body's start. Cells fill header to areaAt and the string area fills
    // areaAt to total, so this order keeps the subtractions below from wrapping.
    CheckResultToException(header <= total && areaAt >= header && areaAt <= total);

    QuickArea qa{body + areaAt, body + areaAt, total - areaAt, total - areaAt};
    const unsigned char* pairs = body + kQuickHeaderBytes;
    std::vector<py::object> rowKeys, columnKeys;
    // The header check has shown that the body holds k references, so this cannot reserve more
    // than the stream backs.
    rowKeys.reserve(k);
    uint64_t nameBytes = 0;
    for (uint64_t i = 0; i < k; ++i, pairs += 8) {
        uint64_t len = 0;
        const unsigned char* p = AreaRef(pairs, qa, len);
        rowKeys.push_back(KeyText(p, len));
        nameBytes += len;
    }
    // Column names, when present, lie in the header; a column count alone is
    // backed only once the cells are checked below.
    columnKeys.reserve(columnNames);
    for (uint64_t i = 0; i < columnNames; ++i, pairs += 8) {
        uint64_t len = 0;
        const unsigned char* p = AreaRef(pairs, qa, len);
        columnKeys.push_back(KeyText(p, len));
        nameBytes += len;
    }
    // Both name loops have moved pairs along, so it now stands at the type bytes, if there are
    // such.
    const unsigned char* columnTypes = pairs;
    const unsigned char* cell = body + header;
    const uint64_t cellBytes = areaAt - header;

    py::object result;
    // Two rows named "a" and "bc" with nothing else take 28 + 16 + 3 = 47 bytes; a total of 47
    // then gives two empty lists.
    if (!twoDimensional) {
        // A body of names alone stands for elements that are empty tables.
        const bool emptyTables = !sharedType && total == kQuickHeaderBytes + 8 * k + nameBytes;
        if (sharedType) {
            const uint64_t each = QuickCellBytes(commonType);
            if (each == 0)
                ClaimEmpty(n);
            else
                CheckResultToException(n <= cellBytes / each);
        } else if (emptyTables) {
            ClaimEmpty(n);
        } else {
            // Elements of mixed types have a tag byte each, so there cannot be more of them than
            // cell bytes.
            CheckResultToException(n <= cellBytes);
        }
        result = NewDict();
        for (uint64_t i = 0; i < n; ++i) {
            signals_.Count();
            py::object key = k ? rowKeys[i] : IndexKey(i);
            py::object v;
            if (emptyTables)
                v = Steal(PyList_New(0));
            else
                v = QuickCell(sharedType ? commonType : TakeCellType(cell, qa), cell, qa);
            DictSet(result, key, v);
        }
    } else {
        if (typeBytes) {
            uint64_t rowBytes = 0, emptyColumns = 0;
            for (uint64_t i = 0; i < c; ++i) {
                const uint64_t b = QuickCellBytes(columnTypes[i]);
                rowBytes += b;
                if (b == 0) ++emptyColumns;
            }
            // The same bound as for packed rows: bytes limit the row count where a row has bytes,
            // and ClaimEmpty takes the cells that have none.
            if (rowBytes) CheckResultToException(n <= cellBytes / rowBytes);
            const uint64_t empty = n * emptyColumns + (rowBytes == 0 ? n : 0);
            if (empty) ClaimEmpty(empty);
        } else {
            // Each cell carries at least its tag byte.
            CheckResultToException(n * c <= cellBytes);
        }
        // Waits until the checks above have tied c to bytes in the stream; making index keys
        // earlier would let a bare count allocate at will.
        if (!columnNames) {
            columnKeys.reserve(c);
            for (uint64_t i = 0; i < c; ++i) columnKeys.push_back(IndexKey(i));
        }
        result = NewDict();
        for (uint64_t r = 0; r < n; ++r) {
            signals_.Count(static_cast<int64_t>(c) + 1);
            py::object row = NewDict();
            // The row goes into the result while still empty; both refer to the same dict, so the
            // cells set below show up there.
            DictSet(result, k ? rowKeys[r] : IndexKey(r), row);
            for (uint64_t i = 0; i < c; ++i) {
                const uint8_t type = typeBytes ? columnTypes[i] : TakeCellType(cell, qa);
                DictSet(row, columnKeys[i], QuickCell(type, cell, qa));
            }
        }
    }
    // Moves by the stated total, not by what was read, so string area bytes that no cell refers to
    // are skipped too.
    cur_ = body + total;
    return result;
}

// ---- Entry point of one cell ------------------------------------------------------------

void StreamReadQuickObj(uint8_t tag, py::object* out, const unsigned char*& cell, TStream& in, int areaOffset,
                        const unsigned char* end) {
    // The body begins at the stream's position and stops at end; cells lie before areaOffset and
    // the string area after it.
    CheckResultToException(in.data != nullptr && in.position <= in.size && areaOffset >= 0);
    const unsigned char* body = in.data + in.position;
    CheckResultToException(end >= body && end <= in.data + in.size);
    const uint64_t total = static_cast<uint64_t>(end - body);
    const uint64_t areaAt = static_cast<uint64_t>(areaOffset);
    // A cell pointer right at the area's start is allowed, since a nil cell takes no bytes.
    CheckResultToException(areaAt <= total && cell >= body && cell <= body + areaAt);
    StreamDecoder::QuickArea qa{body + areaAt, body + areaAt, total - areaAt, total - areaAt};
    StreamDecoder d(in);
    *out = d.QuickCell(tag, cell, qa);
}

}  // namespace stm
