// Keyword calls of the request methods without pybind11's name lookups.
//
// pybind11 matches a call's keywords against a function's parameters by
// making each parameter's name a Python string again, on every call, for
// every parameter: for exec, with its fifteen parameters, that is most of
// what a call costs on the way in. DefKeywordMethod binds a method as Def
// does, then puts in front of it a function that matches the keywords
// against names made once, fills the defaults, loads every argument with
// the caster pybind11 would use and calls the same callable, returning what
// pybind11 would return.
//
// A call it cannot match as plainly (too many positional arguments, an
// unknown keyword, one given twice or by keyword where only a position is
// allowed, a required one missing, None where None is refused) or whose
// arguments do not all load goes on unchanged to the pybind11 function,
// which converts, refuses and names the argument as before. The method's
// name, docstring and module stay those of the pybind11 function.
//
// Threads: installed at import, on the importing thread; afterwards only
// read, from any thread with an attached thread state.
//
// Ending: what the keyword function holds (the pybind11 function, the
// interned names, a copy of the callable) goes with it, when the class lets
// go of the method at the interpreter's end.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "module/named_arguments.h"

namespace pyvrq {

namespace keyword_calls {

// Most parameters a method bound so may have, self included.
inline constexpr std::size_t kMostParameters = 24;

// What DefKeywordMethod passes on to Def: argument names and defaults,
// their markers and the docstring. Anything that would run around the call
// (a guard, a keep-alive) has no place here, since the keyword function
// calls the callable itself.
template <class E>
inline constexpr bool kPlainExtra =
    std::is_same_v<E, pybind11::arg> || std::is_same_v<E, pybind11::arg_v> || std::is_same_v<E, pybind11::kw_only> ||
    std::is_same_v<E, pybind11::pos_only> || std::is_convertible_v<const E&, const char*>;

// The arguments of one call in parameter order, and the loading flags of
// the parameters.
struct Slots {
    PyObject* const* values;
    const bool* convert;
};

// Loads the arguments and calls the callable: a new reference, null with a
// Python error set, or null with *unloaded true when an argument does not
// load (nothing was called then).
using Invoker = PyObject* (*)(const void* callable, Slots slots, pybind11::return_value_policy policy,
                              bool* unloaded);

template <class F, class R, class... A>
struct Invoke {
    static constexpr std::size_t arity = sizeof...(A);
    template <std::size_t... I>
    static PyObject* run(const void* callable, Slots slots, pybind11::return_value_policy policy, bool* unloaded,
                         std::index_sequence<I...>) {
        namespace d = pybind11::detail;
        // What the casters make on the way lives until the call returns.
        d::loader_life_support guard{};
        std::tuple<d::make_caster<A>...> casters;
        if (!(std::get<I>(casters).load(slots.values[I], slots.convert[I]) && ...)) {
            *unloaded = true;
            return nullptr;
        }
        const F& f = *static_cast<const F*>(callable);
        // A reference argument that loaded as None fails on its way into the
        // call, before anything ran: pybind11 refuses the call then.
        bool entered = false;
        auto enter = [&](auto&&... a) -> R {
            entered = true;
            return f(std::forward<decltype(a)>(a)...);
        };
        try {
            if constexpr (std::is_void_v<R>) {
                enter(d::cast_op<A>(std::move(std::get<I>(casters)))...);
                return pybind11::none().release().ptr();
            } else {
                return d::make_caster<R>::cast(enter(d::cast_op<A>(std::move(std::get<I>(casters)))...),
                                               d::return_value_policy_override<R>::policy(policy),
                                               slots.values[0])
                    .ptr();
            }
        } catch (const pybind11::reference_cast_error&) {
            if (entered) throw;
            *unloaded = true;
            return nullptr;
        }
    }
    static PyObject* call(const void* callable, Slots slots, pybind11::return_value_policy policy, bool* unloaded) {
        return run(callable, slots, policy, unloaded, std::index_sequence_for<A...>{});
    }
};

template <class F, class Op>
struct InvokeOf;
template <class F, class R, class C, class... A>
struct InvokeOf<F, R (C::*)(A...) const> : Invoke<F, R, A...> {};
template <class F, class R, class C, class... A>
struct InvokeOf<F, R (C::*)(A...)> : Invoke<F, R, A...> {};

// Puts the keyword function in front of the method `name` of cls, which
// Def bound from a copy of callable, when that binding has one overload,
// no *args or **kwargs and `arity` parameters, self included;
// otherwise leaves the method as it is.
void Install(pybind11::handle cls, const char* name, std::shared_ptr<const void> callable, std::size_t arity,
             Invoker invoke);

}  // namespace keyword_calls

// cls.def(name, f, extra...) through Def, with keyword calls matched as
// described above. f is a lambda whose first parameter is self.
template <class Class, class Func, class... Extra>
void DefKeywordMethod(Class& cls, const char* name, Func f, const Extra&... extra) {
    using F = std::decay_t<Func>;
    using Invoke = keyword_calls::InvokeOf<F, decltype(&F::operator())>;
    static_assert((keyword_calls::kPlainExtra<Extra> && ...), "only names, defaults, markers and a docstring");
    static_assert(Invoke::arity <= keyword_calls::kMostParameters);
    auto kept = std::make_shared<const F>(f);
    Def(cls, name, std::move(f), extra...);
    keyword_calls::Install(cls, name, std::move(kept), Invoke::arity, &Invoke::call);
}

}  // namespace pyvrq
