// A stable merge sort for the runtime's sorts of value cells. Comparators may
// be inconsistent (values of mixed kinds are not strictly ordered): every loop
// advances an index on each step whatever less answers, so the sort always
// terminates and never leaves [first, first + n). The work buffer is the
// caller's (StableSortWith) or comes from VRQ_Malloc (StableSort); when that
// cannot be had VRQ_EXC_ALLOC is thrown with the range untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/alloc.h"
#include "runtime/lobject.h"

namespace vrqsort {

inline constexpr size_t kInsertionRun = 8;

// Insertion sort of [a, a + n): j falls on every inner step.
template <class T, class Less>
void InsertionSort(T* a, size_t n, Less& less) {
    for (size_t i = 1; i < n; ++i) {
        T x = a[i];
        size_t j = i;
        while (j > 0 && less(x, a[j - 1])) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = x;
    }
}

// Merges the sorted runs [a, a + mid) and [a + mid, a + n) into out; on equal
// elements the left run goes first.
template <class T, class Less>
void Merge(const T* a, size_t mid, size_t n, T* out, Less& less) {
    size_t i = 0, j = mid, k = 0;
    while (i < mid && j < n) out[k++] = less(a[j], a[i]) ? a[j++] : a[i++];
    while (i < mid) out[k++] = a[i++];
    while (j < n) out[k++] = a[j++];
}

// Sorts [a, a + n) stably by less, with work, room for n elements, as the
// work buffer.
template <class T, class Less>
void StableSortWith(T* a, size_t n, Less less, T* work) {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");
    if (n < 2) return;
    for (size_t s = 0; s < n; s += kInsertionRun)
        InsertionSort(a + s, n - s < kInsertionRun ? n - s : kInsertionRun, less);
    if (n <= kInsertionRun) return;

    T* from = a;
    T* to = work;
    for (size_t width = kInsertionRun; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = lo + width < n ? lo + width : n;
            const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            // Runs already in order are copied as they are.
            if (mid == hi || !less(from[mid], from[mid - 1]))
                std::memcpy(static_cast<void*>(to + lo), from + lo, (hi - lo) * sizeof(T));
            else
                Merge(from + lo, mid - lo, hi - lo, to + lo, less);
        }
        T* t = from;
        from = to;
        to = t;
    }
    if (from != a) std::memcpy(static_cast<void*>(a), from, n * sizeof(T));
}

// Sorts [a, a + n) stably by less, with a work buffer of its own.
template <class T, class Less>
void StableSort(T* a, size_t n, Less less) {
    if (n <= kInsertionRun) return StableSortWith(a, n, less, static_cast<T*>(nullptr));
    struct Buffer {
        T* p;
        ~Buffer() { VRQ_Free(p); }
    } buf{static_cast<T*>(VRQ_Malloc(static_cast<int64_t>(n * sizeof(T))))};
    if (!buf.p) throw VRQ_EXC_ALLOC;
    StableSortWith(a, n, less, buf.p);
}

}  // namespace vrqsort
