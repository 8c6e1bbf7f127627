// The part the bound classes take in Python's cycle collector. A class whose
// native object keeps Python objects (a Client its callback, a batch the
// Clients of its tasks) gets tp_traverse and tp_clear, so that a cycle
// running through those references (an object that owns a Client and gives
// it its own bound method as the callback) is found and broken like one of
// plain Python objects; the native objects then end as dropped ones do.
//
// Each class names two functions of its holder (the std::unique_ptr or
// std::shared_ptr that owns the native object); by default the native
// object's visit_references and release_references:
// - Visit visits the Python references the object owns: those that go
//   when it goes, and that nothing else visits. A reference shared with
//   another owner that outlives it is left out, as are references a thread
//   of the client may still hand on. Visit runs while no other thread runs
//   Python (the free-threaded build stops them, the default build holds the
//   GIL), so it takes no lock (a stopped thread may hold it) and reads only
//   members that change with a thread attached: it finds them as the last
//   attached thread left them, and the same on every pass of a collection.
// - Clear lets go of those references. It runs attached and may take locks
//   as the methods do (detaching while it waits); the object stays usable.
//
// Threads: both run on whichever thread collects. The instance is read
// without the binding layer's lookups (they take its lock): an instance
// whose native object is not made yet, is not owned by it, or sits beside
// another class's object (a Python class deriving from two bound classes)
// visits and clears nothing but its type.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

namespace pyvrq {

// The holder of self's native object, or null (see above).
template <class Holder>
Holder* CollectedHolder(PyObject* self) noexcept {
    auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
    if (!instance->simple_layout || !instance->simple_holder_constructed) return nullptr;
    return &pybind11::detail::value_and_holder(instance, nullptr, 0, 0).holder<Holder>();
}

template <class Holder>
int VisitHeld(Holder& held, visitproc visit, void* arg) noexcept {
    return held ? held->visit_references(visit, arg) : 0;
}

template <class Holder>
void ReleaseHeld(Holder& held) {
    if (held) held->release_references();
}

// The class option that gives the class its slots.
template <class Holder, int (*Visit)(Holder&, visitproc, void*) = &VisitHeld<Holder>,
          void (*Clear)(Holder&) = &ReleaseHeld<Holder>>
pybind11::custom_type_setup CollectedType() {
    return pybind11::custom_type_setup([](PyHeapTypeObject* heap_type) {
        PyTypeObject* type = &heap_type->ht_type;
        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
        type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
            // Instances of a heap type hold their type.
            Py_VISIT(Py_TYPE(self));
            Holder* holder = CollectedHolder<Holder>(self);
            return holder != nullptr ? Visit(*holder, visit, arg) : 0;
        };
        type->tp_clear = [](PyObject* self) -> int {
            Holder* holder = CollectedHolder<Holder>(self);
            if (holder == nullptr) return 0;
            try {
                Clear(*holder);
            } catch (pybind11::error_already_set& e) {
                e.discard_as_unraisable("clearing a reference cycle");
            } catch (...) {
                // Nothing else is thrown by letting go of references.
            }
            return 0;
        };
    });
}

}  // namespace pyvrq
