#include "client/convert/gbk_direct.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/fork_safe_mutex.h"
#include "runtime/gbk_user_areas.h"
#include "runtime/iconv_converter.h"

namespace util {

namespace {

constexpr std::size_t kBlockChars = 256;
constexpr std::size_t kBlocks = 0x10000 / kBlockChars;

// code[c]: the two GBK bytes of character c (lead byte high), 0 when c has
// none of its own. Written only under the mutex, before the block's flag is
// set; read only after the flag is seen.
std::array<uint16_t, 0x10000> gCodes{};
std::array<std::atomic<bool>, kBlocks> gReady{};
ForkSafeMutex gBuildMutex;

void BuildBlock(std::size_t block) {
    std::lock_guard<ForkSafeMutex> lock(gBuildMutex);
    if (gReady[block].load(std::memory_order_relaxed)) return;
    // No transliteration: a character either has a GBK code or it has none.
    vrqv2g::IconvConverter cv("GBK", "UTF-32LE");
    const char32_t first = static_cast<char32_t>(block * kBlockChars);
    for (char32_t c = first; c < first + kBlockChars; ++c) {
        if (gbk_user_areas::IsChar(c)) {
            gCodes[c] = static_cast<uint16_t>(gbk_user_areas::PairOf(static_cast<char16_t>(c)));
            continue;
        }
        if (c < 0x80 || !cv.IsOpen()) continue;
        unsigned char out[4] = {};
        std::size_t written = 0;
        if (cv.Convert(&c, sizeof c, out, sizeof out, &written) && written == 2 && out[0] >= 0x81)
            gCodes[c] = static_cast<uint16_t>(out[0] << 8 | out[1]);
    }
    gReady[block].store(true, std::memory_order_release);
}

inline uint16_t CodeOf(uint32_t c) {
    const std::size_t block = c / kBlockChars;
    if (!gReady[block].load(std::memory_order_acquire)) [[unlikely]]
        BuildBlock(block);
    return gCodes[c];
}

template <class Unit>
bool Append(const Unit* s, std::size_t n, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + 2 * n);
    char* p = out.data() + start;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t c = s[i];
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
            continue;
        }
        if (c > 0xFFFF) return false;
        const uint16_t code = CodeOf(c);
        if (code == 0) return false;
        *p++ = static_cast<char>(code >> 8);
        *p++ = static_cast<char>(code & 0xFF);
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    return true;
}

}  // namespace

bool AppendGbkDirect(const void* data, int kind, std::size_t n, std::string& out) {
    switch (kind) {
    case 1: return Append(static_cast<const uint8_t*>(data), n, out);
    case 2: return Append(static_cast<const uint16_t*>(data), n, out);
    case 4: return Append(static_cast<const uint32_t*>(data), n, out);
    default: return false;
    }
}

}  // namespace util
