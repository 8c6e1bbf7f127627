// The runtime's printf over VRQ values: the runtime's examples, widths and
// precisions from arguments, the capacity, and the UTF-16 form.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "runtime/lobject.h"
#include "tests/runtime/value_state_fixture.h"
#include "text/format_buf.h"
#include "text/format_settings.h"

namespace {

// The cells are built by hand without a state; a number sits in the cell itself, so there is
// nothing to release.
TObject Int(std::int32_t v) {
    TObject o;
    o.tag = VT_INT;
    o.value.i = v;
    return o;
}
TObject Int64(std::int64_t v) {
    TObject o;
    o.tag = VT_INT64;
    o.value.i64 = v;
    return o;
}
TObject Dbl(double v) {
    TObject o;
    o.tag = VT_DOUBLE;
    o.value.d = v;
    return o;
}
// Borrowed texts: the cells never free them.
TObject Str(const char* s) {
    TObject o;
    o.tag = VT_STRING;
    o.value.s = const_cast<char*>(s);
    // The stored length counts the terminator: "abc" has 4. An empty string therefore has length
    // 1, not 0.
    o.aux.len = static_cast<std::int32_t>(std::strlen(s) + 1);
    o.own = OWN_CONST;
    return o;
}
TObject WStr(const char16_t* s) {
    TObject o;
    o.tag = VT_WSTRING;
    o.value.ws = const_cast<char16_t*>(s);
    // Counted in UTF-16 units, not bytes, again with the terminator.
    o.aux.len = static_cast<std::int32_t>(std::char_traits<char16_t>::length(s) + 1);
    o.own = OWN_CONST;
    return o;
}
// Stores raw bits under a chosen tag. The pointers in the %p tests are plain numbers that nothing
// may follow; aux is there for VT_SELF, whose %p prints that word and not the payload.
TObject Tagged(int tag, std::uint64_t payload, std::uint64_t aux = 0) {
    TObject o;
    o.tag = static_cast<std::uint8_t>(tag);
    o.value.i64 = static_cast<std::int64_t>(payload);
    o.aux.word = aux;
    o.own = OWN_CONST;
    return o;
}

// The currency patterns keep their defaults, and the %m tests depend on them: a negative amount is
// expected in brackets, as in ($3.00).
TFormatSettings Plain() {
    TFormatSettings fs;
    fs.DecimalSeparator = '.';
    fs.ThousandSeparator = ',';
    fs.CurrencyString = "$";
    fs.CurrencyDecimals = 2;
    return fs;
}

// The code is the length written, or negative on failure: -1 for a bad format or argument, -2 when
// the capacity runs out. The text is left empty on failure.
struct Result {
    int code;
    std::string text;
};

// The narrow form, checked against the UTF-16 form.
Result Format(const char* format, std::vector<TObject> args, int capacity = 256,
              const TFormatSettings& fs = Plain()) {
    // A capacity of zero or less still gets a real buffer of eight guard characters, while the
    // function under test receives the capacity unchanged.
    std::vector<char> buf(static_cast<std::size_t>(capacity > 0 ? capacity : 0) + 8, '#');
    const int code = FormatBufA(buf.data(), capacity, format, static_cast<int>(std::strlen(format)), args.data(),
                                static_cast<int>(args.size()), &fs);
    const std::string text(buf.data(), code >= 0 ? static_cast<std::size_t>(code) : 0);
    // A text that fills the buffer exactly has no terminator, so the NUL is looked for only when
    // there was room for it.
    if (code >= 0 && code < capacity) {
        EXPECT_EQ(buf[static_cast<std::size_t>(code)], '\0') << format;
    }
    for (std::size_t i = static_cast<std::size_t>(capacity > 0 ? capacity : 0); i < buf.size(); ++i)
        EXPECT_EQ(buf[i], '#') << "wrote past the capacity: " << format;

    // Widens byte by byte, which is right only for ASCII. Formats and string arguments passed
    // through this helper must stay ASCII, or the two forms would differ for no fault of the
    // formatter.
    std::u16string wformat(format, format + std::strlen(format));
    std::vector<char16_t> wbuf(buf.size(), u'#');
    const int wcode = FormatBufW(wbuf.data(), capacity, wformat.c_str(), static_cast<int>(wformat.size()),
                                 args.data(), static_cast<int>(args.size()), &fs);
    // Both forms must fail with the same code as well, not just agree on success.
    EXPECT_EQ(wcode, code) << format;
    if (code >= 0) {
        EXPECT_EQ(std::u16string(wbuf.data(), static_cast<std::size_t>(wcode)), std::u16string(text.begin(), text.end()));
    }
    return {code, text};
}

// An argument list with a comma inside its braces must be wrapped in parentheses, as in
// (Args{Int(1), Int(2)}), or the preprocessor splits it into two macro arguments. The expected
// text is evaluated again at each use, so c_str() of a temporary is still alive in each
// comparison.
#define EXPECT_FORMAT(fmt, args, expected)               \
    do {                                                 \
        const Result r_ = Format(fmt, args);             \
        EXPECT_EQ(r_.code, static_cast<int>(std::strlen(expected))) << fmt; \
        EXPECT_EQ(r_.text, expected) << fmt;             \
    } while (0)

#define EXPECT_CODE(fmt, args, code_) EXPECT_EQ(Format(fmt, args).code, code_) << fmt

using Args = std::vector<TObject>;

TEST(FormatBuf, Integers) {
    EXPECT_FORMAT("%d", Args{Int(42)}, "42");
    // For integers the width pads with spaces and the precision is a least number of digits filled
    // with zeros. The sign is not one of them: %8.4d of -42 makes -0042 first and then pads it to
    // eight.
    EXPECT_FORMAT("%5d|", Args{Int(42)}, "   42|");
    EXPECT_FORMAT("%-5d|", Args{Int(42)}, "42   |");
    EXPECT_FORMAT("%.4d", Args{Int(42)}, "0042");
    EXPECT_FORMAT("%8.4d", Args{Int(-42)}, "   -0042");
    EXPECT_FORMAT("%x", Args{Int(255)}, "FF");
    EXPECT_FORMAT("%b", Args{Int(5)}, "101");
    EXPECT_FORMAT("%o", Args{Int(8)}, "10");
    // Unsigned, hex and binary output follow the size of the argument: -1 is 4294967295 from 32
    // bits, and sixteen F digits from 64.
    EXPECT_FORMAT("%u", Args{Int(-1)}, "4294967295");
    EXPECT_FORMAT("%b", Args{Int(-1)}, std::string(32, '1').c_str());
    EXPECT_FORMAT("%d", Args{Dbl(3.7)}, "3");
    EXPECT_FORMAT("%d", Args{Int64(INT64_MIN)}, "-9223372036854775808");
    EXPECT_FORMAT("%x", Args{Int64(-1)}, "FFFFFFFFFFFFFFFF");
    EXPECT_FORMAT("%.17d", Args{Int(7)}, "7");         // above 16 for 32 bits: no minimum
    EXPECT_FORMAT("%.17d", Args{Int64(7)}, "00000000000000007");
    // Binary takes longer minimums than the other letters, but 33 is more than a 32-bit value has
    // digits, so it is dropped; the 64-bit value below is padded to 33.
    EXPECT_FORMAT("%.33b", Args{Int(1)}, "1");
    EXPECT_FORMAT("%.33b", Args{Int64(1)}, "000000000000000000000000000000001");
}

TEST(FormatBuf, Reals) {
    // Without a precision %f writes two decimals, and %e writes 15 significant digits with at
    // least three exponent digits. A precision of 20 for %e falls back to those 15.
    EXPECT_FORMAT("%f", Args{Dbl(1.5)}, "1.50");
    EXPECT_FORMAT("%.0f", Args{Dbl(2.5)}, "3");
    EXPECT_FORMAT("%e", Args{Dbl(1234.5)}, "1.23450000000000E+003");
    EXPECT_FORMAT("%g", Args{Dbl(1e21)}, "1E021");
    EXPECT_FORMAT("%g", Args{Dbl(0.1)}, "0.1");
    EXPECT_FORMAT("%n", Args{Dbl(1234567.891)}, "1,234,567.89");
    EXPECT_FORMAT("%m", Args{Dbl(-3)}, "($3.00)");
    // The real letters take integers too, here and for the Int64 below, while %d cuts a real down
    // to its whole part.
    EXPECT_FORMAT("%.1m", Args{Int(3)}, "$3.0");
    EXPECT_FORMAT("%8.1f|", Args{Int64(-2)}, "    -2.0|");
    EXPECT_FORMAT("%-8.3g|", Args{Dbl(3.14159)}, "3.14    |");
    EXPECT_FORMAT("%.20e", Args{Dbl(1)}, "1.00000000000000E+000");
}

// %f, %n and %m ask for 18 significant digits; their decimals still round a
// price as it was typed, as 15 digits do.
TEST(FormatBuf, PricesRoundAsTyped) {
    const struct {
        double v;
        const char* fixed;
        const char* number;
    } cases[] = {
        {2.675, "2.68", "2.68"},
        {1.005, "1.01", "1.01"},
        {4.555, "4.56", "4.56"},
        {620.005, "620.01", "620.01"},
        {-2.675, "-2.68", "-2.68"},
        {68161.305, "68161.31", "68,161.31"},
        {1234.565, "1234.57", "1,234.57"},
        {158026273711306.94, "158026273711306.94", "158,026,273,711,306.94"},
    };
    for (const auto& c : cases) {
        EXPECT_FORMAT("%.2f", Args{Dbl(c.v)}, c.fixed);
        EXPECT_FORMAT("%f", Args{Dbl(c.v)}, c.fixed);
        EXPECT_FORMAT("%.2n", Args{Dbl(c.v)}, c.number);
        // Builds the %m text from the %n text: a leading minus is skipped and brackets take its
        // place, so -2.68 becomes ($2.68).
        const std::string money = c.v < 0 ? "($" + std::string(c.number + 1) + ")" : "$" + std::string(c.number);
        EXPECT_FORMAT("%.2m", Args{Dbl(c.v)}, money.c_str());
    }
    EXPECT_FORMAT("%.17f", Args{Dbl(0.1)}, "0.10000000000000001");
    EXPECT_FORMAT("%.3f", Args{Dbl(1.0005)}, "1.001");

    // Past 17 decimals the text is that of 17, rounded there rather than
    // cut: prices below 0.1 read as typed.
    EXPECT_FORMAT("%.18f", Args{Dbl(0.075)}, "0.07500000000000000");
    EXPECT_FORMAT("%.18n", Args{Dbl(0.0123)}, "0.01230000000000000");
    EXPECT_FORMAT("%.18m", Args{Dbl(-0.0999)}, "($0.09990000000000000)");
    EXPECT_FORMAT("%.18f", Args{Dbl(0.1)}, "0.10000000000000001");
    int cut = 0;
    for (int k = 1000; k < 10000; ++k) {  // 0.01000 .. 0.09999
        char typed[32];
        std::snprintf(typed, sizeof typed, "0.0%04d", k);
        const double v = std::strtod(typed, nullptr);
        // The typed text is always 7 characters long, so 12 zeros bring it to 19: "0." and 17
        // decimals, although 18 were asked for.
        const std::string padded = std::string(typed) + std::string(19 - std::strlen(typed), '0');
        for (const char* spec : {"%.18f", "%.18n"}) {
            const Result r = Format(spec, Args{Dbl(v)});
            if (r.text != padded && ++cut <= 10) ADD_FAILURE() << spec << " of " << typed << ": " << r.text;
        }
    }
    EXPECT_EQ(cut, 0);

    // Random prices n.nn5 below a million, read from their text.
    std::mt19937_64 rng(675);
    int wrong = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto cents = static_cast<long long>(rng() % 100000000);
        char typed[32], rounded[32];
        std::snprintf(typed, sizeof typed, "%lld.%02lld5", cents / 100, cents % 100);
        // 267 cents are typed as 2.675 and expected as 2.68; 299 cents carry over to 3.00.
        std::snprintf(rounded, sizeof rounded, "%lld.%02lld", (cents + 1) / 100, (cents + 1) % 100);
        const Result r = Format("%.2f", Args{Dbl(std::strtod(typed, nullptr))});
        if (r.text != rounded && ++wrong <= 10) ADD_FAILURE() << typed << ": " << r.text;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(FormatBuf, Strings) {
    // For strings the precision is an upper limit, so a larger one adds nothing: %.5s leaves "-12"
    // alone and does not fill it with zeros as it would a number.
    EXPECT_FORMAT("%.2s", Args{Str("abc")}, "ab");
    EXPECT_FORMAT("%5s", Args{Str("abc")}, "  abc");
    EXPECT_FORMAT("%-5s|", Args{Str("abc")}, "abc  |");
    EXPECT_FORMAT("%.5s", Args{Str("-12")}, "-12");
    EXPECT_FORMAT("%s", Args{WStr(u"wide")}, "wide");
    EXPECT_FORMAT("[%s]", Args{Str("")}, "[]");
}

TEST(FormatBuf, IndexesAndStars) {
    EXPECT_FORMAT("%1:d %0:d", (Args{Int(1), Int(2)}), "2 1");
    // An index with no number counts as 0, and the next plain specifier goes on from the argument
    // after it.
    EXPECT_FORMAT("%:d %d", (Args{Int(1), Int(2)}), "1 2");
    EXPECT_FORMAT("%*d", (Args{Int(5), Int(42)}), "   42");
    // A negative width from an argument means left alignment. Together with a written minus, as in
    // the next line, the two cancel and the text is aligned right again.
    EXPECT_FORMAT("%*d", (Args{Int(-5), Int(42)}), "42   ");
    EXPECT_FORMAT("%-*d|", (Args{Int(-5), Int(42)}), "   42|");
    EXPECT_FORMAT("%.*f", (Args{Int(3), Dbl(1)}), "1.000");
    // The stars take arguments in order before the value: width 6 from a real, precision 3 from a
    // 64-bit integer, then 4 gives 004 behind three spaces.
    EXPECT_FORMAT("%*.*d", (Args{Dbl(6), Int64(3), Int(4)}), "   004");
    EXPECT_CODE("%*d", (Args{Str("5"), Int(42)}), -1);
    // The star uses up the only argument, so none is left for %d.
    EXPECT_CODE("%*d", (Args{Int(5)}), -1);
    EXPECT_CODE("%.*d", Args{}, -1);
}

TEST(FormatBuf, PercentsAndErrors) {
    EXPECT_FORMAT("%%", Args{}, "%");
    EXPECT_FORMAT("abc%", Args{}, "abc");
    // An unknown letter writes nothing but still needs an argument: the same format fails below
    // when the list is empty.
    EXPECT_FORMAT("%y", Args{Int(1)}, "");
    EXPECT_FORMAT("a%5", Args{Int(1)}, "a");   // no type letter: the format ends
    EXPECT_FORMAT("a%5 b", Args{Int(1)}, "a");
    EXPECT_CODE("%y", Args{}, -1);
    EXPECT_CODE("%d", Args{}, -1);
    EXPECT_CODE("%d", Args{Str("1")}, -1);
    EXPECT_CODE("%s", Args{Int(1)}, -1);
    EXPECT_CODE("%f", Args{Str("1")}, -1);
    EXPECT_CODE("%p", Args{Tagged(VT_TABLE, 0x1234)}, -1);
    // One above the largest width accepted, 10485760, which the capacity test uses.
    EXPECT_CODE("%10485761d", Args{Int(1)}, -1);
    EXPECT_CODE("%*d", (Args{Int(INT_MIN), Int(1)}), -1);
    // Runs of digits are limited in length as well as in value: 201 characters fail, while the 200
    // below, 199 zeros and a 1, read as precision 1.
    EXPECT_CODE(("%" + std::string(201, '1') + "d").c_str(), Args{Int(1)}, -1);
    EXPECT_CODE(("%." + std::string(201, '0') + "1d").c_str(), Args{Int(1)}, -1);
    EXPECT_FORMAT(("%." + std::string(199, '0') + "1d").c_str(), Args{Int(7)}, "7");
    EXPECT_CODE("%99999999999:d", Args{Int(1)}, -1);
    EXPECT_FORMAT("%p", Args{Tagged(VT_FUNCTION, 0x1F)}, "000000000000001F");
    EXPECT_FORMAT("%p", Args{Tagged(VT_SELF, 1, 0xABC)}, "0000000000000ABC");
    EXPECT_FORMAT("%20p|", Args{Tagged(VT_CFUNCTION, 2)}, "    0000000000000002|");
}

TEST(FormatBuf, Capacity) {
    // An exact fit succeeds: the capacity counts characters, and the terminator is dropped when
    // there is no room for it.
    Result r = Format("abc", Args{}, 3);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.text, "abc");
    r = Format("abcdef", Args{}, 3);
    EXPECT_EQ(r.code, -2);
    r = Format("%-6s", Args{Str("abcdef")}, 3);
    EXPECT_EQ(r.code, -2);
    r = Format("%8d", Args{Int(1)}, 4);
    EXPECT_EQ(r.code, -2);
    // An empty result needs no room at all, so capacity 0 is an error only once there is a
    // character to write.
    EXPECT_EQ(Format("", Args{}, 0).code, 0);
    EXPECT_EQ(Format("x", Args{}, 0).code, -2);
    EXPECT_EQ(Format("x", Args{}, -5).code, -2);
    // A width that is huge but allowed stops at the capacity.
    EXPECT_EQ(Format("%10485760d", Args{Int(1)}, 100).code, -2);
    // What was written before the capacity ran out stays.
    char buf[4] = {'#', '#', '#', '#'};
    const TFormatSettings fs = Plain();
    EXPECT_EQ(FormatBufA(buf, 3, "abcdef", 6, nullptr, 0, &fs), -2);
    // The fourth character lies past the capacity and must keep its filler.
    EXPECT_EQ(std::string(buf, 4), "abc#");
}

TEST(FormatBuf, NullsLengthsAndWideCapacity) {
    char buf[16];
    // A null buffer or a null format gives 0, not an error code. Null settings are accepted in all
    // the calls of this test.
    EXPECT_EQ(FormatBufA(nullptr, 16, "x", 1, nullptr, 0, nullptr), 0);
    EXPECT_EQ(FormatBufA(buf, 16, nullptr, 1, nullptr, 0, nullptr), 0);
    // An explicit length ends the format before its terminator; -1 measures it up to the NUL.
    EXPECT_EQ(FormatBufA(buf, 16, "abcdef", 3, nullptr, 0, nullptr), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(FormatBufA(buf, 16, "abcdef", -1, nullptr, 0, nullptr), 6);
    // The widest capacity a UTF-16 caller can give counts in 64 bits.
    char16_t wbuf[16];
    // The buffer holds only 16 units, so the call may touch no more than the text needs, whatever
    // capacity it is told.
    EXPECT_EQ(FormatBufW(wbuf, INT_MAX, u"hi %d", -1, nullptr, 0, nullptr), -1);
    const TObject one = Int(1);
    EXPECT_EQ(FormatBufW(wbuf, INT_MAX, u"hi %d", -1, &one, 1, nullptr), 4);
    EXPECT_EQ(std::u16string(wbuf), u"hi 1");
    EXPECT_EQ(FormatBufW(wbuf, INT_MAX - 1, u"hi", -1, nullptr, 0, nullptr), 2);
}

// Values of a state are only read: their memory count does not move, and
// the state balances to zero when they are released.
class FormatBufState : public ValueStateTest {};

TEST_F(FormatBufState, ValuesOfAStateAreOnlyRead) {
    TObject args[3];
    SetText(&L, &args[0], "abc");
    SetWide(&L, &args[1], u"wide");
    args[2] = Dbl(2.5);
    // Taken after both texts exist, so their own memory is part of the count; the comparison at
    // the end must come before the cells are released.
    const std::int64_t before = L.memBytes;
    char buf[64];
    EXPECT_EQ(FormatBufA(buf, sizeof buf, "%s|%s|%.1f", -1, args, 3, nullptr), 12);
    EXPECT_STREQ(buf, "abc|wide|2.5");
    char16_t wbuf[64];
    // Three arguments for two specifiers: the spare one is ignored. The narrow and the wide text
    // both arrive in one UTF-16 result, as they did in the narrow one above.
    EXPECT_EQ(FormatBufW(wbuf, 64, u"%s|%s", -1, args, 3, nullptr), 8);
    EXPECT_EQ(std::u16string(wbuf), u"abc|wide");
    EXPECT_EQ(L.memBytes, before);
    for (TObject& a : args) VRQ_FreeObjectContent(&L, &a);
}

}  // namespace
