// The process-wide table of Python procedures that server-initiated
// requests call by name, and the slot of the echo receiver. Both are shared
// by every Client and live until the process ends.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

// Why a name can never be requested by a server, or null when it can: an
// empty name, one holding a NUL, one holding characters that GBK (the
// server's text) does not have.
const char* ProcNameRefusal(const std::string& name);

// name "echo" (exactly) makes f the receiver of the server's echo texts;
// any other name, compared case-sensitively, adds the entry name -> f or
// replaces the callable already under it. Needs an attached thread state.
void register_proc(std::string name, pybind11::function f);

// The callable registered under name, or an empty object. Needs an attached
// thread state.
pybind11::object find_registered_proc(const std::string& name);
// The echo receiver, or an empty object when none was registered.
pybind11::object registered_echo_function();
