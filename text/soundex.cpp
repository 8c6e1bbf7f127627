/*
 * Reduces words to sound codes, a leading character followed by digits, so that words that sound
 * alike can be matched. Code builds the text form; the comparisons work on it directly, while Word
 * and Integer pack it into numbers that DecodeWord and DecodeInteger unpack. The helpers are
 * templates over the character type, and the C++ functions choose the type and let exceptions
 * through. The extern "C" functions catch them and answer null, false or 0. The only shared data
 * is a constant table, so calls need no order.
 */
#include "text/soundex.h"

#include <algorithm>
#include <type_traits>

#include "runtime/alloc.h"

namespace {

// Codes of 'A' (0x41) to 'z' (0x7A): -1 for H and W, 0 for vowels, Y and
// the six characters between the two alphabets.
constexpr int kCodes[58] = {
    0, 1, 2, 3, 0, 1, 2, -1, 0, 2, 2, 4, 5, 5, 0, 1, 2, 6, 2, 3, 0, 1, -1, 2, 0, 2,  // A..Z
    0, 0, 0, 0, 0, 0,                                                                   // [ \ ] ^ _ `
    0, 1, 2, 3, 0, 1, 2, -1, 0, 2, 2, 4, 5, 5, 0, 1, 2, 6, 2, 3, 0, 1, -1, 2, 0, 2,  // a..z
};

// Kept apart from -1 because the two act differently in Code: a character outside the table ends a
// run of equal codes, H and W do not.
constexpr int kNoEntry = -2;

template <class C>
int CodeOf(C c) {
    const auto v = static_cast<unsigned long>(static_cast<std::make_unsigned_t<C>>(c));
    // 'z' - 'A' is 57, the last index of kCodes, so the range test keeps the lookup in bounds.
    return v >= 'A' && v <= 'z' ? kCodes[v - 'A'] : kNoEntry;
}

// For a length of 2 or more the result is either empty or exactly length characters. "Robert" with
// 4 gives R, then 1 for b, 6 for r and 3 for t: "R163".
template <class C>
std::basic_string<C> Code(const C* text, int length) {
    const std::size_t textLength = text ? std::char_traits<C>::length(text) : 0;
    // Null and empty texts have no first letter and give zeros alone, "0000" for 4.
    if (textLength == 0) {
        if (length > 1024 || length <= 0) return {};
        return std::basic_string<C>(static_cast<std::size_t>(length), C('0'));
    }
    // Limits the zero padding to about 1024 characters; the sum is done in long long so that it
    // cannot overflow an int.
    if (static_cast<long long>(textLength) + 1024 < length) return {};
    std::basic_string<C> code;
    const C first = text[0];
    // Only ASCII small letters are raised; another first character stays as it is, so "7up" with 4
    // gives "7100".
    code += first >= C('a') && first <= C('z') ? C(first - 32) : first;
    // The first letter's code counts as already written: in "Pfister" the f shares code 1 with P
    // and is dropped, giving "P236".
    int last = std::max(CodeOf(first), 0);
    for (std::size_t i = 1; i < textLength; ++i) {
        const int c = CodeOf(text[i]);
        if (c == kNoEntry) {
            // A break lets the same code be written again: "b-b" with 4 gives "B100".
            last = 0;
        } else if (c >= 1 && c != last) {
            code += C('0' + c);
            if (static_cast<long long>(code.size()) == length) return code;
            last = c;
        } else if (c >= 0) {
            // Reached by vowels and by repeats. A vowel sets last to 0, so the k of "Tymczak" is
            // written after the z of the same code: "T522". In "Ashcraft" the h leaves last at 2,
            // so the c is dropped: "A261".
            last = c;
        }  // H and W (-1) leave the last code as it was
    }
    if (static_cast<long long>(code.size()) < length) code.resize(static_cast<std::size_t>(length), C('0'));
    return code;
}

template <class C>
int Compare(const std::basic_string<C>& a, const std::basic_string<C>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

// Positions past the end read as 0, like the padding.
template <class C>
int Digit(const std::basic_string<C>& code, std::size_t i) {
    return i < code.size() ? static_cast<int>(code[i]) - '0' : 0;
}

template <class C>
std::uint16_t Word(const C* text) {
    const auto code = Code(text, 4);
    if (code.empty()) return 0;
    const unsigned letter = static_cast<unsigned>(code[0]) - 'A';
    // Mixed radix: 26 for the first digit, 7 for the others. "R163" gives 17 * 26 + 1 = 443, then
    // 3107, then 21752. The largest letter code, "Z666", gives 32192 and fits 16 bits.
    const unsigned v = ((letter * 26 + static_cast<unsigned>(Digit(code, 1))) * 7 + static_cast<unsigned>(Digit(code, 2))) * 7 +
                       static_cast<unsigned>(Digit(code, 3));
    return static_cast<std::uint16_t>(v);
}

template <class C>
std::basic_string<C> Number(int v) {
    std::basic_string<C> out;
    const std::string digits = std::to_string(v);
    for (const char d : digits) out += C(d);
    return out;
}

template <class C>
std::basic_string<C> DecodeWord(std::uint16_t w) {
    // 1274 is 26 * 7 * 7, the weight of the letter in Word; 21752 / 1274 is 17, which is 'R'.
    std::basic_string<C> out(1, C('A' + w / 1274));
    // Word puts 0 to 6 here, but other values can hold up to 25, hence Number and not a single
    // character: 490 decodes to "A1000".
    out += Number<C>((w / 49) % 26);
    out += C('0' + (w / 7) % 7);
    out += C('0' + w % 7);
    return out;
}

template <class C>
int Integer(const C* text, int length) {
    const auto code = Code(text, length);
    if (code.empty()) return 0;
    const unsigned n = static_cast<unsigned char>(length);
    // Unsigned: long codes wrap instead of overflowing.
    unsigned r = static_cast<unsigned>(code[0]) - 'A';
    if (n >= 2) {
        r = r * 26 + static_cast<unsigned>(Digit(code, 1));
        for (std::size_t i = 2; i < n; ++i) r = r * 7 + static_cast<unsigned>(Digit(code, i));
    }
    // The length goes in as the remainder by 9, so DecodeInteger can restore letter codes of
    // lengths 2 to 8. "R163" with 4 gives 21752 * 9 + 4 = 195772.
    return static_cast<int>(r * 9 + n);
}

template <class C>
std::basic_string<C> DecodeInteger(int v) {
    const int n = v % 9;
    int r = v / 9;
    std::basic_string<C> digits;
    // The last digit has the lowest weight and comes off first, so each one is inserted at the
    // front: 195772 yields 3, then 6, and leaves 443 for the first digit and the letter.
    for (int i = n - 1; i >= 2; --i) {
        digits.insert(digits.begin(), C('0' + r % 7));
        r /= 7;
    }
    C letter;
    if (n >= 2) {
        digits.insert(0, Number<C>(r % 26));
        letter = C('A' + r / 26);
    } else {
        // With a remainder of 0 or 1 there are no digits, so 0 decodes to "A".
        letter = C('A' + r);
    }
    return std::basic_string<C>(1, letter) + digits;
}

// make runs inside the try, so a failure while building the text gives null just as one while
// copying it does.
template <class C, class F>
C* SoundexCopy(F&& make) {
    try {
        const std::basic_string<C> s = make();
        if constexpr (sizeof(C) == 1)
            return VRQ_Strdup(s.c_str());
        else
            return VRQ_WStrdup(s.c_str());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

std::string Soundex(const char* text, int length) { return Code(text, length); }
std::u16string Soundex(const char16_t* text, int length) { return Code(text, length); }
// Two empty codes are equal too, and null matches "" because both give the same zeros.
bool SoundexSimilar(const char* a, const char* b, int length) { return Code(a, length) == Code(b, length); }
bool SoundexSimilar(const char16_t* a, const char16_t* b, int length) { return Code(a, length) == Code(b, length); }
std::uint16_t SoundexWord(const char* text) { return Word(text); }
std::uint16_t SoundexWord(const char16_t* text) { return Word(text); }
std::string DecodeSoundexWord(std::uint16_t word) { return DecodeWord<char>(word); }
// The argument does not show the character type and overloads cannot differ by return type alone,
// hence the W name.
std::u16string DecodeSoundexWordW(std::uint16_t word) { return DecodeWord<char16_t>(word); }
int SoundexInt(const char* text, int length) { return Integer(text, length); }
int SoundexInt(const char16_t* text, int length) { return Integer(text, length); }
std::string DecodeSoundexInt(int value) { return DecodeInteger<char>(value); }
std::u16string DecodeSoundexIntW(int value) { return DecodeInteger<char16_t>(value); }

extern "C" {

char* VR_Soundex(const char* text, int length) {
    return SoundexCopy<char>([&] { return Soundex(text, length); });
}
char16_t* VR_SoundexW(const char16_t* text, int length) {
    return SoundexCopy<char16_t>([&] { return Soundex(text, length); });
}
bool VR_SoundexSimilar(const char* a, const char* b, int length) {
    try {
        return SoundexSimilar(a, b, length);
    } catch (...) {
        return false;
    }
}
bool VR_SoundexSimilarW(const char16_t* a, const char16_t* b, int length) {
    try {
        return SoundexSimilar(a, b, length);
    } catch (...) {
        return false;
    }
}
// Four characters are compared: "Robert" and "Rupert" both give "R163" and match.
bool VR_SoundexProc(const char* a, const char* b) { return VR_SoundexSimilar(a, b, 4); }
bool VR_SoundexProcW(const char16_t* a, const char16_t* b) { return VR_SoundexSimilarW(a, b, 4); }
bool VR_AnsiResemblesText(const char* a, const char* b) { return VR_SoundexSimilar(a, b, 4); }
bool VR_AnsiResemblesTextW(const char16_t* a, const char16_t* b) { return VR_SoundexSimilarW(a, b, 4); }
int VR_SoundexCompare(const char* a, const char* b, int length) {
    try {
        return Compare(Code(a, length), Code(b, length));
    } catch (...) {
        // A failure looks the same as equal codes.
        return 0;
    }
}
int VR_SoundexCompareW(const char16_t* a, const char16_t* b, int length) {
    try {
        return Compare(Code(a, length), Code(b, length));
    } catch (...) {
        return 0;
    }
}
std::uint16_t VR_SoundexWord(const char* text) {
    try {
        return Word(text);
    } catch (...) {
        // 0 is also the word of "A000", so it does not prove a failure.
        return 0;
    }
}
std::uint16_t VR_SoundexWordW(const char16_t* text) {
    try {
        return Word(text);
    } catch (...) {
        return 0;
    }
}
char* VR_DecodeSoundexWord(std::uint16_t word) {
    return SoundexCopy<char>([&] { return DecodeSoundexWord(word); });
}
char16_t* VR_DecodeSoundexWordW(std::uint16_t word) {
    return SoundexCopy<char16_t>([&] { return DecodeSoundexWordW(word); });
}
int VR_SoundexInt(const char* text, int length) {
    try {
        return Integer(text, length);
    } catch (...) {
        // Integer gives 0 for an empty code as well; a letter code of length 2 to 8 gives at least
        // 2.
        return 0;
    }
}
int VR_SoundexIntW(const char16_t* text, int length) {
    try {
        return Integer(text, length);
    } catch (...) {
        return 0;
    }
}
char* VR_DecodeSoundexInt(int value) {
    return SoundexCopy<char>([&] { return DecodeSoundexInt(value); });
}
char16_t* VR_DecodeSoundexIntW(int value) {
    return SoundexCopy<char16_t>([&] { return DecodeSoundexIntW(value); });
}

}  // extern "C"
