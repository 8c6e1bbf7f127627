/*
 * Converts in two steps, GBK to a temporary UTF-8 string, then that to a str whose new reference
 * the result takes over.
 */
#include "client/requests/reply_text.h"

#include <string>

#include "client/convert/py_text.h"

namespace py = pybind11;

py::str GbkReplyText(std::string_view gbk) {
    const std::string utf8 = util::sv_to_utf8(gbk);
    PyObject* text = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}
