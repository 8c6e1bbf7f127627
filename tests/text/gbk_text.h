// GBK test texts and a literal walk of them: random mixtures of ASCII and
// double-byte characters, among them those whose trail byte is an ASCII
// character ('\\' in 乗, 'd' in 乨, '|' in 亅) and the pair 刖丁, whose
// bytes read as one three-byte character in UTF-8.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace gbktest {

// A text's length as the C functions take it.
inline int Len(const std::string& s) { return static_cast<int>(s.size()); }

inline const std::string kNoReverse = "\x81\x5C";  // 乗
inline const std::string kNiu = "\x81\x64";        // 乨
inline const std::string kJue = "\x81\x7C";        // 亅
inline const std::string kYueDing = "\xEB\xBE\xB6\xA1";  // 刖丁
inline const std::string kZhong = "\xD6\xD0";      // 中

// The character rule written out plainly: a lead 0x81..0xFE followed by
// 0x40..0xFE other than 0x7F, or by a digit, starts a two-byte character.
inline std::size_t RefCharLen(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x81 || b0 > 0xFE || i + 1 >= s.size()) return 1;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    return ((b1 >= 0x40 && b1 <= 0xFE && b1 != 0x7F) || (b1 >= '0' && b1 <= '9')) ? 2 : 1;
}

// Start offsets of the characters of s, walked from its first byte.
inline std::vector<std::size_t> CharStarts(std::string_view s) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); i += RefCharLen(s, i)) starts.push_back(i);
    return starts;
}

// For every byte: 0 single, 1 lead of a pair, 2 trail of a pair.
inline std::vector<int> ByteTypes(std::string_view s) {
    std::vector<int> types(s.size(), 0);
    for (std::size_t i = 0; i < s.size(); i += RefCharLen(s, i))
        if (RefCharLen(s, i) == 2) types[i] = 1, types[i + 1] = 2;
    return types;
}

// A random text of `chars` characters: ASCII that the path and delimiter
// functions care about, the characters above, other double-byte characters
// and now and then a lead byte standing alone or 0x80 / 0xFF.
inline std::string RandomText(std::mt19937& gen, std::size_t chars) {
    static const char ascii[] = "ab/\\|d.: -'\"\r\n,=\t";
    std::string s;
    for (std::size_t k = 0; k < chars; ++k) {
        switch (gen() % 10) {
        case 0: s += kNoReverse; break;
        case 1: s += kNiu; break;
        case 2: s += kJue; break;
        case 3: s += kYueDing; break;
        case 4: {  // any double-byte character
            s += static_cast<char>(0x81 + gen() % 0x7E);
            unsigned t = 0x40 + gen() % 0xBF;
            if (t == 0x7F) t = 0x80;
            s += static_cast<char>(t);
            break;
        }
        case 5:
            if (gen() % 4 == 0) {  // a lone lead before a character that is no trail
                s += static_cast<char>(0x81 + gen() % 0x7E);
                s += ' ';
            } else {
                s += static_cast<char>(gen() % 2 ? 0x80 : 0xFF);
            }
            break;
        default: s += ascii[gen() % (sizeof ascii - 1)]; break;
        }
    }
    return s;
}

}  // namespace gbktest
