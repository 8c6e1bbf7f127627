// Code page 936 both ways, as a host converts (VR_UnicodeEncode and
// VR_UnicodeDecode without the heap copy), against the C library's GBK
// converter run once over the same text: short texts, where opening the
// converter is most of the work, and 64 KiB texts from mostly ASCII to all
// Chinese. Text with pairs of GBK's user-defined areas, which is cut into
// pieces around them, is measured apart.
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/vrqv2g.h"
#include "text/charset.h"

namespace {

// GBK text of about n bytes: ASCII letters with a Chinese character every
// `every` characters (0: all Chinese), and the pair 0xAAA1 of a user-defined
// area every `userEvery` characters (0: none).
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

void CodePageLabel(benchmark::State& state) {
    const auto every = state.range(1);
    std::string label = every == 0 ? "all Chinese" : "one character in " + std::to_string(every) + " Chinese";
    if (state.range(2) != 0) label += ", one in " + std::to_string(state.range(2)) + " a user-defined pair";
    state.SetLabel(label);
}

// Reading the GBK text of the case, through `read`.
void BM_CodePageRead(benchmark::State& state, std::u16string (*read)(const std::string&)) {
    const std::string text = CodePageText(static_cast<std::size_t>(state.range(0)),
                                          static_cast<std::size_t>(state.range(1)),
                                          static_cast<std::size_t>(state.range(2)));
    for (auto _ : state) benchmark::DoNotOptimize(read(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    CodePageLabel(state);
}

// Writing the case's text from UTF-16, through `write`.
void BM_CodePageWrite(benchmark::State& state, std::string (*write)(const std::u16string&)) {
    const std::u16string units = UnicodeEncode(CodePageText(static_cast<std::size_t>(state.range(0)),
                                                            static_cast<std::size_t>(state.range(1)),
                                                            static_cast<std::size_t>(state.range(2)))
                                                   .c_str(),
                                               936);
    for (auto _ : state) benchmark::DoNotOptimize(write(units));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * units.size()));
    CodePageLabel(state);
}

std::u16string ReadCodePage936(const std::string& s) { return UnicodeEncode(s.c_str(), 936); }
std::u16string ReadGbkConverter(const std::string& s) {
    return vrqv2g::MultiToU16Ex(s.c_str(), static_cast<int>(s.size()), "GBK");
}
std::string WriteCodePage936(const std::u16string& s) { return UnicodeDecode(s.c_str(), 936); }
std::string WriteGbkConverter(const std::u16string& s) {
    return vrqv2g::Char16ToStringEx(s.c_str(), static_cast<int>(s.size()), "GBK");
}

// Ordinary text: 24 bytes, 64 KiB mostly ASCII, a quarter or all Chinese.
void OrdinaryCodePageTexts(benchmark::internal::Benchmark* b) {
    b->Args({24, 4, 0})->Args({64 << 10, 100, 0})->Args({64 << 10, 4, 0})->Args({64 << 10, 0, 0});
}

BENCHMARK_CAPTURE(BM_CodePageRead, code_page_936, ReadCodePage936)->Apply(OrdinaryCodePageTexts)->Args({64 << 10, 4, 100});
BENCHMARK_CAPTURE(BM_CodePageRead, gbk_converter, ReadGbkConverter)->Apply(OrdinaryCodePageTexts);
BENCHMARK_CAPTURE(BM_CodePageWrite, code_page_936, WriteCodePage936)->Apply(OrdinaryCodePageTexts)->Args({64 << 10, 4, 100});
BENCHMARK_CAPTURE(BM_CodePageWrite, gbk_converter, WriteGbkConverter)->Apply(OrdinaryCodePageTexts);

}  // namespace
