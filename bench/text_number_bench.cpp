// Numbers and dates as text and back, each beside the C library call that
// does the nearest job, over the same inputs in the same run:
//   FloatToTextA and VR_floattostr against snprintf("%.15G") on prices,
//   integers and random doubles; prices at two decimals in the fixed layout
//   at precision 17 (which the format strings' %f asks for, where prices
//   round as typed) against precision 15 (the runtime's own 16 digits), and
//   %.2f of FormatBufA against snprintf("%.2f"); the integer, real and
//   currency readers against strtoll and strtod; DateTimeToString of
//   "yyyy-mm-dd hh:nn:ss.zzz" against gmtime_r and strftime (whose seconds
//   carry no milliseconds, so the comparison favours the C library).
// Times are per call (each iteration converts one value).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "text/date_format.h"
#include "text/float_text.h"
#include "text/format_buf.h"
#include "text/format_settings.h"
#include "text/number_read.h"

namespace {

// The benchmarks step through this many inputs and start over. As a power of two it lets the
// modulo in the timed loops become a simple mask.
constexpr std::size_t kValues = 4096;

std::vector<double> Prices() {
    std::mt19937_64 rng(1);
    std::vector<double> v(kValues);
    for (double& x : v) x = static_cast<double>(rng() % 1000000) / 100.0;  // 0.00 .. 9999.99
    return v;
}

std::vector<double> Integers() {
    std::mt19937_64 rng(2);
    std::vector<double> v(kValues);
    // The range is -1,000,000,000 to 999,999,999; a draw of 5 gives -999,999,995. The cast to a
    // signed type must come before the subtraction, or small draws would wrap to huge unsigned
    // values.
    for (double& x : v) x = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000) - 1000000000);
    return v;
}

std::vector<double> RandomDoubles() {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> exponent(-30, 30);
    std::vector<double> v(kValues);
    // Drawing the exponent evenly, rather than the value, spreads the magnitudes over 60 powers of
    // ten. A plain uniform draw would give almost only numbers near the upper end.
    for (double& x : v) x = std::pow(10.0, exponent(rng)) * ((rng() & 1) ? 1 : -1);
    return v;
}

// Selects prices (0), integers (1) or random doubles (2), the numbers given to Arg below. The
// index is used unchecked, so it must stay in that range. All three sets are built on the first
// call, before the caller's timed loop.
const std::vector<double>& Set(int which) {
    static const std::vector<double> sets[] = {Prices(), Integers(), RandomDoubles()};
    return sets[which];
}

void BM_FloatToTextA(benchmark::State& state) {
    const auto& values = Set(static_cast<int>(state.range(0)));
    char buf[128];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FloatToTextA(buf, values[i++ % kValues], false, ffGeneral, 15, 0, &GlobalFormatSet));
        // DoNotOptimize covers only the returned value. This makes the compiler assume that buf is
        // read too, so the writes to it cannot be dropped.
        benchmark::ClobberMemory();
    }
}

void BM_VR_floattostr(benchmark::State& state) {
    const auto& values = Set(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        char* s = VR_floattostr(values[i++ % kValues]);
        benchmark::DoNotOptimize(s);
        // The text is released inside the loop, so its release counts in the time, unlike in the
        // benchmarks that write to a buffer on the stack.
        VRQ_Free(s);
    }
}

void BM_Snprintf15G(benchmark::State& state) {
    const auto& values = Set(static_cast<int>(state.range(0)));
    char buf[128];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.15G", values[i++ % kValues]));
        benchmark::ClobberMemory();
    }
}

void BM_FixedTwoDecimals(benchmark::State& state) {
    const auto& values = Set(0);
    // Only the precision varies; the two decimals are fixed in the call below, and the inputs are
    // the prices in both runs.
    const int precision = static_cast<int>(state.range(0));
    char buf[128];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FloatToTextA(buf, values[i++ % kValues], false, ffFixed, precision, 2, &GlobalFormatSet));
        benchmark::ClobberMemory();
    }
}

void BM_FormatBufFixed2(benchmark::State& state) {
    const auto& values = Set(0);
    char buf[128];
    TObject arg;
    // The tag has to agree with the member of value that is filled in. It stays the same for all
    // inputs, so the loop stores only the number.
    arg.tag = VT_DOUBLE;
    std::size_t i = 0;
    for (auto _ : state) {
        arg.value.d = values[i++ % kValues];
        // The 4 is the length of "%.2f" and the 1 the number of arguments; both must change along
        // with the format.
        benchmark::DoNotOptimize(FormatBufA(buf, sizeof buf, "%.2f", 4, &arg, 1, &GlobalFormatSet));
        benchmark::ClobberMemory();
    }
}

