// The docstring of exec and async_exec: signature line, summary and one
// line per parameter.
#pragma once

#include <string>

namespace pyvrq {

std::string ExecDoc(const std::string& name, const std::string& result, const std::string& summary);

}  // namespace pyvrq
