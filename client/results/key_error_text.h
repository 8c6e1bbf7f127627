// KeyError with a message that reads as written. KeyError's str() is the
// repr of its argument, so a plain str message shows in a traceback inside
// quotes, with every quote of the other kind and every backslash in it
// escaped once more. The message raised here is an instance of a str
// subclass whose repr is the text itself: a traceback shows
// "KeyError: <message>", while the error's args hold a str equal to the
// message. Pickled or copied, the message becomes a plain str.
//
// Threads: call with an attached thread state, from any thread. The
// subclass is made on first use and kept for the process (never freed: the
// interpreter may be gone by the time static objects are destroyed).
#pragma once

#include <pybind11/pybind11.h>

namespace util {

// Raises KeyError with message as its text: throws
// pybind11::error_already_set.
[[noreturn]] void ThrowKeyError(const pybind11::str& message);

}  // namespace util
