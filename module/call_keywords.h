// The keywords of call. Client.call, Client.async_call and Batch.call take
// their options through **kwargs; each is checked here before anything is
// built, sent or logged in, so that a misspelt keyword is not dropped
// unnoticed and a value of the wrong type is named:
//   TypeError      call() got an unexpected keyword argument 'stok'
//   TypeError      call(): argument 'rate' must be int, not str
//   OverflowError  call(): argument 'nday' must be between -2147483648 and
//                  2147483647
// The keywords a call takes are stock, code, cycle, time, rate, rateday,
// precision, viewpoint, service, timeout, bgrun, debug, reportmode,
// emptymode, currentstockarr (taken, not used), nday and cyclefilter; a
// batch's call takes key besides, its viewpoint is a datetime, date or time
// only, and it does not use timeout and bgrun.
//
// Needs an attached thread state.
#pragma once

#include <pybind11/pybind11.h>

namespace pyvrq {

enum class CallKeywordSet { client, batch };

void CheckCallKeywords(const pybind11::dict& kwargs, const char* function, CallKeywordSet set);

}  // namespace pyvrq
