// TStream: the runtime's growable byte buffer.
#pragma once

#include "runtime/vrq_api.h"

struct TStream;
VRQ_C_STRUCT(TStream)

#ifdef __cplusplus

// A plain record with a read/write cursor. The capacity is 0 until the first
// growth, then 256, doubling as needed. Every operation that cannot get the
// room it needs throws the plain integer 255.
//
// A borrowed buffer (ownsData 0) points at a caller's bytes for reading only:
// data at the bytes, size their length, capacity 0. Writing to it, growing or
// resizing it throws 255; Clear turns it into an empty owned buffer without
// touching the caller's bytes.
struct TStream {
    // Thrown when a buffer cannot grow.
    static constexpr int kGrowFailed = 255;
    // No buffer grows beyond this; a larger request throws 255 instead of
    // wrapping the 64-bit size arithmetic.
    static constexpr u64 kMaxCapacity = u64{1} << 48;
    static constexpr u64 kFirstCapacity = 256;

    unsigned char* data = nullptr;
    u64 size = 0;
    u64 capacity = 0;
    u64 position = 0;
    std::uint8_t lastObjType = 0;
    std::uint8_t ownsData = 1;

    TStream() = default;
    ~TStream();

    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Frees an owned block and leaves an empty owned buffer; lastObjType
    // stays as it is.
    void Clear();

    // Stores bytes at the cursor, overwriting inside the content and
    // appending past its end. Zero bytes do nothing.
    void Write(char c);
    void Write(const void* p, unsigned long n);
    // Reserves n unfilled bytes at the cursor and moves past them.
    void Append(unsigned long n);
    // Makes room for n more bytes at the cursor; size and cursor unchanged.
    void ExpandSize(unsigned long n);
    // Sets the size: grows the capacity when n exceeds it, halves it once
    // when n is below half of it; the cursor is lowered to n when beyond it.
    // New bytes are not initialised.
    void SetSize(unsigned long n);
    // Copies up to n bytes from the cursor; returns how many.
    unsigned long Read(void* p, unsigned long n);

private:
    // Ensures capacity >= position + n.
    void reserve_at_cursor(u64 n);
    void grow_to(u64 required);
    void reallocate(u64 newCapacity);
    void check_writable() const;
};
#endif  // __cplusplus
