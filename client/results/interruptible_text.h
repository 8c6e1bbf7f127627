// The source-text form (STN text) of a runtime value made for a Python
// caller. The text is made detached from the interpreter, so that other
// threads go on meanwhile; every so often the thread attaches again and runs
// the signal handlers, and a handler that raises (Ctrl-C gives
// KeyboardInterrupt) ends the text form with its exception. Signals are only
// handled on the main thread: elsewhere the text runs to its end.
//
// Call with an attached thread state. The value must not change during the
// call: the caller has the turn that guards it, and holds no lock of the
// module, under which no handler would run (client/convert/python_signals.h).
// The detached stretches touch no Python object.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/alloc.h"
#include "runtime/lobject.h"

// A heap text of the runtime, freed with VRQ_Free.
struct RuntimeTextFree {
    void operator()(char* p) const { VRQ_Free(p); }
};
using RuntimeText = std::unique_ptr<char, RuntimeTextFree>;

// How much text is made between two looks at the signals.
inline constexpr uint64_t kTextSignalCheckBytes = uint64_t{1} << 16;

// VRQ_ObjToStrEx of value, with the signal checks. Throws the handler's
// exception (pybind11::error_already_set), std::runtime_error for a text
// longer than the runtime's limit or a value nested too deeply, and
// std::bad_alloc when the text cannot be had.
RuntimeText MakeValueText(VRQ_State* L, const TObject* value, bool withArray, int precision);
