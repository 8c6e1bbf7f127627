// The module functions DecodeStream and DecodeStreamV2.
#include <stdexcept>

#include "client/convert/py_dates.h"
#include "client/convert/stream_to_python.h"
#include "client/convert/stream_to_python_plain.h"
#include "net/thread_state.h"
#include "client/convert/value_to_python.h"
#include "runtime/guards.h"
#include "runtime/value_stream.h"

namespace util {

namespace py = pybind11;

namespace {

// The buffer of a bytes object.
std::string_view BytesOf(const py::bytes& data) {
    char* p = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &p, &n) != 0) {
        PyErr_Clear();
        throw std::runtime_error("Unable to extract bytes contents!");
    }
    return {p, static_cast<std::size_t>(n)};
}

// parse_date of DecodeStream: exactly True converts every date number, a
// list or tuple the columns named by its str items; anything else nothing.
void ParseDates(py::object& result, const py::object& parse_date) {
    PyObject* p = parse_date.ptr();
    if (PyBool_Check(p)) {
        if (p == Py_True) object_parse_date(result);
        return;
    }
    if (!PyList_Check(p) && !PyTuple_Check(p)) return;
    // A snapshot: the list may change under a caller's other threads.
    const py::tuple names = py::tuple(parse_date);
    for (py::handle item : names) {
        if (PyUnicode_Check(item.ptr())) object_parse_date(result, py::reinterpret_borrow<py::str>(item));
    }
}

// The runtime's value of the bytes, converted.
py::object ThroughValues(std::string_view bytes) {
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* cell = VRQ_NewObject();
    if (!cell) throw std::bad_alloc();
    GuardTObject guard(L, cell, true);
    if (!VRQ_MemToObjS(L, cell, bytes.data(), bytes.size())) throw std::runtime_error("Unable decode stream!");
    return ObjToPy(L, cell, nullptr);
}

}  // namespace

py::object DecodeStream(py::bytes data, py::object parse_date) {
    const std::string_view bytes = BytesOf(data);
    py::object result;
    if (!DecodePlainStream(bytes.data(), bytes.size(), &result)) result = ThroughValues(bytes);
    ParseDates(result, parse_date);
    return result;
}

py::object DecodeStreamThroughValues(py::bytes data, py::object parse_date) {
    py::object result = ThroughValues(BytesOf(data));
    ParseDates(result, parse_date);
    return result;
}

py::object DecodeStreamV2(py::bytes data) {
    const std::string_view bytes = BytesOf(data);
    return stm::DecodeStreamBytes(bytes.data(), bytes.size());
}

}  // namespace util
