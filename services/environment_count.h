// Counts a process takes from its environment (the caps of the log and of
// the client's packets): the value of a variable written as a whole
// decimal number, digits only.
#pragma once

#include <cstdint>
#include <optional>

// The variable's number when it is one from 1 to ceiling; nothing when the
// variable is unset, empty, or anything else (it is then no setting).
std::optional<std::uint64_t> EnvironmentCount(const char* name, std::uint64_t ceiling);
