/*
 * Inflates a complete zlib stream held in memory into one heap block whose final size is not known
 * beforehand. The entry points work out a first size, a growth step and a cap, and a local
 * Inflater alternates between inflate calls and block growth until the end marker. The result
 * leaves the object only after the stream has been closed and the block trimmed; on every other
 * way out the destructor cleans up.
 */
#include "runtime/zlib_codec.h"

#include <algorithm>
#include <limits>
#include <zlib.h>

#include "runtime/alloc.h"

namespace {

constexpr u64 kBlockStep = 256;

// Owns the inflate stream and the growing output block until the result is
// handed over, so every failure path releases both.
class Inflater {
public:
    ~Inflater() {
        // started_ is true only between a successful inflateInit and the matching inflateEnd, so
        // the stream is ended exactly once. After release() block_ is null and the caller's block
        // is left alone.
        if (started_) inflateEnd(&zs_);
        VRQ_Free(block_);
    }

    bool run(const void* source, u32 length, u64 firstSize, u64 step, u64 cap) {
        // The first block obeys the cap as well. A cap of 0 therefore fails at once, even for a
        // stream that inflates to nothing.
        capacity_ = std::min(firstSize, cap);
        if (capacity_ == 0) return false;
        block_ = static_cast<unsigned char*>(VRQ_Malloc(static_cast<std::int64_t>(capacity_)));
        if (!block_) return false;

        zs_.next_in = static_cast<Bytef*>(const_cast<void*>(source));
        zs_.avail_in = length;
        if (inflateInit(&zs_) != Z_OK) return false;
        started_ = true;

        for (;;) {
            const u64 produced = zs_.total_out;
            // The output position is worked out afresh on each turn because growing may have moved
            // the block. The free space fits uInt, since the cap is at most the largest u32.
            zs_.next_out = block_ + produced;
            zs_.avail_out = static_cast<uInt>(capacity_ - produced);
            const uLong inBefore = zs_.total_in;
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) break;
            // Z_NEED_DICT is positive, so test for the codes that may go on
            // rather than for the negative ones.
            if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            // This test comes before the one for missing input: with the block full, inflate may
            // still hold output even though all input has been taken.
            if (zs_.avail_out == 0) {
                if (!grow(step, cap)) return false;
                continue;
            }
            // Room is left, so inflate stopped for want of input: the body
            // ends before its end marker.
            if (zs_.avail_in == 0) return false;
            // Input and room both remain but neither total moved, so another turn would repeat
            // this one forever.
            if (zs_.total_in == inBefore && zs_.total_out == produced) return false;
        }

        const u64 produced = zs_.total_out;
        const int endRc = inflateEnd(&zs_);
        started_ = false;
        if (endRc != Z_OK) return false;
        if (produced < capacity_) {
            // A size of 0 releases the block and leaves null.
            block_ = static_cast<unsigned char*>(VRQ_ReallocNoLeak(block_, produced));
            // From here capacity_ is the inflated size, which is what size() reports. A block
            // filled exactly needs no trimming.
            capacity_ = produced;
            if (!block_ && produced != 0) return false;
        }
        return true;
    }

    void* release() {
        void* p = block_;
        block_ = nullptr;
        return p;
    }
    u64 size() const { return capacity_; }

private:
    bool grow(u64 step, u64 cap) {
        if (capacity_ >= cap) return false;
        // Both comparisons avoid overflow near the cap. With 256 bytes, a step of 1024 and a large
        // cap, doubling gives 512 and stepping 1280, so 1280 is taken. The final min also covers a
        // step above the cap, where cap - step wraps: 10 bytes, step 256 and cap 100 give 100.
        const u64 doubled = capacity_ > cap / 2 ? cap : capacity_ * 2;
        const u64 stepped = capacity_ > cap - step ? cap : capacity_ + step;
        const u64 next = std::min(std::max(doubled, stepped), cap);
        block_ = static_cast<unsigned char*>(VRQ_ReallocNoLeak(block_, next));
        if (!block_) return false;
        capacity_ = next;
        return true;
    }

    z_stream zs_{};
    unsigned char* block_ = nullptr;
    u64 capacity_ = 0;
    bool started_ = false;
};

}  // namespace

bool VRQ_zlibdMax(const void* source, std::int32_t length, void*& output, u32& outputLength,
                  std::int32_t initialSize, u64 maxOutput) {
    output = nullptr;
    outputLength = 0;
    if (!source || length <= 0) return false;

    const u64 cap = std::min<u64>(maxOutput, std::numeric_limits<u32>::max());
    // Rounds up to whole multiples of 256: a length of 300 gives 555 / 256 = 2, hence 512.
    const u64 step = (static_cast<u64>(length) + kBlockStep - 1) / kBlockStep * kBlockStep;
    const u64 first = initialSize > 0 ? static_cast<u64>(initialSize) : step;

    Inflater inflater;
    if (!inflater.run(source, static_cast<u32>(length), first, step, cap)) return false;
    outputLength = static_cast<u32>(inflater.size());
    output = inflater.release();
    return true;
}

bool VRQ_zlibd(const void* source, std::int32_t length, void*& output, u32& outputLength,
               std::int32_t initialSize) {
    return VRQ_zlibdMax(source, length, output, outputLength, initialSize, kZlibdDefaultMaxOutput);
}
