// EncodeStream: a Python value in the binary value stream format, written
// item by item where the layout of a container is known beforehand, so that
// a long list or a large dict never exists as a whole in VRQ values.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "client/convert/dict_walk.h"
#include "client/convert/python_to_value.h"
#include "client/convert/python_to_value_converter.h"
#include "client/convert/stream_output.h"
#include "net/thread_state.h"
#include "runtime/ltable.h"
#include "runtime/runtime_log.h"
#include "runtime/value_stream.h"

namespace py = pybind11;

namespace pyconv {

namespace {

// A table's tag and a pair count to be filled in; returns the count's offset.
u64 BeginTable(TStream& out) {
    out.Write(static_cast<char>(VT_TABLE));
    const u64 at = out.position;
    out.Append(4);
    return at;
}

void EndTable(TStream& out, u64 at, uint64_t pairs) {
    const auto n = static_cast<uint32_t>(pairs);
    std::memcpy(out.data + at, &n, 4);
}

// One number cell as the runtime's writer puts it: its tag, then an int32
// or a 64-bit payload. Refused, as there, beyond the stream size limit.
void PutNumber(TStream& out, uint8_t tag, const void* payload, unsigned long n) {
    if (VRQ_CheckMaxStreamSize(static_cast<i64>(out.size))) throw VRQ_EXC_STREAM_TOO_LARGE;
    unsigned char cell[9];
    cell[0] = tag;
    std::memcpy(cell + 1, payload, n);
    out.lastObjType = tag;
    out.Write(cell, n + 1);
}

void PutInteger(TStream& out, long long v) {
    if (v >= INT32_MIN && v <= INT32_MAX) {
        const auto i = static_cast<int32_t>(v);
        PutNumber(out, VT_INT, &i, 4);
    } else {
        const auto i = static_cast<int64_t>(v);
        PutNumber(out, VT_INT64, &i, 8);
    }
}

// The key of item i of a sequence, as a table writes it.
void PutIndexKey(TStream& out, Py_ssize_t i) { PutInteger(out, i); }

// An exact float, or an exact int of at most 64 bits, straight into the
// stream with the bytes its cell would give: the bulk of long lists and of
// records, without a cell in between. False for anything else.
bool PutPlainNumber(TStream& out, PyObject* obj) {
    if (PyFloat_CheckExact(obj)) {
        const double v = PyFloat_AS_DOUBLE(obj);
        PutNumber(out, VT_DOUBLE, &v, 8);
        return true;
    }
    if (!PyLong_CheckExact(obj)) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow != 0) return false;  // the converter raises its error
    PutInteger(out, v);
    return true;
}

bool ExactStrKeys(PyObject* dict) {
    bool all = true;
    Py_BEGIN_CRITICAL_SECTION(dict);
    Py_ssize_t pos = 0;
    PyObject* k = nullptr;
    PyObject* v = nullptr;
    while (PyDict_Next(dict, &pos, &k, &v)) {
        if (!PyUnicode_CheckExact(k)) {
            all = false;
            break;
        }
    }
    Py_END_CRITICAL_SECTION();
    return all;
}

}  // namespace

void Converter::WriteCell(TObject* cell, EncodeOutput& out) { VRQ_WriteObjToStrm(L_, cell, out.stream, 0, -1, 0); }

bool Converter::Encode(PyObject* obj, EncodeOutput& out) {
    if (obj == nullptr) return false;
    Level level(*this);
    if (PutPlainNumber(out.stream, obj)) return true;
    if (PyList_Check(obj) || PyTuple_Check(obj)) return EncodeSequence(obj, out);
    if (PyDict_CheckExact(obj) && ExactStrKeys(obj)) return EncodeDict(obj, out);
    if (IsNumpyArrayType(Py_TYPE(obj))) {
        Py_buffer view;
        if (const char format = BulkView(obj, view)) {
            out.HoldBuffer(view);
            EncodeArray(static_cast<const char*>(view.buf), view.shape, view.strides, view.ndim, format, out);
            return true;
        }
    }
    return WriteBuilt(obj, out);
}

