// Checks that refuse a request before anything is sent, wherever the packet
// or the value stream would otherwise change what the caller gave without
// a word: a service name longer than the packet header's field (the request
// would go to another service), a NUL inside a text (the text would end
// there), a date number that is NaN or infinite. Every request builder
// (exec, call, query and their asynchronous forms) runs them; a refusal is
// error -2 with the message that names the argument
// (client/results/result_value.h).
//
// Each check returns the refusal's message, or null when the value passes.
// Pure functions: any thread, no Python.
#pragma once

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

class VRResultValue;

// The bytes a service name may take in the packet header.
std::size_t ServiceNameCapacity();

// A service name as sent (GBK): NUL-free and no longer than the header's
// field. The empty name (none) passes.
const char* ServiceNameRefusal(std::string_view gbk_name);

// message when text holds a NUL byte.
inline const char* NulRefusal(std::string_view text, const char* message) {
    return text.find('\0') == std::string_view::npos ? nullptr : message;
}

// message when day is NaN or infinite.
inline const char* NotFiniteRefusal(double day, const char* message) { return std::isfinite(day) ? nullptr : message; }

// The same for a date that may be absent (which passes).
inline const char* DateRefusal(const std::optional<double>& day, const char* message) {
    return day ? NotFiniteRefusal(*day, message) : nullptr;
}

// The first refusal of a list, or null.
inline const char* FirstRefusal(std::initializer_list<const char*> refusals) {
    for (const char* refusal : refusals) {
        if (refusal != nullptr) return refusal;
    }
    return nullptr;
}

// Marks the result refused with that message: error -2, nothing sent.
void RefuseRequest(VRResultValue& result, const char* message);
