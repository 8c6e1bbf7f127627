/*
 * Manages one malloc block whose capacity changes only through reallocate(), while size_ moves
 * freely within it.
 */
#include "net/realloc_buffer.h"

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kShrinkAbove = 0xFFFFF;

}  // namespace

ReallocBuffer::ReallocBuffer(std::size_t n) { resize(n); }

ReallocBuffer::~ReallocBuffer() { std::free(ptr_); }

void ReallocBuffer::reallocate(std::size_t n) {
    if (n == 0) {
        std::free(ptr_);
        ptr_ = nullptr;
    } else {
        void* p = std::realloc(ptr_, n);
        // A failed realloc leaves the old block valid, and ptr_ and capacity_ are still untouched
        // here.
        if (!p) throw std::bad_alloc();
        ptr_ = static_cast<char*>(p);
    }
    capacity_ = n;
}

void ReallocBuffer::resize(std::size_t n) {
    // A capacity of 0x200000 is kept for 0x100001 bytes but cut for 0x100000.
    if (n > capacity_ || (capacity_ > kShrinkAbove && n <= capacity_ / 2)) reallocate(n);
    size_ = n;
}

void ReallocBuffer::extend(std::size_t n) {
    if (n > capacity_) reallocate(n);
    size_ = n > size_ ? n : size_;
}

void ReallocBuffer::shrink(std::size_t n) {
    if (capacity_ <= n) return;
    reallocate(n);
    if (size_ > n) size_ = n;
}
