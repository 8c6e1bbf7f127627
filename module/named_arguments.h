// Binding errors that name the argument. When pybind11 cannot convert an
// argument it only lists the accepted signatures; a function registered
// through Def or DefStatic below also says which argument failed and why,
// in Python's terms:
//   TypeError      exec(): argument 'timeout' must be int, not str
//                  (followed by the accepted signature, as pybind11 lists it)
//   OverflowError  exec(): argument 'timeout' must be between -2147483648
//                  and 2147483647
//   ValueError     crc32(): argument 'arg0' is not valid text (it cannot be
//                  encoded as UTF-8)
// A converter may refuse a value of its type too (a Timestamp beyond the
// years a datetime holds); its static explain_refusal(value, where) raises
// the error that says so.
// Only a function with a single overload is covered: where there are
// several, a failed conversion means "try the next one", and pybind11's
// listing stays. Calls that fit no signature at all (a missing argument, an
// unknown keyword) keep pybind11's listing too.
//
// Registration runs at import, on the importing thread; afterwards the
// table of covered functions is only read.
#pragma once

#include <pybind11/pybind11.h>

#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pyvrq {

namespace named_arguments {

// Returns when value converts to the parameter; otherwise raises the error
// that explains why, with where ("exec(): argument 'timeout'") in front and
// the accepted signature after a TypeError.
using Explainer = void (*)(pybind11::handle value, bool convert, const std::string& where,
                           const std::string& signature);

[[noreturn]] void RaiseWrongType(pybind11::handle value, const std::string& expected, const std::string& where,
                                 const std::string& signature);
[[noreturn]] void RaiseOverflow(const std::string& message);
[[noreturn]] void RaiseNotText(const std::string& where);
// An int, or (when converting) an object with __index__.
bool IsInteger(pybind11::handle value, bool convert);
// A type name from pybind11's signature text, without its markup.
std::string PlainName(const char* text);
// The Python name of a bound class ("Client").
std::string BoundClassName(const std::type_info& type);

// Replaces the implementation of the single overload of function (a
// function object or a method of a class) by one that explains a failed
// conversion, one explainer per C++ parameter, self included.
void Install(pybind11::handle function, std::vector<Explainer> explainers);

template <class T>
struct TypeName {
    static std::string get() {
        if constexpr (std::is_base_of_v<pybind11::detail::type_caster_generic, pybind11::detail::make_caster<T>>)
            return BoundClassName(typeid(T));
        else
            return PlainName(pybind11::detail::make_caster<T>::name.text);
    }
};
template <>
struct TypeName<void> {  // void*: a capsule (or None)
    static std::string get() { return "capsule"; }
};
template <>
struct TypeName<pybind11::function> {
    static std::string get() { return "callable"; }
};
template <class T, class A>
struct TypeName<std::vector<T, A>> {
    static std::string get() { return "list of " + TypeName<T>::get(); }
};

template <class P>
void Explain(pybind11::handle value, bool convert, const std::string& where, const std::string& signature) {
    using T = pybind11::detail::intrinsic_t<P>;
    pybind11::detail::make_caster<P> caster;
    if (caster.load(value, convert)) return;
    // A caster may refuse a value of its type, and say why.
    if constexpr (requires { pybind11::detail::make_caster<P>::explain_refusal(value, where); })
        pybind11::detail::make_caster<P>::explain_refusal(value, where);
    if constexpr (std::is_same_v<T, bool>) {
        RaiseWrongType(value, "bool", where, signature);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
        if (IsInteger(value, convert))
            RaiseOverflow(where + " must be between " + std::to_string(std::numeric_limits<T>::min()) + " and " +
                          std::to_string(std::numeric_limits<T>::max()));
        RaiseWrongType(value, "int", where, signature);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (PyLong_Check(value.ptr())) RaiseOverflow(where + " is too large to convert to float");
        RaiseWrongType(value, "float", where, signature);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        if (PyUnicode_Check(value.ptr())) RaiseNotText(where);
        RaiseWrongType(value, "str", where, signature);
    } else {
        RaiseWrongType(value, TypeName<T>::get(), where, signature);
    }
}

// The C++ parameters of what pybind11 binds: a function, a member function
// (self first) or a lambda.
template <class... P>
struct Params {
    static std::vector<Explainer> explainers() { return {&Explain<P>...}; }
};
template <class F>
struct ParamsOf : ParamsOf<decltype(&F::operator())> {};
template <class R, class... A>
struct ParamsOf<R (*)(A...)> : Params<A...> {};
template <class R, class... A>
struct ParamsOf<R (*)(A...) noexcept> : Params<A...> {};
template <class R, class C, class... A>
struct ParamsOf<R (C::*)(A...)> : Params<A...> {};  // a lambda's call operator
template <class R, class C, class... A>
struct ParamsOf<R (C::*)(A...) const> : Params<A...> {};
template <class R, class C, class... A>
struct ParamsOf<R (C::*)(A...) noexcept> : Params<A...> {};
template <class R, class C, class... A>
struct ParamsOf<R (C::*)(A...) const noexcept> : Params<A...> {};

// A member function bound as a method: self comes first.
template <class F>
struct MethodParamsOf : ParamsOf<F> {};
template <class R, class C, class... A>
struct MethodParamsOf<R (C::*)(A...)> : Params<C*, A...> {};
template <class R, class C, class... A>
struct MethodParamsOf<R (C::*)(A...) const> : Params<const C*, A...> {};
template <class R, class C, class... A>
struct MethodParamsOf<R (C::*)(A...) noexcept> : Params<C*, A...> {};
template <class R, class C, class... A>
struct MethodParamsOf<R (C::*)(A...) const noexcept> : Params<const C*, A...> {};

}  // namespace named_arguments

// scope.def(name, f, extra...) for a module or a class, with the argument
// that fails to convert named.
template <class Scope, class Func, class... Extra>
void Def(Scope& scope, const char* name, Func&& f, const Extra&... extra) {
    using F = std::decay_t<Func>;
    scope.def(name, std::forward<Func>(f), extra...);
    named_arguments::Install(scope.attr(name), named_arguments::MethodParamsOf<F>::explainers());
}

template <class Class, class Func, class... Extra>
void DefStatic(Class& cls, const char* name, Func&& f, const Extra&... extra) {
    using F = std::decay_t<Func>;
    cls.def_static(name, std::forward<Func>(f), extra...);
    named_arguments::Install(cls.attr(name), named_arguments::ParamsOf<F>::explainers());
}

}  // namespace pyvrq
