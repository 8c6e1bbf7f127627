/*
 * Turns a result into a dict of five entries and builds a result back from such a dict. Message,
 * key and reply bytes travel as hexadecimal str, so any byte survives the trip.
 */
#include "client/result_state.h"

#include <stdexcept>
#include <string>

#include "client/hex_text.h"

namespace py = pybind11;

namespace util {

namespace {

// The item under key: KeyError when it is missing.
py::object Entry(const py::dict& state, const char* key) { return state[py::str(key)]; }

// The bytes of a str entry holding hexadecimal text.
std::string HexEntry(const py::dict& state, const char* key) {
    const py::object text = Entry(state, key);
    // pybind11's cast to std::string also accepts bytes, so this check is what limits the entry to
    // str.
    if (!PyUnicode_Check(text.ptr()))
        throw py::cast_error("Unable to cast Python instance of type " + py::repr(py::type::of(text)).cast<std::string>() +
                             " to C++ type 'str'");
    return FromHex(text.cast<std::string>());
}

}  // namespace

py::dict ResultState(const VRResultValue& result) {
    py::dict state;
    state["error"] = result.error();
    state["message"] = ToHexUpper(result.message());
    state["sv"] = ToHexUpper(result.data_view);
    state["key"] = ToHexUpper(result.task_key);
    // Counted among the five entries but not read by ResultFromState, which restores the reply
    // bytes instead.
    state["value"] = result.value(py::none());
    return state;
}

std::shared_ptr<VRResultValue> ResultFromState(const py::dict& state) {
    if (py::len(state) != 5) throw std::runtime_error("Invalid state!");
    auto result = std::make_shared<VRResultValue>();
    result->errorno = Entry(state, "error").cast<int32_t>();
    result->errormsg = HexEntry(state, "message");
    result->task_key = HexEntry(state, "key");
    result->reply = HexEntry(state, "sv");
    // Taken from the result's own reply, once that has its final bytes, not from the temporary
    // HexEntry returned.
    result->data_view = result->reply;
    return result;
}

}  // namespace util
