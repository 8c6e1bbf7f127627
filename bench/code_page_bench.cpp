// Code page 936 both ways, as a host converts (VR_UnicodeEncode and
// VR_UnicodeDecode without the heap copy), against the C library's GBK
// converter run once over the same text: short texts, where opening the
// converter is most of the work, and 64 KiB texts mostly ASCII or all
// Chinese. The pairs of GBK's user-defined areas, which take their own way,
// are measured apart.
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/vrqv2g.h"
#include "text/charset.h"

namespace {

// GBK text of about n bytes: ASCII with a Chinese character every `every`
// bytes (0: all Chinese), and the pair 0xAAA1 of a user-defined area
// every `userEvery` bytes (0: none).
std::string CodePageText(std::size_t n, std::size_t every, std::size_t userEvery) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) {
        if (userEvery != 0 && i % userEvery == 0 && i != 0) {
            s += "\xAA\xA1";
        } else if (every == 0 || i % every == every - 1) {
            s += "\xD6\xD0";
        } else {
            s += static_cast<char>('a' + i % 26);
        }
    }
    return s;
}

std::u16string CodePageUnits(const std::string& gbk) { return UnicodeEncode(gbk.c_str(), 936); }

void CodePageLabel(benchmark::State& state) {
    const auto every = state.range(1);
    std::string label = every == 0 ? "all Chinese" : "a Chinese character per " + std::to_string(every) + " bytes";
    if (state.range(2) != 0) label += ", a user-defined pair per " + std::to_string(state.range(2));
    state.SetLabel(label);
}

void BM_CodePage936Read(benchmark::State& state) {
    const std::string text = CodePageText(static_cast<std::size_t>(state.range(0)),
                                          static_cast<std::size_t>(state.range(1)),
                                          static_cast<std::size_t>(state.range(2)));
    for (auto _ : state) benchmark::DoNotOptimize(UnicodeEncode(text.c_str(), 936));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    CodePageLabel(state);
}

void BM_GbkConverterRead(benchmark::State& state) {
    const std::string text = CodePageText(static_cast<std::size_t>(state.range(0)),
                                          static_cast<std::size_t>(state.range(1)),
                                          static_cast<std::size_t>(state.range(2)));
    for (auto _ : state)
        benchmark::DoNotOptimize(vrqv2g::MultiToU16Ex(text.c_str(), static_cast<int>(text.size()), "GBK"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    CodePageLabel(state);
}

void BM_CodePage936Write(benchmark::State& state) {
    const std::u16string units = CodePageUnits(CodePageText(static_cast<std::size_t>(state.range(0)),
                                                            static_cast<std::size_t>(state.range(1)),
                                                            static_cast<std::size_t>(state.range(2))));
    for (auto _ : state) benchmark::DoNotOptimize(UnicodeDecode(units.c_str(), 936));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * units.size()));
    CodePageLabel(state);
}

void BM_GbkConverterWrite(benchmark::State& state) {
    const std::u16string units = CodePageUnits(CodePageText(static_cast<std::size_t>(state.range(0)),
                                                            static_cast<std::size_t>(state.range(1)),
                                                            static_cast<std::size_t>(state.range(2))));
    for (auto _ : state)
        benchmark::DoNotOptimize(vrqv2g::Char16ToStringEx(units.c_str(), static_cast<int>(units.size()), "GBK"));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * units.size()));
    CodePageLabel(state);
}

// Ordinary text: 24 bytes, 64 KiB mostly ASCII, a quarter or all Chinese.
void OrdinaryCodePageTexts(benchmark::internal::Benchmark* b) {
    b->Args({24, 4, 0})->Args({64 << 10, 100, 0})->Args({64 << 10, 4, 0})->Args({64 << 10, 0, 0});
}

BENCHMARK(BM_CodePage936Read)->Apply(OrdinaryCodePageTexts)->Args({64 << 10, 4, 100});
BENCHMARK(BM_GbkConverterRead)->Apply(OrdinaryCodePageTexts);
BENCHMARK(BM_CodePage936Write)->Apply(OrdinaryCodePageTexts)->Args({64 << 10, 4, 100});
BENCHMARK(BM_GbkConverterWrite)->Apply(OrdinaryCodePageTexts);

}  // namespace