void BM_Snprintf2f(benchmark::State& state) {
    const auto& values = Set(0);
    char buf[128];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.2f", values[i++ % kValues]));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_FloatToTextA)->Arg(0)->Arg(1)->Arg(2)->ArgName("prices_integers_random");
BENCHMARK(BM_FixedTwoDecimals)->Arg(15)->Arg(17)->ArgName("precision");
BENCHMARK(BM_FormatBufFixed2);
BENCHMARK(BM_Snprintf2f);
BENCHMARK(BM_VR_floattostr)->Arg(0)->Arg(1)->Arg(2)->ArgName("prices_integers_random");
BENCHMARK(BM_Snprintf15G)->Arg(0)->Arg(1)->Arg(2)->ArgName("prices_integers_random");

// Makes one kind of input text: 0 whole numbers, 1 reals, anything else amounts with four
// decimals. Each call seeds its own generator, so a set does not depend on which others were built
// before it.
std::vector<std::string> Texts(int which) {
    std::mt19937_64 rng(4);
    std::vector<std::string> out(kValues);
    char buf[64];
    for (auto& s : out) {
        switch (which) {
            // The shift leaves 63 bits, which fit a long long without turning negative.
            // Subtracting 2^62 centres them on zero, so both signs occur, with up to 19 digits.
            case 0: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(rng() >> 1) - (1LL << 62)); break;
            // The exponent runs from -20 to 19, so there are only 40 different texts. %G writes
            // some plainly, such as 1234.5 for 10^3, and others with an exponent, such as
            // 1.2345E-20, so both notations are read.
            case 1: std::snprintf(buf, sizeof buf, "%.15G", std::pow(10.0, static_cast<double>(rng() % 40) - 20) * 1.2345); break;
            // The decimals are filled with zeros to four places: 42 and 7 give "42.0007", where a
            // plain %lld would give "42.7".
            default: std::snprintf(buf, sizeof buf, "%lld.%04lld", static_cast<long long>(rng() % 100000000),
                                   static_cast<long long>(rng() % 10000)); break;
        }
        s = buf;
    }
    return out;
}

// Like Set, builds all its sets on the first call and takes an unchecked index from 0 to 2.
const std::vector<std::string>& TextSet(int which) {
    static const std::vector<std::string> sets[] = {Texts(0), Texts(1), Texts(2)};
    return sets[which];
}

void BM_ReadInt64(benchmark::State& state) {
    const auto& texts = TextSet(0);
    std::size_t i = 0;
    std::int64_t v;
    for (auto _ : state) benchmark::DoNotOptimize(VR_trystrtoint64(texts[i++ % kValues].c_str(), &v));
}

void BM_Strtoll(benchmark::State& state) {
    const auto& texts = TextSet(0);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(std::strtoll(texts[i++ % kValues].c_str(), nullptr, 10));
}

void BM_ReadFloat(benchmark::State& state) {
    const auto& texts = TextSet(1);
    std::size_t i = 0;
    double v;
    for (auto _ : state) benchmark::DoNotOptimize(VR_trystrtofloat(texts[i++ % kValues].c_str(), &v));
}

void BM_Strtod(benchmark::State& state) {
    // Run once on the reals that BM_ReadFloat reads and once on the amounts that BM_ReadCurrency
    // reads, so each has a strtod figure for the same texts.
    const auto& texts = TextSet(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(std::strtod(texts[i++ % kValues].c_str(), nullptr));
}

void BM_ReadCurrency(benchmark::State& state) {
    const auto& texts = TextSet(2);
    std::size_t i = 0;
    double v;
    for (auto _ : state) benchmark::DoNotOptimize(VR_TextToCurrencyA(texts[i++ % kValues].c_str(), &v, &GlobalFormatSet));
}

BENCHMARK(BM_ReadInt64);
BENCHMARK(BM_Strtoll);
BENCHMARK(BM_ReadFloat);
BENCHMARK(BM_ReadCurrency);
BENCHMARK(BM_Strtod)->Arg(1)->Arg(2)->ArgName("reals_amounts");

void BM_DateTimeToString(benchmark::State& state) {
    std::string out;
    double t = 45356.588;
    for (auto _ : state) {
        // Emptying the string keeps its buffer, so later iterations can write without allocating
        // again.
        out.clear();
        DateTimeToString(out, "yyyy-mm-dd hh:nn:ss.zzz", t, GlobalFormatSet);
        benchmark::DoNotOptimize(out.data());
        // Moves on each time, so that the calls do not all format one and the same moment.
        t += 0.0001;
    }
}

void BM_GmtimeStrftime(benchmark::State& state) {
    char buf[64];
    std::time_t t = 1709650800;
    for (auto _ : state) {
        std::tm tm;
        // gmtime_r fills the caller's own tm and works in UTC, so no conversion to local time is
        // part of the figure.
        gmtime_r(&t, &tm);
        benchmark::DoNotOptimize(std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
        ++t;
    }
}

BENCHMARK(BM_DateTimeToString);
BENCHMARK(BM_GmtimeStrftime);

}  // namespace
