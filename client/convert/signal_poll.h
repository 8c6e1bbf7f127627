// The signal checks of the long conversions into Python objects (stream
// bytes, runtime values and date walks into objects, stream bytes into a
// DataFrame). These run attached to Python in C++ loops that never reach the
// interpreter's own checks, so a Ctrl-C would wait for the whole conversion.
// A SignalPoll counts the items a conversion makes and every
// kSignalCheckItems of them runs the signal handlers (PyErr_CheckSignals);
// a handler that raises (Ctrl-C gives KeyboardInterrupt) ends the
// conversion with SignalRaised, which carries the handler's exception. The
// conversion's objects are released as the exception unwinds.
//
// Signals are only handled on the main thread: elsewhere a check does
// nothing and the conversion runs to its end. A poll belongs to one
// conversion on one thread; a check needs an attached thread state.
//
// A conversion whose interruption would lose what it converts (the reply
// of an asynchronous request, read as the request completes) runs under a
// SignalsHeldOff: its checks do nothing, and a signal that came meanwhile
// stays pending for the interpreter's next look, after the conversion.
//
// The readers that give up quietly on a Python error and take another route
// must not give up on an interruption: IsInterruption says which errors
// pass through them.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "runtime/vrq_api.h"

namespace stm {

// How many items a conversion makes between two looks at the signals: a
// fraction of a millisecond of work, against a check that costs a few
// nanoseconds when no signal came.
inline constexpr int64_t kSignalCheckItems = int64_t{1} << 12;

// A signal handler's exception, raised in the middle of a conversion.
class VRQ_LOCAL SignalRaised : public pybind11::error_already_set {
public:
    using pybind11::error_already_set::error_already_set;
};

class SignalPoll {
public:
    // Counts n items made; throws SignalRaised when a check on the way
    // runs a handler that raises.
    void Count(int64_t n = 1) {
        left_ -= n;
        if (left_ <= 0) [[unlikely]]
            Check();
    }

private:
    void Check();

    int64_t left_ = kSignalCheckItems;
};

// Holds off the checks of every SignalPoll on this thread while it lives.
// Nests.
class SignalsHeldOff {
public:
    SignalsHeldOff();
    ~SignalsHeldOff();
    SignalsHeldOff(const SignalsHeldOff&) = delete;
    SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;
};

// True when a reader must let e pass rather than try another route: a
// signal handler's exception, or any exception that is no Exception
// (KeyboardInterrupt raised while Python code ran inside the conversion,
// SystemExit).
bool IsInterruption(const pybind11::error_already_set& e);

}  // namespace stm
