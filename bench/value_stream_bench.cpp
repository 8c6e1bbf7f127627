// Value stream encode and decode throughput, read against BM_Memcpy of the
// same byte counts: a table of 100,000 rows of 10 numeric fields (plain and
// packed) and 100,000 short GBK strings. Decode timings include releasing
// the decoded value. Each benchmark warms up first: the first decode of a
// process faults in the memory that the runtime then keeps for the tables of
// the next ones, and on a host where faulting is slow that one decode can
// take ten times as long as the rest; the figures are of the steady state.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"

namespace {

constexpr int kStreamRows = 100000;
constexpr int kFields = 10;

struct Data {
    VRQ_State L{};
    TObject rows;     // {0: {f0: ..., f9: ...}, ...}
    TObject strings;  // {0: "...", ...}

    Data() {
        VRQ_SInit(&L);
        VRQ_ForceTable(&L, &rows, kStreamRows);
        for (int r = 0; r < kStreamRows; ++r) {
            TObject* row = VRQ_HashSetInt(&L, rows.value.h, r);
            VRQ_ForceTable(&L, row, kFields);
            for (int f = 0; f < kFields; ++f) {
                TObject* c = VRQ_HashSetSZString(&L, row->value.h, ("f" + std::to_string(f)).c_str());
                if (f % 2)
                    VRQ_SetReal(&L, c, r * 0.25 + f);
                else
                    VRQ_SetInt(&L, c, r * kFields + f);
            }
        }
        // "中文" and a number: 4 GBK bytes and up to 5 digits.
        VRQ_ForceTable(&L, &strings, kStreamRows);
        for (int i = 0; i < kStreamRows; ++i)
            VRQ_SetString(&L, VRQ_HashSetInt(&L, strings.value.h, i), ("\xD6\xD0\xCE\xC4" + std::to_string(i)).c_str());
    }
};

Data& stream_data() {
    static Data* d = new Data;
    return *d;
}

std::vector<unsigned char> encoded(TObject* v, int packed) {
    TStream* s = VRQ_ObjToStrm(&stream_data().L, v, packed, -1);
    std::vector<unsigned char> out(s->data, s->data + s->size);
    VRQ_DelStrm(s);
    return out;
}

void encode(benchmark::State& state, TObject* v, int packed) {
    VRQ_State* L = &stream_data().L;
    int64_t bytes = 0;
    for (auto _ : state) {
        TStream* s = VRQ_ObjToStrm(L, v, packed, -1);
        bytes = static_cast<int64_t>(s->size);
        benchmark::DoNotOptimize(s->data);
        VRQ_DelStrm(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["stream_bytes"] = static_cast<double>(bytes);
}

void decode(benchmark::State& state, TObject* v, int packed) {
    VRQ_State* L = &stream_data().L;
    const std::vector<unsigned char> b = encoded(v, packed);
    TObject out;
    for (auto _ : state) {
        if (!VRQ_MemToObjS(L, &out, b.data(), b.size())) state.SkipWithError("decode failed");
        VRQ_FreeObjectContent(L, &out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.size()));
    state.counters["stream_bytes"] = static_cast<double>(b.size());
}

void BM_StreamEncodeRows(benchmark::State& state) { encode(state, &stream_data().rows, 0); }
void BM_StreamDecodeRows(benchmark::State& state) { decode(state, &stream_data().rows, 0); }
void BM_StreamEncodePackedRows(benchmark::State& state) { encode(state, &stream_data().rows, 1); }
void BM_StreamDecodePackedRows(benchmark::State& state) { decode(state, &stream_data().rows, 1); }
void BM_StreamEncodeStrings(benchmark::State& state) { encode(state, &stream_data().strings, 0); }
void BM_StreamDecodeStrings(benchmark::State& state) { decode(state, &stream_data().strings, 0); }

}  // namespace

BENCHMARK(BM_StreamEncodeRows)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(BM_StreamDecodeRows)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(BM_StreamEncodePackedRows)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(BM_StreamDecodePackedRows)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(BM_StreamEncodeStrings)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(BM_StreamDecodeStrings)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
