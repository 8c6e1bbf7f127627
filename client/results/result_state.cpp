#include "client/results/result_state.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/results/hex_text.h"

namespace py = pybind11;

namespace util {

namespace {

// The item under key: KeyError when it is missing.
py::object Entry(const py::dict& state, const char* key) { return state[py::str(key)]; }

// An entry of the wrong type: the binding layer's cast error (RuntimeError),
// naming the entry and the types in Python's terms.
[[noreturn]] void RefuseEntry(const char* key, py::handle value, const char* expected) {
    throw py::cast_error(std::string("VRResultValue.__setstate__(): cannot cast the state's '") + key + "' (" +
                         Py_TYPE(value.ptr())->tp_name + ") to " + expected);
}

int32_t IntEntry(const py::dict& state, const char* key) {
    const py::object value = Entry(state, key);
    py::detail::make_caster<int32_t> number;
    if (!number.load(value, true)) RefuseEntry(key, value, PyLong_Check(value.ptr()) ? "a 32-bit int" : "int");
    return static_cast<int32_t>(number);
}

// The bytes of a str entry holding hexadecimal text.
std::string HexEntry(const py::dict& state, const char* key) {
    const py::object text = Entry(state, key);
    if (!PyUnicode_Check(text.ptr())) RefuseEntry(key, text, "str");
    // Hexadecimal text is ASCII; anything else (lone surrogates included,
    // which have no UTF-8 form) holds a character that is no digit.
    if (!PyUnicode_IS_ASCII(text.ptr())) throw std::runtime_error("invalid hexadecimal digit");
    Py_ssize_t size = 0;
    const char* ascii = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (ascii == nullptr) throw py::error_already_set();
    return FromHex(std::string_view(ascii, static_cast<std::size_t>(size)));
}

}  // namespace

py::dict ResultState(const VRResultValue& result) {
    py::dict state;
    state["error"] = result.error();
    state["message"] = ToHexUpper(result.message());
    state["sv"] = ToHexUpper(result.data_view);
    state["key"] = ToHexUpper(result.task_key);
    state["value"] = result.value(py::none());
    return state;
}

std::shared_ptr<VRResultValue> ResultFromState(const py::dict& state) {
    if (py::len(state) != 5) throw std::runtime_error("Invalid state!");
    auto result = std::make_shared<VRResultValue>();
    result->errorno = IntEntry(state, "error");
    result->errormsg = HexEntry(state, "message");
    result->task_key = HexEntry(state, "key");
    result->reply = HexEntry(state, "sv");
    result->data_view = result->reply;
    return result;
}

}  // namespace util
