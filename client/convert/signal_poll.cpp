#include "client/convert/signal_poll.h"

#include <Python.h>

namespace stm {

void SignalPoll::Check() {
    left_ = kSignalCheckItems;
    if (PyErr_CheckSignals() != 0) throw SignalRaised();
}

bool IsInterruption(const pybind11::error_already_set& e) {
    if (dynamic_cast<const SignalRaised*>(&e) != nullptr) return true;
    return !e.matches(PyExc_Exception);
}

}  // namespace stm
