// DynArray: the runtime's growable array of trivially copyable elements, its
// storage from VRQ_Malloc. It starts with 512 bytes and doubles when full;
// optionally every new byte is zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "runtime/alloc.h"
#include "runtime/lobject.h"

template <class T>
class DynArray {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

public:
    static constexpr uint64_t kInitialBytes = 512;

    // Allocates the first 512 bytes; a failure leaves the array empty, to be
    // tried again by the first append.
    explicit DynArray(bool zeroFill = false) : zeroFill_(zeroFill ? 1 : 0) {
        data_ = static_cast<T*>(VRQ_Malloc(static_cast<int64_t>(kInitialBytes)));
        if (!data_) return;
        capacity_ = kInitialBytes;
        if (zeroFill_) std::memset(static_cast<void*>(data_), 0, kInitialBytes);
    }
    virtual ~DynArray() { VRQ_Free(data_); }
    DynArray(const DynArray&) = delete;
    DynArray& operator=(const DynArray&) = delete;

    // Heap instances come from VRQ_Malloc and go back with VRQ_Free.
    static void* operator new(size_t n) {
        void* p = VRQ_Malloc(static_cast<int64_t>(n));
        if (!p) throw std::bad_alloc();
        return p;
    }
    static void operator delete(void* p) { VRQ_Free(p); }

    // Appends one element and returns a pointer to it (zeroed with the
    // zero-fill flag, else undefined). Throws VRQ_EXC_ALLOC when the storage
    // cannot grow; the array is then unchanged.
    T* operator++(int) {
        if (capacity_ == 0) {
            T* p = static_cast<T*>(VRQ_Malloc(static_cast<int64_t>(kInitialBytes)));
            if (!p) throw VRQ_EXC_ALLOC;
            data_ = p;
            capacity_ = kInitialBytes;
            if (zeroFill_) std::memset(static_cast<void*>(data_), 0, kInitialBytes);
        }
        const uint64_t needed = (count_ + 1) * sizeof(T);
        if (needed > capacity_) {
            const uint64_t old = capacity_;
            uint64_t grown = capacity_;
            while (grown < needed) {
                if (grown > UINT64_MAX / 2) throw VRQ_EXC_ALLOC;
                grown *= 2;
            }
            T* p = static_cast<T*>(VRQ_Realloc2(data_, static_cast<size_t>(grown)));
            if (!p) throw VRQ_EXC_ALLOC;
            data_ = p;
            capacity_ = grown;
            if (zeroFill_) std::memset(reinterpret_cast<char*>(data_) + old, 0, static_cast<size_t>(grown - old));
            sizeChanged(old, grown);
        }
        ++count_;
        return &data_[count_ - 1];
    }

    uint64_t Count() const { return count_; }
    uint64_t Capacity() const { return capacity_; }
    T* Items() { return data_; }
    const T* Items() const { return data_; }
    T& operator[](uint64_t i) { return data_[i]; }
    const T& operator[](uint64_t i) const { return data_[i]; }

protected:
    // Told after the storage grew from oldCapacity to newCapacity bytes.
    virtual void sizeChanged(size_t oldCapacity, size_t newCapacity) {}

private:
    uint64_t capacity_ = 0;  // bytes of storage
    uint64_t count_ = 0;     // elements in use
    T* data_ = nullptr;
    uint8_t zeroFill_;
};
