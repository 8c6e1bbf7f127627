/*
 * Checks search, containment, replacement and delimiter routines for byte and UTF-16 texts against
 * hand-worked values and against slow reference versions. The references take their character
 * boundaries from the gbktest helpers and start again from the front of the text, so a difference
 * points at how a fast routine tracks boundaries. Pointer results are turned into offsets, with -1
 * for null, before they are compared. Heap texts that the replacement calls return are freed with
 * VRQ_Free after each check. Further tests put the inputs right before unreadable memory and
 * search a long text full of false candidates.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "runtime/alloc.h"
#include "tests/text/gbk_text.h"
#include "tests/text/locale_sweep.h"
#include "text/string_search.h"

namespace {

using gbktest::CharStarts;

using gbktest::Len;

// Folds a to z only, whatever the locale: 'x' (0x78) becomes 0x58 and bytes from 0x80 up stay as
// they are. The unsigned parameter keeps those high bytes from turning negative.
int Up(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Compares byte by byte with no notion of characters, so a trail byte in the letter range is
// folded too when cs is false. The caller must make sure that at + sub.size() lies within a; the
// loop bound in RefSearch does that.
bool Same(const std::string& a, std::size_t at, const std::string& sub, bool cs) {
    for (std::size_t i = 0; i < sub.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[at + i]);
        const auto y = static_cast<unsigned char>(sub[i]);
        if (cs ? x != y : Up(x) != Up(y)) return false;
    }
    return true;
}

// The search as the runtime defines it, with every walk from the start.
long RefSearch(const std::string& t, const std::string& sub, bool ansi, bool cs) {
    // A text or sub that begins with NUL counts as empty, whatever its size. Returning here also
    // keeps t.size() - sub.size() meaningful for the rest of the search.
    if (t.empty() || sub.empty() || t[0] == '\0' || sub[0] == '\0' || t.size() < sub.size()) return -1;
    const auto starts = CharStarts(t);
    // Turns the list of starts into flags by byte offset, so that each candidate can be tested
    // directly.
    std::vector<bool> isStart(t.size() + 1, false);
    for (auto s : starts) isStart[s] = true;
    for (std::size_t p = 0; p + sub.size() <= t.size(); ++p) {
        // In the ansi form a match must begin where a character begins; the byte form takes any
        // offset.
        if (ansi && !isStart[p]) continue;
        if (!Same(t, p, sub, cs)) continue;
        if (!ansi) return static_cast<long>(p);
        const std::size_t last = p + sub.size() - 1;
        // Rejects a match whose last byte is the first half of a two-byte character, and goes on
        // scanning. With t = 61 81 5C 62 and sub = 61 81, p is 0 and last is 1; offset 1 starts a
        // two-byte character, so the match would cut it.
        if (isStart[last] && gbktest::RefCharLen(t, last) == 2 && t[last] != '\0') continue;
        return static_cast<long>(p);
    }
    return -1;
}

// Searches what is left after each match as a text of its own, so boundaries are counted anew from
// the end of the match and inserted text is never searched. Matches cannot overlap: "aaa" with
// "aa" replaced by "b" gives "b" and the rest "a", so "ba".
std::string RefReplace(const std::string& t, const std::string& old, const std::string& nw, bool ansi, bool cs) {
    std::string out;
    std::string rest = t;
    for (;;) {
        const long at = RefSearch(rest, old, ansi, cs);
        // An empty old ends here in the first round and leaves the text unchanged. Otherwise rest
        // loses at least one byte per round, so the loop ends.
        if (at < 0) break;
        out += rest.substr(0, static_cast<std::size_t>(at)) + nw;
        rest = rest.substr(static_cast<std::size_t>(at) + old.size());
    }
    return out + rest;
}

// Looks from the end for a byte listed in delims whose type is not 2, and returns its byte offset.
int RefLastDelimiter(const std::string& delims, const std::string& t) {
    const auto types = gbktest::ByteTypes(t);
    for (long k = static_cast<long>(t.size()) - 1; k >= 0; --k) {
        if (delims.find(t[static_cast<std::size_t>(k)]) == std::string::npos) continue;
        if (types[static_cast<std::size_t>(k)] != 2) return static_cast<int>(k);
        // A hit of type 2 skips the byte before it as well, so the pair is passed over whole. For
        // delims 81 5C and the text 81 5C, the hit at k = 1 moves past offset 0 too and the result
        // is -1, although 81 is listed.
        --k;
    }
    return -1;
}

TEST(StringSearch, WorkedExamples) {
    EXPECT_TRUE(VR_AnsiContainsText("Hello", 5, "LL", 2));
    EXPECT_FALSE(VR_AnsiContainsStr("Hello", 5, "LL", 2));
    // A length of -1 means that the text runs to its NUL.
    EXPECT_TRUE(VR_ContainsText("Hello", -1, "ll", -1));
    const char* abc = "abcabc";
    EXPECT_EQ(VR_StrStr(abc, 6, "ca", 2, false), abc + 2);
    EXPECT_EQ(VR_TextText(abc, 6, "CA", 2), abc + 2);
    EXPECT_EQ(VR_StrStr(abc, 6, "", 0, false), nullptr);
    // The length limits the search, not the buffer: only "ab" may be seen here, though "abc"
    // follows in memory.
    EXPECT_EQ(VR_StrStr(abc, 2, "abc", 3, false), nullptr);

    // The only byte match starts on the trail byte of 乗.
    const std::string t = "a" + gbktest::kNoReverse + "b";
    EXPECT_EQ(VR_StrStr(t.c_str(), Len(t), "\\b", 2, true), nullptr);
    // The bytes are 61 81 5C 62, so the byte form finds 5C 62 at offset 2, inside the character.
    EXPECT_EQ(VR_StrStr(t.c_str(), Len(t), "\\b", 2, false), t.c_str() + 2);
    EXPECT_FALSE(VR_AnsiContainsStr(t.c_str(), Len(t), "\\", 1));
    EXPECT_TRUE(VR_ContainsStr(t.c_str(), Len(t), "\\", 1));
    // A match may not end on a lead byte.
    EXPECT_FALSE(VR_AnsiContainsStr(t.c_str(), Len(t), "a\x81", 2));

    // Starting from -1 shows whether the call sets the length at all. Both X and x match, so the
    // result has 5 - 2 + 2 * 2 = 7 bytes.
    int n = -1;
    char* r = VR_ReplaceText("aXbxc", 5, "x", 1, "--", 2, &n);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "a--b--c");
    EXPECT_EQ(n, 7);
    VRQ_Free(r);
    r = VR_ReplaceText("aXbxc", 5, "x", 1, "", 0, &n);
    EXPECT_STREQ(r, "abc");
    EXPECT_EQ(n, 3);
    VRQ_Free(r);
    // An empty search text matches nowhere, yet the result is still a heap copy that has to be
    // freed.
    r = VR_ReplaceStr("aaa", 3, "", 0, "b", 1, &n);
    EXPECT_STREQ(r, "aaa");
    VRQ_Free(r);
    // The only backslash byte is a trail byte, so the ansi form changes nothing, while the byte
    // form below replaces it and accepts a null out-length.
    r = VR_AnsiReplaceStr(t.c_str(), Len(t), "\\", 1, "/", 1, &n);
    EXPECT_EQ(std::string(r, static_cast<std::size_t>(n)), t);
    VRQ_Free(r);
    r = VR_ReplaceStr(t.c_str(), Len(t), "\\", 1, "/", 1, nullptr);
    EXPECT_STREQ(r, "a\x81/b");
    VRQ_Free(r);

    EXPECT_EQ(VR_LastDelimiter("/\\", "a/b\\c"), 3);
    EXPECT_EQ(VR_LastDelimiter("/\\", "abc"), -1);
    // The backslash at offset 3 is half of a character, so the slash at offset 1 is the last
    // delimiter.
    EXPECT_EQ(VR_LastDelimiter("/\\", ("a/" + gbktest::kNoReverse).c_str()), 1);

    const std::string twoThenSub = gbktest::kZhong + gbktest::kZhong + "xy";
    // The result counts characters from zero, not bytes: "xy" starts at byte 4, after two
    // characters of two bytes.
    EXPECT_EQ(VR_AnsiPos("xy", twoThenSub.c_str()), 2);
    EXPECT_EQ(VR_AnsiPos("zz", twoThenSub.c_str()), -1);
    EXPECT_EQ(VR_AnsiStrPos(t.c_str(), "\\"), nullptr);
    EXPECT_EQ(VR_AnsiStrPos("", "a"), nullptr);

    EXPECT_TRUE(VR_IsDelimiter("/", "a/b", 1));
    // Index 3 is the terminator and -1 lies before the text; both give false.
    EXPECT_FALSE(VR_IsDelimiter("/", "a/b", 3));
    EXPECT_FALSE(VR_IsDelimiter("/", "a/b", -1));
    // Neither half of a two-byte character is a delimiter, even when that very byte is listed.
    EXPECT_FALSE(VR_IsDelimiter("\\", t.c_str(), 2));
    EXPECT_FALSE(VR_IsDelimiter("\x81", t.c_str(), 1));
}

TEST(StringSearch, Utf16) {
    // The literal is split because b would otherwise be read as one more hex digit of the escape.
    const std::u16string t = u"a\xD83D\xDE00" "b";
    const int n = static_cast<int>(t.size());
    // Matching the high surrogate alone ends inside a character.
    EXPECT_EQ(VR_StrStrW(t.c_str(), n, u"a\xD83D", 2, true), nullptr);
    EXPECT_EQ(VR_StrStrW(t.c_str(), n, u"a\xD83D", 2, false), t.c_str());
    // The low surrogate is never a candidate of the Ansi form.
    EXPECT_EQ(VR_StrStrW(t.c_str(), n, u"\xDE00", 1, true), nullptr);
    EXPECT_TRUE(VR_AnsiContainsTextW(u"Hello", 5, u"LL", 2));
    EXPECT_FALSE(VR_ContainsStrW(u"Hello", 5, u"LL", 2));
    const char16_t* hello = u"xHello";
    EXPECT_EQ(VR_TextTextW(hello, -1, u"h", -1), hello + 1);
    int len = 0;
    char16_t* r = VR_AnsiReplaceTextW(u"aXbxc", 5, u"x", 1, u"--", 2, &len);
    EXPECT_EQ(std::u16string(r, static_cast<std::size_t>(len)), u"a--b--c");
    VRQ_Free(r);
    EXPECT_EQ(VR_LastDelimiterW(u"/", u"a/b/c"), 3);
    // The low surrogate at index 2 belongs to a pair, so the search goes on to the slash at 0. In
    // the next check both halves are listed and the pair is still passed over whole.
    EXPECT_EQ(VR_LastDelimiterW(u"\xDC00/", u"/\xD800\xDC00"), 0);
    EXPECT_EQ(VR_LastDelimiterW(u"\xDC00\xD800", u"\xD800\xDC00"), -1);
    EXPECT_TRUE(VR_IsDelimiterW(u"/", u"a/b", 1));
    EXPECT_FALSE(VR_IsDelimiterW(u"\xDE00", t.c_str(), 2));
}

// Random texts with trail bytes that look like ASCII: the searches,
// replacements and delimiter tests give what the walk from the start gives,
// in every locale, so none of them splits a character.
TEST(StringSearch, AgreesWithTheWalkFromTheStart) {
    ForEachLocale([] {
        // Seeding inside the callback starts each locale with the same random sequence, so a
        // failure in one locale can be repeated.
        std::mt19937 gen(3);
        // In GBK a second byte may be 0x40 to 0x7E, so \, |, d, a and A can be halves of
        // characters, while / and . cannot. The entries with high bytes add lone halves and pairs.
        static const char* const subs[] = {"\\", "|", "d", "a", "A", "\\b", "b/", "/", ".", "\x81", "\x81\\",
                                           "\xBE\xB6", "\xBE", "\xB6\xA1", "dA"};
        for (int round = 0; round < 400; ++round) {
            const std::string t = gbktest::RandomText(gen, gen() % 30);
            std::string sub;
            // Every third round cuts sub out of the text itself, 1 to 4 bytes from any offset, so
            // that real matches turn up and some begin or end inside a character.
            if (round % 3 == 0 && !t.empty()) {
                const std::size_t at = gen() % t.size();
                sub = t.substr(at, 1 + gen() % 4);
            } else {
                sub = subs[gen() % (sizeof subs / sizeof subs[0])];
            }
            for (const bool ansi : {false, true}) {
                for (const bool cs : {false, true}) {
                    const char* hit = StrStr(t.c_str(), Len(t), sub.c_str(), Len(sub), ansi, cs);
                    const long want = RefSearch(t, sub, ansi, cs);
                    ASSERT_EQ(hit ? hit - t.c_str() : -1, want) << t << " / " << sub << ' ' << ansi << cs;
                    ASSERT_EQ(ReplaceStr(t.c_str(), Len(t), sub.c_str(), Len(sub), "<>", 2, ansi, cs),
                              RefReplace(t, sub, "<>", ansi, cs))
                        << t << " / " << sub << ' ' << ansi << cs;
                }
            }
            const char* pos = VR_AnsiStrPos(t.c_str(), sub.c_str());
            // Only the start of the match has to be a character start here. Unlike RefSearch, this
            // check does not look at where the match ends, and it compares case exactly.
            long wantPos = -1;
            if (!t.empty() && !sub.empty()) {
                for (auto s : CharStarts(t))
                    if (t.compare(s, sub.size(), sub) == 0) { wantPos = static_cast<long>(s); break; }
            }
            ASSERT_EQ(pos ? pos - t.c_str() : -1, wantPos) << t << " / " << sub;

            for (const char* delims : {"/\\", "\\:", ".|", "\x81", "\x81\\", "d\xBE"})
                ASSERT_EQ(VR_LastDelimiter(delims, t.c_str()), RefLastDelimiter(delims, t)) << t << " / " << delims;
            // Only bytes of type 0 may count as delimiters, so a listed byte that is part of a
            // longer character must give false.
            const auto types = gbktest::ByteTypes(t);
            for (int i = 0; i < Len(t); ++i)
                ASSERT_EQ(VR_IsDelimiter("/\\|", t.c_str(), i),
                          types[static_cast<std::size_t>(i)] == 0 && std::strchr("/\\|", t[static_cast<std::size_t>(i)]))
                    << t << " @" << i;
        }
    });
}

// Texts copied so that they end where a readable page does, the page after
// them unreadable: a read beyond a text's length faults.
class GuardedPages {
public:
    // Maps two pages per slot, the first for the text and the second as its guard. If the mapping
    // fails, base_ stays null and the destructor has nothing to unmap.
    GuardedPages() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, kTexts * 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
        // Closes the odd pages: with two slots, pages 1 and 3 fault and pages 0 and 2 stay usable.
        for (std::size_t i = 0; base_ && i < kTexts; ++i) mprotect(base_ + (2 * i + 1) * page_, page_, PROT_NONE);
    }
    ~GuardedPages() {
        if (base_) munmap(base_, kTexts * 2 * page_);
    }
    // A copy would unmap the same pages a second time.
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    // The slot-th text (slot below kTexts), its last unit the page's last.
    template <class C>
    const C* Place(std::size_t slot, std::basic_string_view<C> s) {
        // The end is the first byte of the guard page, and the text is laid out backwards from it.
        // An empty text gets the guard address itself, so even a single read faults. The text must
        // fit in one page, and placing another in the same slot overwrites it.
        char* end = base_ + (2 * slot + 1) * page_;
        C* at = reinterpret_cast<C*>(end) - s.size();
        std::copy(s.begin(), s.end(), at);
        return at;
    }

    static constexpr std::size_t kTexts = 2;

private:
    std::size_t page_ = 0;
    char* base_ = nullptr;
};

// The counted searches, containment tests and replacements read their
// texts only up to the lengths given, an empty text not at all.
TEST(StringSearch, CountedTextsEndingAtAPageEnd) {
    GuardedPages pages;
    const struct {
        std::string_view text, sub;
        long at;  // where sub is, in every form, or -1
    } cases[] = {
        {"", "a", -1}, {"abc", "", -1}, {"", "", -1}, {"xab", "ab", 1}, {"xab", "b", 2}, {"ab", "abc", -1},
    };
    using Search = const char* (*)(const char*, int, const char*, int);
    using Contains = bool (*)(const char*, int, const char*, int);
    using Replace = char* (*)(const char*, int, const char*, int, const char*, int, int*);
    using SearchW = const char16_t* (*)(const char16_t*, int, const char16_t*, int);
    using ContainsW = bool (*)(const char16_t*, int, const char16_t*, int);
    using ReplaceW = char16_t* (*)(const char16_t*, int, const char16_t*, int, const char16_t*, int, int*);
    // A lambda without captures converts to a plain function pointer, so a call with a fixed last
    // argument can share the loop with the ordinary functions.
    const Search searches[] = {VR_TextText, [](const char* t, int tn, const char* s, int sn) {
                                   return VR_StrStr(t, tn, s, sn, true);
                               }};
    const SearchW searchesW[] = {VR_TextTextW, [](const char16_t* t, int tn, const char16_t* s, int sn) {
                                     return VR_StrStrW(t, tn, s, sn, false);
                                 }};
    for (const auto& c : cases) {
        const std::string why = "'" + std::string(c.text) + "' / '" + std::string(c.sub) + "'";
        // What a replacement by nothing must leave: "xab" without "ab" is "x". One erase is enough
        // because no case holds its sub twice.
        std::string rest(c.text);
        if (c.at >= 0) rest.erase(static_cast<std::size_t>(c.at), c.sub.size());

        const char* t = pages.Place(0, c.text);
        const char* sub = pages.Place(1, c.sub);
        // The placed texts have no NUL, so exact lengths are passed; -1 would run into the guard
        // page.
        const auto tn = static_cast<int>(c.text.size()), sn = static_cast<int>(c.sub.size());
        for (const bool ansi : {false, true})
            for (const bool cs : {false, true}) {
                const char* hit = StrStr(t, tn, sub, sn, ansi, cs);
                EXPECT_EQ(hit ? hit - t : -1, c.at) << why;
            }
        for (const Search search : searches) {
            const char* hit = search(t, tn, sub, sn);
            EXPECT_EQ(hit ? hit - t : -1, c.at) << why;
        }
        for (const Contains contains : {VR_AnsiContainsStr, VR_ContainsStr, VR_AnsiContainsText, VR_ContainsText})
            EXPECT_EQ(contains(t, tn, sub, sn), c.at >= 0) << why;
        for (const Replace replace : {VR_ReplaceText, VR_ReplaceStr, VR_AnsiReplaceText, VR_AnsiReplaceStr}) {
            int n = -1;
            char* r = replace(t, tn, sub, sn, "", 0, &n);
            ASSERT_NE(r, nullptr) << why;
            EXPECT_EQ(std::string(r, static_cast<std::size_t>(n)), rest) << why;
            VRQ_Free(r);
        }
        EXPECT_EQ(ReplaceStr(t, tn, sub, sn, "", 0, true, false), rest) << why;

        // Copying each char to one unit is right because the cases are ASCII, so tn and sn hold
        // for the wide texts too.
        const std::u16string wtext(c.text.begin(), c.text.end()), wsub(c.sub.begin(), c.sub.end());
        const std::u16string wrest(rest.begin(), rest.end());
        // Reuses both slots, so t and sub must not be read after this point.
        const char16_t* wt = pages.Place<char16_t>(0, wtext);
        const char16_t* ws = pages.Place<char16_t>(1, wsub);
        for (const SearchW search : searchesW) {
            const char16_t* hit = search(wt, tn, ws, sn);
            EXPECT_EQ(hit ? hit - wt : -1, c.at) << why;
        }
        for (const ContainsW contains :
             {VR_AnsiContainsStrW, VR_ContainsStrW, VR_AnsiContainsTextW, VR_ContainsTextW})
            EXPECT_EQ(contains(wt, tn, ws, sn), c.at >= 0) << why;
        for (const ReplaceW replace : {VR_ReplaceTextW, VR_ReplaceStrW, VR_AnsiReplaceTextW, VR_AnsiReplaceStrW}) {
            int n = -1;
            char16_t* r = replace(wt, tn, ws, sn, u"", 0, &n);
            ASSERT_NE(r, nullptr) << why;
            EXPECT_EQ(std::u16string(r, static_cast<std::size_t>(n)), wrest) << why;
            VRQ_Free(r);
        }
    }
}

// A text of many candidates: the work stays linear (a quadratic walk would
// not finish in the test's time).
TEST(StringSearch, ManyCandidatesInALongText) {
    std::string t;
    // Makes 400000 bytes in which every 5C is a trail byte, so each of the 200000 backslash
    // candidates has to be rejected.
    for (int i = 0; i < 200000; ++i) t += gbktest::kNoReverse;  // \x81\x5C repeated
    const int n = Len(t);
    EXPECT_EQ(VR_AnsiStrPos(t.c_str(), "\\"), nullptr);
    // 5C 81 occurs only across two neighbouring characters, 199999 times, and never at a character
    // start.
    EXPECT_EQ(StrStr(t.c_str(), n, "\\\x81", 2, true, true), nullptr);
    EXPECT_EQ(StrStr(t.c_str(), n, "\\\x81", 2, true, false), nullptr);
    EXPECT_EQ(VR_LastDelimiter("\\", t.c_str()), -1);
    // Both halves are listed, so each character gives a hit that must be skipped as a pair.
    EXPECT_EQ(VR_LastDelimiter("\x81\\", t.c_str()), -1);
    EXPECT_EQ(ReplaceStr(t.c_str(), n, "\\", 1, "/", 1, true, true), t);
}

}  // namespace
