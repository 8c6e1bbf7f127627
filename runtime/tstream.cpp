/*
 * Keeps a growable byte block with one cursor shared by reading and writing. Writes first check
 * that the block is owned and intact, then make room at the cursor, then store the bytes and raise
 * size if the cursor passed it. Room comes from doubling the capacity, and a request that cannot
 * be met throws. Read does not throw: it copies what lies between cursor and size.
 */
#include "runtime/tstream.h"

#include <cstring>

#include "runtime/alloc.h"

TStream::~TStream() {
    if (data && ownsData) VRQ_Free(data);
}

void TStream::Clear() {
    if (data && ownsData) VRQ_Free(data);
    data = nullptr;
    size = 0;
    capacity = 0;
    position = 0;
    ownsData = 1;
}

void TStream::check_writable() const {
    // Borrowed bytes are the caller's; a buffer whose last growth failed has
    // lost its content and stays unusable until Clear.
    if (!ownsData || (!data && capacity != 0)) throw kGrowFailed;
}

void TStream::reallocate(u64 newCapacity) {
    data = static_cast<unsigned char*>(VRQ_ReallocNoLeak(data, static_cast<std::size_t>(newCapacity)));
    // Set even when the block is lost: null data with a nonzero capacity is the state
    // check_writable refuses.
    capacity = newCapacity;
    if (!data) throw kGrowFailed;
}

void TStream::grow_to(u64 required) {
    if (required <= capacity) return;
    if (required > kMaxCapacity) throw kGrowFailed;
    // With capacity 256 and 600 bytes required, next goes to 512 and then 1024.
    u64 next = capacity == 0 ? kFirstCapacity : capacity;
    while (next < required) next *= 2;  // next <= 2 * kMaxCapacity: no overflow
    reallocate(next);
}

void TStream::reserve_at_cursor(u64 n) {
    // n is tested first so that the subtraction cannot wrap; the sum is formed only once it is
    // known to fit.
    if (n > kMaxCapacity || position > kMaxCapacity - n) throw kGrowFailed;
    grow_to(position + n);
}

void TStream::Write(char c) {
    check_writable();
    reserve_at_cursor(1);
    data[position++] = static_cast<unsigned char>(c);
    if (position > size) size = position;
}

void TStream::Write(const void* p, unsigned long n) {
    if (n == 0) return;
    check_writable();
    reserve_at_cursor(n);
    std::memcpy(data + position, p, n);
    position += n;
    if (position > size) size = position;
}

void TStream::Append(unsigned long n) {
    if (n == 0) return;
    check_writable();
    reserve_at_cursor(n);
    position += n;
    if (position > size) size = position;
}

void TStream::ExpandSize(unsigned long n) {
    if (n == 0) return;
    check_writable();
    reserve_at_cursor(n);
}

void TStream::SetSize(unsigned long n) {
    check_writable();
    if (n > capacity) {
        grow_to(n);
    } else if (n < capacity / 2) {
        reallocate(capacity / 2);
    }
    size = n;
    if (position > n) position = n;
}

unsigned long TStream::Read(void* p, unsigned long n) {
    if (!data || position >= size || n == 0) return 0;
    const u64 left = size - position;
    const u64 k = n < left ? n : left;
    std::memcpy(p, data + position, k);
    position += k;
    return k;
}
