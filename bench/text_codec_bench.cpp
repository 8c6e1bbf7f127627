// Base64 against OpenSSL's block coder, URL coding against a plain
// table-driven loop, and the GBK character walk against memchr over texts
// from 64 KiB to 1 MiB (mostly ASCII, and all double-byte).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/base64.h"
#include "text/multibyte.h"
#include "text/url_coding.h"

namespace {

// 1,048,576 bytes, one more than a multiple of 3. Base64 of it thus ends in a padded group:
// 349,526 groups, or 1,398,104 characters.
constexpr std::size_t kCodecBytes = 1 << 20;

std::string RandomBytes(std::size_t n) {
    std::mt19937 gen(5);
    std::string s(n, '\0');
    // The cast keeps the low 8 bits of each draw, so any byte value can occur, zero included.
    // Lengths must therefore be passed along, never found with strlen.
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// The pointer is into the string's own buffer and lives no longer than the string. A temporary may
// be passed only where the call that uses the pointer ends in the same full expression.
const auto* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

void BM_Base64Encode(benchmark::State& state) {
    const std::string data = RandomBytes(kCodecBytes);
    for (auto _ : state) benchmark::DoNotOptimize(VR_EncodeBase64(U(data), data.size()));
    // The rate counts the bytes read, not those written: raw bytes for the encoders and Base64
    // characters for the decoders. Encode and decode figures are thus not on the same scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode);

void BM_EvpEncodeBlock(benchmark::State& state) {
    const std::string data = RandomBytes(kCodecBytes);
    for (auto _ : state) {
        // Made like the runtime's result: a fresh string of the output's size.
        std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
        // EVP_EncodeBlock writes a NUL after the last character, which is what the extra byte in
        // the size of out is for.
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), U(data), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_EvpEncodeBlock);

void BM_Base64Decode(benchmark::State& state) {
    const std::string text = VR_EncodeBase64(U(RandomBytes(kCodecBytes)), kCodecBytes);
    for (auto _ : state) benchmark::DoNotOptimize(VR_DecodeBase64(U(text), text.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode);

void BM_EvpDecodeBlock(benchmark::State& state) {
    const std::string text = VR_EncodeBase64(U(RandomBytes(kCodecBytes)), kCodecBytes);
    for (auto _ : state) {
        // EVP_DecodeBlock writes 3 bytes for each group of 4 characters and does not drop those
        // that stand for padding. Here that is 1,048,578 bytes, two more than were encoded, so the
        // buffer must be sized by groups.
        std::string out(text.size() / 4 * 3, '\0');
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), U(text), static_cast<int>(text.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EvpDecodeBlock);

// URL text: mostly letters, some blanks and reserved characters.
std::string UrlText() {
    std::mt19937 gen(7);
    static const char pool[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789 &=/?%+-._~";
    std::string s(kCodecBytes, 'a');
    // The pool has 57 characters, of which PlainEncode escapes two, the blank and the percent
    // sign. About one byte in 29 becomes three.
    for (auto& c : s) c = pool[gen() % (sizeof pool - 1)];
    return s;
}

// The plain loop: one table says which bytes are escaped.
std::string PlainEncode(const std::string& s) {
    static const auto table = [] {
        std::array<bool, 256> t{};
        // Control bytes, the blank, DEL and everything above are settled by the two comparisons.
        // That also keeps b == 0 away from strchr, which would find the closing NUL and report a
        // match.
        for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = b < 33 || b > 126 || std::strchr("\"'<>#%", b);
        return t;
    }();
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // An escape adds two bytes, so the extra quarter is enough while at most one byte in eight is
    // escaped. Beyond that the string simply grows.
    out.reserve(s.size() + s.size() / 4);
    for (const char c : s) {
        // Made unsigned first: a negative char would index outside the table, and its shifted
        // value outside hex.
        const auto b = static_cast<unsigned char>(c);
        if (table[b]) {
            // High half first: a blank, 0x20, becomes %20.
            const char e[3] = {'%', hex[b >> 4], hex[b & 15]};
            out.append(e, 3);
        } else {
            out += c;
        }
    }
    return out;
}

std::string PlainDecode(const std::string& s) {
    static const auto value = [] {
        std::array<signed char, 256> v{};
        // -1 marks bytes that are not hex digits, as 0 is the value of a real digit. Both letter
        // cases are filled in below.
        v.fill(-1);
        for (int i = 0; i < 10; ++i) v[static_cast<std::size_t>('0' + i)] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) v[static_cast<std::size_t>('a' + i)] = v[static_cast<std::size_t>('A' + i)] = static_cast<signed char>(10 + i);
        return v;
    }();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text. A percent sign too near the end, as in "ab%4", is
        // copied as it stands, and so is one followed by anything but two hex digits.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = value[static_cast<unsigned char>(s[i + 1])];
            const int lo = value[static_cast<unsigned char>(s[i + 2])];
            if (hi >= 0 && lo >= 0) {
                // For "%2F", hi is 2 and lo is 15, which gives 47, the slash. Skipping two here
                // and one in the loop header passes all three characters.
                out += static_cast<char>(hi << 4 | lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

void BM_UrlEncode(benchmark::State& state) {
    const std::string text = UrlText();
    for (auto _ : state)
        benchmark::DoNotOptimize(UrlEncodeCommon(text.data(), static_cast<int>(text.size()), QueryUnsafeChars, nullptr, 0, false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UrlEncode);

void BM_PlainUrlEncode(benchmark::State& state) {
    const std::string text = UrlText();
    for (auto _ : state) benchmark::DoNotOptimize(PlainEncode(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainUrlEncode);

void BM_UrlDecode(benchmark::State& state) {
    // Both URL decoders read the output of PlainEncode, so they work on the same text; their rates
    // count its escaped length.
    const std::string text = PlainEncode(UrlText());
    for (auto _ : state)
        benchmark::DoNotOptimize(URLDecodeCommon(text.data(), static_cast<int>(text.size()), 0, false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UrlDecode);

void BM_PlainUrlDecode(benchmark::State& state) {
    const std::string text = PlainEncode(UrlText());
    for (auto _ : state) benchmark::DoNotOptimize(PlainDecode(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainUrlDecode);

// GBK text of n bytes: one double-byte character in every `every` bytes
// (every 0: all double-byte).
std::string GbkText(std::size_t n, std::size_t every) {
    std::string s(n, 'a');
    // The bound keeps the second byte of a pair inside the string; with every at 0 and an odd n,
    // the last byte stays 'a'. A step of 1 would make pairs overlap, so every must be 0 or at
    // least 2.
    for (std::size_t i = 0; i + 1 < n; i += every ? every : 2) {
        s[i] = '\xD6';
        s[i + 1] = '\xD0';
    }
    return s;
}

// Counting the characters of a mostly-ASCII text (one double-byte character
// per 100 bytes) and of an all double-byte text.
void BM_GbkWalk(benchmark::State& state) {
    // With a pair in every 100 bytes, 64 KiB holds 656 pairs and so 64,880 characters.
    const std::string text = GbkText(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(VR_ElementToCharLen(text.data(), static_cast<int>(text.size()), static_cast<int>(text.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(state.range(1) == 0 ? "all double-byte" : "one double-byte character per " + std::to_string(state.range(1)) + " bytes");
}
BENCHMARK(BM_GbkWalk)->ArgsProduct({{64 << 10, 256 << 10, 1 << 20}, {1000, 100, 0}});

// Stepping over half the characters (the offset of a character index).
void BM_GbkAdvance(benchmark::State& state) {
    const std::string text = GbkText(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const int n = static_cast<int>(text.size());
    // Half the characters, counted before the timing starts. For 64 KiB of pairs that is 16,384 of
    // 32,768 characters.
    const int half = VR_ElementToCharLen(text.data(), n, n) / 2;
    for (auto _ : state) benchmark::DoNotOptimize(VR_CharToElementIndex(text.data(), n, half));
    // Pairs are spread evenly, so half the characters cover about half the bytes, and only those
    // are counted.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() / 2));
    state.SetLabel(state.range(1) ? "mostly ASCII" : "all double-byte");
}
BENCHMARK(BM_GbkAdvance)->ArgsProduct({{64 << 10, 1 << 20}, {100, 0}});

// The baseline: memchr over the same text for a byte it does not hold.
void BM_Memchr(benchmark::State& state) {
    const std::string text = GbkText(static_cast<std::size_t>(state.range(0)), 100);
    // The text holds only 'a' and the two bytes of the pair, so memchr finds no 'z' and has to
    // scan to the end, which makes the full size the right byte count.
    for (auto _ : state) benchmark::DoNotOptimize(std::memchr(text.data(), 'z', text.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Memchr)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);

}  // namespace
