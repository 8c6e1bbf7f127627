// Texts of replies as Python str: the server writes GBK, Python gets UTF-8.
// A text that has no clean UTF-8 form arrives with replacement characters,
// never as an exception, so that a completion on a network thread always
// has a value to deliver. Attached thread state.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

pybind11::str GbkReplyText(std::string_view gbk);
