/*
 * Keeps a per-thread count of live hold-offs; a poll's check runs the signal handlers only while
 * that count is zero.
 */
#include "client/convert/signal_poll.h"

#include "client/convert/python_signals.h"

namespace stm {

namespace {

// The SignalsHeldOff alive on this thread.
thread_local int held_off = 0;

}  // namespace

SignalsHeldOff::SignalsHeldOff() { ++held_off; }

SignalsHeldOff::~SignalsHeldOff() { --held_off; }

void SignalPoll::Check() {
    // Refilled first, so a held-off check also waits a full interval.
    left_ = kSignalCheckItems;
    if (held_off > 0) return;
    if (RunSignalHandlers()) throw SignalRaised();
}

bool IsInterruption(const pybind11::error_already_set& e) {
    if (dynamic_cast<const SignalRaised*>(&e) != nullptr) return true;
    return !e.matches(PyExc_Exception);
}

}  // namespace stm
