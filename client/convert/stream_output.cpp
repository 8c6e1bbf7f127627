/*
 * Builds a value stream in which long element runs are not copied until the end. Short runs go
 * straight into the stream; a long one is only noted with its offset and size, and Finish weaves
 * the noted runs between the stream's bytes. The memory behind a noted run must therefore stay
 * alive and unchanged until Finish; buffers handed to HoldBuffer are released only by the
 * destructor, which needs an attached Python thread.
 */
#include "client/convert/stream_output.h"

#include <sys/mman.h>

#include <climits>
#include <cstring>

#include "runtime/lobject.h"
#include "runtime/value_stream.h"

namespace pyconv {

namespace {

// Runs shorter than this are written into the stream at once.
constexpr int64_t kDeferredElements = 4096;

// A large buffer written once from start to end: backed by huge pages,
// where the kernel grants them, it costs a page fault per 2 MiB instead of
// one per 4 KiB. Advice only; nothing changes where it is refused.
void AdviseHugePages(void* p, uint64_t n) {
    constexpr uint64_t kHuge = uint64_t{2} << 20;
    // Four MiB hold at least one whole aligned 2 MiB page wherever p lies. With p 1 MiB past a
    // boundary, begin moves up 1 MiB and end down 1 MiB, leaving 2 MiB to advise.
    if (n < 2 * kHuge) return;
    const auto begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

inline unsigned char* Put(unsigned char* w, uint8_t tag, const void* v, std::size_t bytes) {
    *w++ = tag;
    std::memcpy(w, v, bytes);
    return w + bytes;
}

inline bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

// Must agree byte for byte with PutElements, since room is reserved from this figure. A key takes
// 5 bytes (tag and int32), a double or int64 value 9, an int32 value 5: the int64 elements 7 and
// 2^40 give 10 + 14 = 24.
uint64_t ElementBytes(const ElementRun& run) {
    const auto n = static_cast<uint64_t>(run.n);
    switch (run.format) {
    case 'd':
    case 'f': return n * 14;
    case 'i': return n * 10;
    default: {
        uint64_t bytes = 0;
        for (int64_t i = 0; i < run.n; ++i) {
            int64_t v;
            std::memcpy(&v, run.p + i * run.stride, 8);
            bytes += FitsInt32(v) ? 10 : 14;
        }
        return bytes;
    }
    }
}

unsigned char* PutElements(unsigned char* w, const ElementRun& run) {
    for (int64_t i = 0; i < run.n; ++i) {
        // Keys count from zero, and AddElements has bounded n, so the cast loses nothing.
        const auto key = static_cast<int32_t>(i);
        w = Put(w, VT_INT, &key, 4);
        const char* e = run.p + i * run.stride;
        switch (run.format) {
        case 'd': w = Put(w, VT_DOUBLE, e, 8); break;
        case 'f': {
            float f;
            std::memcpy(&f, e, 4);
            const double d = f;
            w = Put(w, VT_DOUBLE, &d, 8);
            break;
        }
        case 'i': w = Put(w, VT_INT, e, 4); break;
        default: {
            int64_t v;
            std::memcpy(&v, e, 8);
            if (FitsInt32(v)) {
                const auto v32 = static_cast<int32_t>(v);
                w = Put(w, VT_INT, &v32, 4);
            } else {
                w = Put(w, VT_INT64, &v, 8);
            }
            break;
        }
        }
    }
    return w;
}

EncodeOutput::~EncodeOutput() {
    for (auto& view : views_) PyBuffer_Release(view.get());
}

void EncodeOutput::HoldBuffer(const Py_buffer& view) {
    // The copy takes over the caller's hold on the buffer, so the caller must not release it as
    // well.
    auto held = std::make_unique<Py_buffer>(view);
    views_.push_back(std::move(held));
}

void EncodeOutput::AddElements(const ElementRun& run) {
    // Keys are int32: a longer run is no table a stream can carry.
    if (run.n > INT32_MAX) throw VRQ_EXC_STREAM_TOO_LARGE;
    const uint64_t bytes = ElementBytes(run);
    if (VRQ_CheckMaxStreamSize(static_cast<i64>(Size() + bytes))) throw VRQ_EXC_STREAM_TOO_LARGE;
    if (run.n >= kDeferredElements) {
        // The run belongs just before the stream byte at this offset; bytes written later follow
        // it.
        deferred_.push_back(Deferred{stream.size, run, bytes});
        deferredBytes_ += bytes;
        return;
    }
    // PutElements checks no bounds, so the room is asked for first.
    stream.ExpandSize(static_cast<unsigned long>(bytes));
    unsigned char* end = PutElements(stream.data + stream.position, run);
    stream.position = static_cast<u64>(end - stream.data);
    if (stream.position > stream.size) stream.size = stream.position;
}

void EncodeOutput::Rewind(uint64_t n) {
    // Offsets never decrease along the list, so dropping from the back is enough. A run at exactly
    // n precedes byte n and stays: with runs at 5 and 40, Rewind(40) keeps both and Rewind(39)
    // drops the second.
    while (!deferred_.empty() && deferred_.back().at > n) {
        deferredBytes_ -= deferred_.back().bytes;
        deferred_.pop_back();
    }
    stream.position = stream.size = n;
}

PyObject* EncodeOutput::Finish() {
    const uint64_t total = Size();
    if (VRQ_CheckMaxStreamSize(static_cast<i64>(total))) throw VRQ_EXC_STREAM_TOO_LARGE;
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total));
    if (bytes == nullptr) return nullptr;
    auto* dst = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(bytes));
    // Given before the first write, because the page faults come with the writes.
    AdviseHugePages(dst, total);
    uint64_t from = 0;
    // With 30 stream bytes and one run noted at 5, this copies 5 bytes, writes the run's elements,
    // and leaves the last 25 bytes to the copy after the loop. Two runs at one offset simply have
    // a zero-length copy between them.
    for (const Deferred& d : deferred_) {
        std::memcpy(dst, stream.data + from, static_cast<std::size_t>(d.at - from));
        dst += d.at - from;
        from = d.at;
        dst = PutElements(dst, d.run);
    }
    if (stream.size > from) std::memcpy(dst, stream.data + from, static_cast<std::size_t>(stream.size - from));
    return bytes;
}

}  // namespace pyconv
