// The output of EncodeStream: a runtime stream for everything the writer
// puts, plus long runs of numpy array elements that go straight into the
// final bytes object. Each run stands at its offset in the stream and takes
// no room there, so the largest data is written once, in place, instead of
// into the stream first and copied after. The runs read their arrays when
// the bytes are made, at the end of the encode.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/tstream.h"

namespace pyconv {

// Array elements as the bulk paths read them: numbers of one format
// ('d' double, 'f' float, 'i' int32, 'l' int64), n of them, stride bytes
// apart.
struct ElementRun {
    const char* p;
    int64_t n;
    int64_t stride;
    char format;
};

// The bytes a table keyed 0..n-1 of a run's numbers takes in a stream after
// its count: per element the key (tag 0, int32) and the element (tag 0 or
// 20 for integers by their size, tag 1 for floats).
uint64_t ElementBytes(const ElementRun& run);
// Writes those bytes at w; returns the end.
unsigned char* PutElements(unsigned char* w, const ElementRun& run);

class EncodeOutput {
public:
    EncodeOutput() = default;
    ~EncodeOutput();
    EncodeOutput(const EncodeOutput&) = delete;
    EncodeOutput& operator=(const EncodeOutput&) = delete;

    TStream stream;

    // Places the run's element bytes at the stream's current end. Long runs
    // are kept for Finish (their buffer must stay exported until then),
    // short ones written at once.
    void AddElements(const ElementRun& run);
    // Takes over an exported buffer that runs read from; released with the
    // output.
    void HoldBuffer(const Py_buffer& view);
    // Cuts the stream back to size n, dropping the runs placed after it.
    void Rewind(uint64_t n);

    // The whole stream's size: the stream's own bytes and the kept runs.
    uint64_t Size() const { return stream.size + deferredBytes_; }
    // A new bytes object of the whole stream; null with a Python error set
    // when it cannot be made.
    PyObject* Finish();

private:
    struct Deferred {
        uint64_t at;  // offset in the stream
        ElementRun run;
        uint64_t bytes;
    };
    std::vector<Deferred> deferred_;
    std::vector<std::unique_ptr<Py_buffer>> views_;
    uint64_t deferredBytes_ = 0;
};

}  // namespace pyconv
