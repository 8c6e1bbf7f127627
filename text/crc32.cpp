/*
 * Computes reflected CRC-32 checksums byte by byte through a table built at compile time. The
 * three entry points differ only in which bytes they choose: each starts the state at 0xFFFFFFFF,
 * carries it through Step or Feed, and inverts it at the end. Because Feed takes and returns the
 * raw state, a file read in blocks gives the same result as one pass over its bytes.
 */
#include "text/crc32.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Eight rounds, one per bit of the index, low bit first: 128 shifts down to 1 in seven,
        // and the eighth yields 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> s_arrdwCrc32Table = MakeCrc32Table();

inline std::uint32_t Step(std::uint32_t state, unsigned char b) {
    return (state >> 8) ^ s_arrdwCrc32Table[(state ^ b) & 0xFFu];
}

inline std::uint32_t Feed(std::uint32_t state, const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) state = Step(state, p[i]);
    return state;
}

constexpr std::size_t kFileBlock = 0x80000;

}  // namespace

int Crc32(unsigned char* buf, unsigned int len, unsigned int& crc) {
    crc = 0xFFFFFFFFu;
    if (buf) crc = Feed(crc, buf, len);
    crc = ~crc;
    return 0;
}

int Crc32(const char* path, int skip) {
    if (!path) return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kFileBlock]);
    if (!block) {
        std::fclose(f);
        return 0;
    }
    const std::uint64_t from = skip > 0 ? static_cast<std::uint64_t>(skip) : 0;
    std::uint64_t offset = 0;
    std::uint32_t state = 0xFFFFFFFFu;
    for (;;) {
        const std::size_t got = std::fread(block.get(), 1, kFileBlock, f);
        if (got == 0) break;
        if (offset + got > from) {
            // With skip = 600000 the first full block (524288 bytes) is passed over whole, and the
            // second is fed from index 75712.
            const std::size_t start = offset >= from ? 0 : static_cast<std::size_t>(from - offset);
            state = Feed(state, block.get() + start, got - start);
        }
        offset += got;
    }
    // A read error must not pass for the checksum of a shorter file.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return 0;
    return static_cast<int>(~state);
}

// The name "ab" feeds the byte a three times; an empty name feeds one zero byte.
unsigned int FunCrc32(const char* name, const unsigned char* data, int len) {
    if (!name) name = "";
    const std::size_t repeat = std::strlen(name) + 1;
    const auto first = static_cast<unsigned char>(name[0]);
    std::uint32_t state = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < repeat; ++i) state = Step(state, first);
    if (data && len > 0) state = Feed(state, data, static_cast<std::size_t>(len));
    return ~state;
}
