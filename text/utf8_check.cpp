/*
 * Judges byte texts by their UTF-8 shape in two independent ways. ErrorCountUTF8 tallies bytes and
 * resynchronises after a bad one, and VR_IsUTF8 applies a threshold to its counts;
 * VRQ_StrCheckType instead gives up at the first misplaced byte.
 */
#include "text/utf8_check.h"

#include <cstring>

namespace {

bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

double ErrorCountUTF8(const char* s, int& good, int& total) {
    good = 0;
    total = 0;
    if (!s) return 1.0;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const std::size_t n = std::strlen(s);
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Bytes at or past the end read as 0 (s[n] is the NUL).
        const unsigned char b1 = i + 1 < n ? p[i + 1] : 0;
        const unsigned char b2 = i + 2 < n ? p[i + 2] : 0;
        if (b >= 0xC0 && b <= 0xDF && IsContinuation(b1)) {
            good += 2;
            total += 2;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && IsContinuation(b1) && IsContinuation(b2)) {
            good += 3;
            total += 3;
            i += 3;
        } else {
            // Only the lead byte is consumed, so its followers are judged again. The four-byte
            // sequence F0 9F 98 80 therefore adds 4 to total and 0 to good.
            ++total;
            ++i;
        }
    }
    return total == 0 ? 1.0 : static_cast<double>(good) / total;
}

extern "C" {

bool VR_IsUTF8(const char* s) {
    int good = 0;
    int total = 0;
    ErrorCountUTF8(s, good, total);
    // Pure ASCII leaves good at 0 and gives false. With total 100, 96 good bytes pass and 94 do
    // not.
    return good >= 1 && static_cast<double>(good) > static_cast<double>(total) * 0.95;
}

int VRQ_StrCheckType(const unsigned char* s) {
    if (!s || !*s) return 0;
    int expected = 0;
    bool ascii = true;
    for (; *s; ++s) {
        const unsigned char b = *s;
        if (expected > 0) {
            if ((b & 0xC0) != 0x80) return 0;
            --expected;
            continue;
        }
        if (b < 0x80) continue;
        if (b <= 0xBF) return 0;
        ascii = false;
        if (b <= 0xDF)
            expected = 1;
        else if (b <= 0xEF)
            expected = 2;
        else if (b <= 0xF7)
            expected = 3;
        else if (b == 0xFC || b == 0xFD)
            expected = 5;
        else
            expected = 4;
    }
    // A text cut inside a sequence fails: E4 B8 still expects one byte.
    if (expected > 0) return 0;
    return ascii ? 2 : 1;
}

}  // extern "C"
