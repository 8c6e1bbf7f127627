// The generated call behind query and async_query: a uniquely named VRQ
// function that selects fields of a market table between two dates for a
// set of stocks, declared in the call's "code" and called with the begin
// and end dates and the stocks as its positional arguments.
//
// Needs an attached thread state.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "runtime/vrq_api.h"

class VRResultValue;

struct VRQ_LOCAL QueryRequest {
    std::string name;  // "query_" and 32 random characters
    pybind11::tuple args;  // (begin, end, stock)
    pybind11::dict kwargs;
    // A field name or date that would change the request
    // (client/requests/call_text.h), or null; the call refuses the request
    // with it.
    const char* refusal = nullptr;
};

// Reads the time, cycle and field arguments (raising on a wrong type: a
// time that does not parse, a cycle or field name that is no str) and
// builds the call. The other arguments are only passed on: the call reads
// and checks them.
QueryRequest BuildQuery(const pybind11::object& stock, const pybind11::object& cycle,
                        const pybind11::object& begin_time, const pybind11::object& end_time, int rate,
                        const pybind11::object& rateday, const pybind11::object& precision,
                        const pybind11::object& viewpoint, const std::string& service, int timeout,
                        const pybind11::object& fields, const pybind11::object& cyclefilter);

// Marks a query's result for presentation: a DataFrame whose "date" column
// holds dates. Only a result without error is marked.
void MarkQueryResult(VRResultValue& result);