bool Converter::WriteBuilt(PyObject* obj, EncodeOutput& out) {
    // Encode has counted this value's level.
    const bool ok = ConvertValue(obj, &item_);
    if (ok) WriteCell(&item_, out);
    VRQ_FreeObjectContent(L_, &item_);
    return ok;
}

bool Converter::EncodeSequence(PyObject* seq, EncodeOutput& out) {
    StackGuard stack;
    const u64 at = BeginTable(out.stream);
    const bool tuple = PyTuple_Check(seq);
    Py_ssize_t i = 0;
    for (;; ++i) {
        ItemRef item(tuple ? Py_XNewRef(i < PyTuple_GET_SIZE(seq) ? PyTuple_GET_ITEM(seq, i) : nullptr)
                           : PyList_GetItemRef(seq, i));
        if (item.get() == nullptr) {
            // The end, also of a list that a nested conversion shortened.
            PyErr_Clear();
            break;
        }
        PutIndexKey(out.stream, i);
        if (!Encode(item.get(), out)) return false;
    }
    EndTable(out.stream, at, static_cast<uint64_t>(i));
    return true;
}

bool Converter::EncodeDict(PyObject* dict, EncodeOutput& out) {
    StackGuard stack;
    const u64 start = out.stream.size;
    const u64 at = BeginTable(out.stream);
    // This dict's keys, on top of those of the dicts it lies in.
    const std::size_t base = keyStack_.size();
    const bool written = ForEachDictItem(dict, [&](PyObject* k, PyObject* v) {
        TLstr* text = Intern(k);
        keyStack_.push_back(text);
        TObject keyCell;
        keyCell.tag = VT_LSTR;
        keyCell.own = OWN_BORROWED;
        keyCell.value.ls = text;
        WriteCell(&keyCell, out);
        return Encode(v, out);
    });
    if (!written) return false;
    // Two keys whose texts have one GBK form (characters GBK lacks) are one
    // key of a table, which keeps the first place and the last value: such a
    // dict is written again from its table.
    const auto first = keyStack_.begin() + static_cast<std::ptrdiff_t>(base);
    std::sort(first, keyStack_.end());
    const bool twice = std::adjacent_find(first, keyStack_.end()) != keyStack_.end();
    const std::size_t pairs = keyStack_.size() - base;
    keyStack_.resize(base);
    if (twice) {
        out.Rewind(start);
        return WriteBuilt(dict, out);
    }
    EndTable(out.stream, at, pairs);
    return true;
}

void Converter::EncodeArray(const char* p, const Py_ssize_t* shape, const Py_ssize_t* strides, int dims, char format,
                            EncodeOutput& out) {
    const Py_ssize_t n = shape[0];
    const u64 at = BeginTable(out.stream);
    if (dims > 1) {
        for (Py_ssize_t i = 0; i < n; ++i) {
            PutIndexKey(out.stream, i);
            Level level(*this);
            EncodeArray(p + i * strides[0], shape + 1, strides + 1, dims - 1, format, out);
        }
    } else if (n > 0) {
        // The elements sit one level below the array.
        { Level elements(*this); }
        out.AddElements(ElementRun{p, n, strides[0], format});
    }
    EndTable(out.stream, at, static_cast<uint64_t>(n));
}

}  // namespace pyconv

namespace util {

py::bytes EncodeStream(const py::object& obj) {
    VRQ_State* L = VRQ_GetGlobalL();
    pyconv::EncodeOutput out;
    PyObject* bytes = nullptr;
    try {
        bool ok = false;
        {
            pyconv::Converter converter(L);
            ok = converter.Encode(obj.ptr(), out);
        }
        if (!ok) throw std::runtime_error(kEncodeFailed);
        bytes = out.Finish();
    } catch (int code) {
        if (code == VRQ_EXC_ALLOC) throw std::bad_alloc();
        // The writer refused the value: beyond the stream size limit, or a
        // buffer that could not grow.
        const std::string line =
            "Error:EncodeStream code " + std::to_string(code) + " size " + std::to_string(out.Size());
        WriteToLog(line.c_str());
        throw std::runtime_error(kEncodeFailed);
    }
    if (bytes == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(bytes);
}

}  // namespace util
