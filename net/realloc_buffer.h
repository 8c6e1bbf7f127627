// ReallocBuffer: the growable byte block a connection reads packets into.
#pragma once

#include <cstddef>

#include "runtime/vrq_api.h"

// Grows to what is asked; shrinks (to exactly the size asked) only when the
// block is above 0xFFFFF bytes and at least twice the size asked, so a
// connection keeps one block for its usual packets. Allocation failure throws
// std::bad_alloc and leaves the buffer as it was.
class ReallocBuffer {
public:
    ReallocBuffer() = default;
    explicit ReallocBuffer(std::size_t n);
    ~ReallocBuffer();
    ReallocBuffer(const ReallocBuffer&) = delete;
    ReallocBuffer& operator=(const ReallocBuffer&) = delete;

    void resize(std::size_t n);
    VRQ_INLINE_API void clear() { resize(0); }
    // Never shrinks: reallocates only when n exceeds the capacity.
    void extend(std::size_t n);
    // Gives memory back: a block above n bytes is reallocated to exactly n,
    // keeping its first n bytes (the size becomes at most n).
    void shrink(std::size_t n);

    VRQ_INLINE_API std::size_t size() const { return size_; }
    VRQ_INLINE_API std::size_t capacity() const { return capacity_; }
    VRQ_INLINE_API bool empty() const { return size_ == 0; }
    VRQ_INLINE_API char* getPtr() const { return ptr_; }
    VRQ_INLINE_API char& operator[](std::size_t i) { return ptr_[i]; }
    VRQ_INLINE_API const char& operator[](std::size_t i) const { return ptr_[i]; }

private:
    void reallocate(std::size_t n);

    char* ptr_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
