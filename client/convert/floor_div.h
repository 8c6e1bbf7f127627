// Integer division rounded toward the past, for counts of time units that
// may lie before their epoch: FloorDiv(-1, 1000) is -1, not 0.
#pragma once

#include <type_traits>

namespace pyconv {

// a / b rounded toward negative infinity; b is not 0. T is a's type, any
// signed integer type (__int128 included); b is converted to it.
template <class T>
constexpr T FloorDiv(T a, std::type_identity_t<T> b) {
    const T q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace pyconv
