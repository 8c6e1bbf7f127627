// What admin and its asynchronous form share: the message type and the
// check of the command text before it is sent.
#pragma once

#include <string>

inline constexpr int kAdminType = 772;

// Raises ValueError when the command holds a NUL: the command travels as a
// NUL-terminated text, and would end there. Throws a C++ exception that
// the binding layer turns into the Python error.
void CheckAdminCommand(const std::string& command);
