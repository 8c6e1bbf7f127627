/*
 * Makes the text of a runtime value while the thread is detached from Python. SignalChecks
 * detaches on construction, and the text writer calls ShouldStop through the poll, which attaches
 * just long enough to run the signal handlers. MakeValueText then turns the writer's status into
 * the text or an exception.
 */
#include "client/results/interruptible_text.h"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <new>
#include <stdexcept>
#include <string>

#include "client/convert/python_signals.h"
#include "textio/value_text.h"

namespace {

// Detached for its lifetime, attached again only for the signal checks.
class SignalChecks {
public:
    // Without a thread state nothing is saved, and both the polls and the destructor then do
    // nothing.
    SignalChecks() : saved_(PyThreadState_GetUnchecked() ? PyEval_SaveThread() : nullptr) {}
    ~SignalChecks() {
        if (saved_) PyEval_RestoreThread(saved_);
    }
    // A copy would restore the same thread state a second time.
    SignalChecks(const SignalChecks&) = delete;
    SignalChecks& operator=(const SignalChecks&) = delete;

    // The poll holds a plain pointer to this object and must not outlive it.
    VRQ_TextPoll Poll() { return VRQ_TextPoll{kTextSignalCheckBytes, &SignalChecks::ShouldStop, this}; }

private:
    // A handler's exception stays set on the thread state until the caller,
    // attached again, raises it.
    static bool ShouldStop(void* ctx) {
        auto* self = static_cast<SignalChecks*>(ctx);
        if (!self->saved_) return false;
        PyEval_RestoreThread(self->saved_);
        const bool stop = RunSignalHandlers();
        self->saved_ = PyEval_SaveThread();
        return stop;
    }

    PyThreadState* saved_;
};

}  // namespace

RuntimeText MakeValueText(VRQ_State* L, const TObject* value, bool withArray, int precision) {
    int32_t status = VRQ_TEXT_OK;
    RuntimeText text;
    {
        // This scope ends before the switch, because error_already_set picks up the pending Python
        // exception and needs the thread attached.
        SignalChecks checks;
        const VRQ_TextPoll poll = checks.Poll();
        text.reset(VRQ_ObjToStrPolled(L, value, withArray, precision, &poll, &status));
    }
    switch (status) {
    case VRQ_TEXT_OK: return text;
    case VRQ_TEXT_STOPPED: throw pybind11::error_already_set();
    case VRQ_TEXT_TOO_LARGE:
        throw std::runtime_error("value text longer than the limit of " + std::to_string(VRQ_GetMaxTextSize()) +
                                 " bytes");
    case VRQ_TEXT_TOO_DEEP:
        throw std::runtime_error("value nested too deeply");
    default: throw std::bad_alloc();
    }
}
