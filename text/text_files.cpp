#include "text/text_files.h"

#include <atomic>
#include <climits>
#include <cstdio>

#include "runtime/vrqv2g.h"

namespace {

constexpr std::uint64_t kDefaultReadCap = INT_MAX;
std::atomic<std::uint64_t> g_readCap{kDefaultReadCap};

// The UTF-8 form of a UTF-16 file name; empty when it does not convert (a
// name that lost characters would name another file).
std::string Utf8Name(const char16_t* path) {
    if (!path || !*path) return {};
    const std::size_t n = vrqv2g::u16cslen(path);
    if (n > INT_MAX) return {};
    // A lone surrogate would reach the file system as U+FFFD.
    std::u16string mended;
    if (vrqv2g::ReplaceLoneSurrogates(path, n, u'?', mended)) return {};
    return vrqv2g::U16ToUTF8FromPtr(path, static_cast<int>(n));
}

bool WriteTextFile(const char* path, const char* data, std::size_t n) {
    if (!path || (!data && n > 0)) return false;
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const std::size_t written = n > 0 ? std::fwrite(data, 1, n, f) : 0;
    const bool closed = std::fclose(f) == 0;
    return written == n && closed;
}

}  // namespace

std::uint64_t TextFileReadCap() { return g_readCap.load(std::memory_order_relaxed); }

std::uint64_t SetTextFileReadCap(std::uint64_t bytes) {
    return g_readCap.exchange(bytes == 0 ? kDefaultReadCap : bytes, std::memory_order_relaxed);
}

bool StrLoadFromFile(const char* path, std::string& out, bool) {
    out.clear();
    if (!path) return false;
    const std::uint64_t size = vrqv2g::GetFileSize(path);
    if (size == 0 || size == ~std::uint64_t{0} || size > TextFileReadCap()) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    out.resize(static_cast<std::size_t>(size));
    const std::size_t got = std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    // Only the bytes read stay: a file that shrank meanwhile leaves no
    // zero bytes behind.
    out.resize(got);
    return got == size;
}

bool StrLoadFromFileW(const char16_t* path, std::string& out) {
    out.clear();
    const std::string name = Utf8Name(path);
    return !name.empty() && StrLoadFromFile(name.c_str(), out);
}

bool StrSaveToFile(const char* path, const std::string& s, bool) { return WriteTextFile(path, s.data(), s.size()); }

bool StrSaveToFileW(const char16_t* path, const std::string& s) {
    const std::string name = Utf8Name(path);
    return !name.empty() && WriteTextFile(name.c_str(), s.data(), s.size());
}

bool DataPtrSaveToFile(const char* path, const char* data, unsigned long n, bool) {
    return WriteTextFile(path, data, n);
}

bool DataPtrSaveToFileW(const char16_t* path, const char* data, unsigned long n) {
    const std::string name = Utf8Name(path);
    return !name.empty() && WriteTextFile(name.c_str(), data, n);
}
