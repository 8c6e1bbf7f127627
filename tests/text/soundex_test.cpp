/*
 * Checks Soundex codes as text, in comparisons and packed into integers, against fixed values. The
 * name examples run once per locale, since the codes must not depend on it. The integer tests go
 * both ways, from name to number and from number back to code. Texts returned by the VR_ functions
 * belong to the caller: Code frees them for the table checks, and the other tests call VRQ_Free
 * themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/alloc.h"
#include "tests/text/locale_sweep.h"
#include "text/soundex.h"

namespace {

// Copies the result before freeing it; a null result becomes "<null>", so a test can tell it from
// an empty text.
std::string Code(const char* text, int length) {
    char* p = VR_Soundex(text, length);
    std::string s = p ? p : "<null>";
    VRQ_Free(p);
    return s;
}

TEST(Soundex, NaraExamples) {
    ForEachLocale([] {
        struct Case {
            const char* name;
            const char* code;
        };
        // In "Ashcraft" the s and c share the digit 2 and the h between them does not part them,
        // so they count once: A261. In "Tymczak" the vowel between z and k does part them, giving
        // 2 twice: T522.
        const Case cases[] = {{"Robert", "R163"}, {"Rupert", "R163"}, {"Ashcraft", "A261"}, {"Tymczak", "T522"},
                              {"Pfister", "P236"}, {"A", "A000"},     {"", "0000"},        {"Lloyd", "L300"},
                              {"Gutierrez", "G362"}, {"Jackson", "J250"}, {"ifrit", "I163"}};
        for (const auto& c : cases) EXPECT_EQ(Code(c.name, 4), c.code) << c.name;
        EXPECT_TRUE(VR_AnsiResemblesText("Smith", "Smyth"));
        EXPECT_TRUE(VR_SoundexProcW(u"Robert", u"Rupert"));
        EXPECT_FALSE(VR_SoundexProc("Robert", "Tymczak"));
    });
    // A length below the code's own does not cut it: b gives 1, c gives 2, and A12 comes back even
    // for 0.
    EXPECT_EQ(Code("abc", 0), "A12");
    EXPECT_EQ(Code("abc", 1), "A12");
    EXPECT_EQ(Code("", 0), "");
    EXPECT_EQ(Code("", 1025), "");
    EXPECT_EQ(Code("x", 2000), "");
    EXPECT_EQ(Code(nullptr, 3), "000");
    EXPECT_EQ(Code("Rob3rt", 4), "R163");  // a digit has no code: the letters around it count apart
    EXPECT_EQ(Soundex("\xD6\xD0", 4).substr(1), "000");
    char16_t* w = VR_SoundexW(u"Robert", 4);
    EXPECT_EQ(std::u16string(w), u"R163");
    VRQ_Free(w);
    EXPECT_LT(VR_SoundexCompare("Ashcraft", "Robert", 4), 0);
    EXPECT_EQ(VR_SoundexCompare("Robert", "Rupert", 4), 0);
    EXPECT_EQ(VR_SoundexCompareW(u"Robert", u"Robert", 3), 0);
    EXPECT_GT(VR_SoundexCompare("Robert", "Rob", 0), 0);  // R163 against R1
}

TEST(Soundex, IntegerForms) {
    // R is 17 counting A as 0, and ((17*26 + 1)*7 + 6)*7 + 3 = 21752.
    EXPECT_EQ(VR_SoundexWord("Robert"), 21752);
    char* p = VR_DecodeSoundexWord(21752);
    EXPECT_STREQ(p, "R163");
    VRQ_Free(p);
    // The same number times 9 plus the length: 21752*9 + 4 = 195772. For length 1 only the letter
    // goes in: 17*9 + 1 = 154.
    EXPECT_EQ(VR_SoundexInt("Robert", 4), 195772);
    EXPECT_EQ(VR_SoundexInt("Robert", 1), 154);
    EXPECT_EQ(VR_SoundexIntW(u"Robert", 4), 195772);
    EXPECT_EQ(VR_SoundexInt("", 0), 0);
    p = VR_DecodeSoundexInt(195772);
    EXPECT_STREQ(p, "R163");
    VRQ_Free(p);
    p = VR_DecodeSoundexInt(154);
    EXPECT_STREQ(p, "R");
    VRQ_Free(p);
    char16_t* w = VR_DecodeSoundexWordW(21752);
    EXPECT_EQ(std::u16string(w), u"R163");
    VRQ_Free(w);
    // The integer form gives back the code at every length from 2 to 8, and
    // the letter alone at length 1.
    for (const char* name : {"Robert", "Ashcraft", "Pfister", "Washington", "Lee"}) {
        EXPECT_EQ(DecodeSoundexInt(SoundexInt(name, 1)), Soundex(name, 1).substr(0, 1)) << name;
        for (int n = 2; n <= 8; ++n) EXPECT_EQ(DecodeSoundexInt(SoundexInt(name, n)), Soundex(name, n)) << name << n;
    }
    // Long codes wrap instead of overflowing.
    VR_SoundexInt("Bcdfgjklmnpqrstvxz", 255);
}

}  // namespace
