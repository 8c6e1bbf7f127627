/*
 * Formats a number by a picture pattern of up to three sections separated by semicolons, such as
 * "#,##0.00;(0.00);zero". FormatT picks the section by the value's sign, measures its placeholders
 * and has the value converted to decimal digits to suit them. PatternLayout then walks the section
 * again, putting digits in place of the placeholders and copying literal text. An empty first
 * section, or a number too large for a plain one, leads to the general float format instead. The
 * templates serve both the narrow and the UTF-16 entry point.
 */
#include "text/number_pattern.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "text/bounded_text.h"
#include "text/float_decimal.h"
#include "text/float_text.h"
#include "text/format_settings.h"

namespace {

template <typename Ch>
bool IsQuote(Ch c) {
    return c == Ch('"') || c == Ch('\'');
}

// The end of a quoted run that starts at p: its closing quote, or end when
// the quote is never closed.
template <typename Ch>
const Ch* QuoteEnd(const Ch* p, const Ch* end) {
    // Only the kind of quote that opened the run closes it, so the apostrophe in "it's" is plain
    // text.
    for (const Ch* q = p + 1; q < end; ++q)
        if (*q == *p) return q;
    return end;
}

// An E without a sign after it is a literal: "E0" is a letter and a placeholder.
template <typename Ch>
bool IsExponent(const Ch* p, const Ch* end) {
    return (*p == Ch('E') || *p == Ch('e')) && p + 1 < end && (p[1] == Ch('+') || p[1] == Ch('-'));
}

template <typename Ch>
struct Section {
    const Ch* begin;
    const Ch* end;
};

// Section `which` (0 positive, 1 negative, 2 zero) of the pattern, or the
// first when the pattern has too few sections or the chosen one is empty.
template <typename Ch>
Section<Ch> ChooseSection(const Ch* pattern, const Ch* end, int which, bool& first) {
    // Semicolons inside quotes do not end a section; an unclosed quote runs to the end of the
    // pattern.
    auto sectionEnd = [end](const Ch* p) {
        while (p < end && *p != Ch(';')) {
            if (IsQuote(*p)) {
                p = QuoteEnd(p, end);
                if (p == end) break;
            }
            ++p;
        }
        return p;
    };
    const Section<Ch> firstSection{pattern, sectionEnd(pattern)};
    // Stays true on every fallback, which makes Write add the minus itself: -5 gives "-5" under
    // "0" but "(5)" under "0;(0)".
    first = true;
    const Ch* p = pattern;
    for (int k = 0; k < which; ++k) {
        p = sectionEnd(p);
        if (p >= end) return firstSection;
        ++p;  // past the ';'
    }
    if (p >= end) return firstSection;
    const Section<Ch> chosen{p, sectionEnd(p)};
    if (chosen.begin == chosen.end) return firstSection;
    first = which == 0;
    return chosen;
}

struct Figures {
    int placeholders = 0;
    int pointIndex = -1;
    int firstZero = -1;
    int lastZero = -1;
    bool grouping = false;
    bool scientific = false;
    int requiredInteger = 0;
    int requiredDecimalsLimit = 0;
};

template <typename Ch>
Figures MeasureSection(const Section<Ch>& s) {
    Figures f;
    for (const Ch* p = s.begin; p < s.end; ++p) {
        if (IsQuote(*p)) {
            p = QuoteEnd(p, s.end);
            if (p == s.end) break;
        } else if (IsExponent(p, s.end)) {
            f.scientific = true;
            p += 2;
            while (p < s.end && *p == Ch('0')) ++p;
            // Steps back because the loop advances again. The exponent's zeros must not count as
            // placeholders.
            --p;
        } else if (*p == Ch('0') || *p == Ch('#')) {
            if (*p == Ch('0')) {
                if (f.firstZero < 0) f.firstZero = f.placeholders;
                f.lastZero = f.placeholders;
            }
            ++f.placeholders;
        } else if (*p == Ch('.')) {
            if (f.pointIndex < 0) f.pointIndex = f.placeholders;
        } else if (*p == Ch(',')) {
            f.grouping = true;
        }
    }
    if (f.pointIndex < 0) f.pointIndex = f.placeholders;
    const int firstZero = f.firstZero < 0 ? f.placeholders : f.firstZero;
    // Integer places from the first 0 on are forced: "#,##0.00" has pointIndex 4 and firstZero 3,
    // so one digit always prints.
    f.requiredInteger = f.pointIndex - firstZero > 0 ? f.pointIndex - firstZero : 0;
    const int afterLastZero = f.lastZero + 1;
    // Zero or negative, on the scale of p_: "0.0#" gives 1 - 2 = -1, so one decimal is forced and
    // the second is optional.
    f.requiredDecimalsLimit = f.pointIndex - afterLastZero <= 0 ? f.pointIndex - afterLastZero : 0;
    return f;
}

// Keeps references to its inputs, which must outlive it, and serves a single Write, because pos_
// is not reset.
template <typename Ch>
class PatternLayout {
public:
    PatternLayout(BoundedText<Ch>& out, const TFormatSettings& fs, const TFloatRec& rec, const Figures& f)
        : out_(out), fs_(fs), rec_(rec), f_(f) {}

    void Write(const Section<Ch>& s, bool firstSection) {
        if (rec_.negative && firstSection) out_.Put('-');
        if (f_.scientific) {
            // The digits start at the first placeholder whatever the number's size; the written
            // exponent makes up the difference.
            p_ = f_.pointIndex;
            surplus_ = 0;
        } else {
            // 12345 under "0" gives 5 - 1 = 4 digits too many for the placeholders; 12 under
            // "0000" gives 2 - 4 = -2, two placeholders without a digit.
            surplus_ = rec_.exponent - f_.pointIndex;
            p_ = rec_.exponent > f_.pointIndex ? rec_.exponent : f_.pointIndex;
        }
        for (const Ch* c = s.begin; c < s.end; ++c) {
            if (IsQuote(*c)) {
                const Ch* close = QuoteEnd(c, s.end);
                for (const Ch* q = c + 1; q < close; ++q) out_.PutUnit(*q);
                if (close == s.end) break;
                c = close;
            } else if (IsExponent(c, s.end)) {
                c = Exponent(c, s.end);
            } else if (*c == Ch('0') || *c == Ch('#')) {
                Placeholder();
            } else if (*c != Ch(',') && *c != Ch('.')) {
                out_.PutUnit(*c);
            }
        }
    }

private:
    // Past the stored digits this yields zeros and stays on the NUL: digits "12" with exponent 4
    // write 1200.
    char NextDigit() { return rec_.digits[pos_] ? rec_.digits[pos_++] : '0'; }

    // The point is written just before the first decimal, so a number whose decimals are all left
    // out gets no point. For 1234 with grouping, p_ is 3 after the 1, which puts the separator
    // there.
    void Digit(char c) {
        // A separator the settings lack (NUL) is left out.
        if (p_ == 0 && fs_.DecimalSeparator) out_.Put(fs_.DecimalSeparator);
        out_.Put(c);
        --p_;
        if (f_.grouping && p_ > 0 && p_ % 3 == 0 && fs_.ThousandSeparator) out_.Put(fs_.ThousandSeparator);
    }

    void Placeholder() {
        if (surplus_ < 0) {
            ++surplus_;
            // Leading places above the forced ones are skipped, but p_ still counts down to keep
            // the point in position.
            if (p_ > f_.requiredInteger)
                --p_;
            else
                Digit('0');
            return;
        }
        if (surplus_ > 0) {
            // The first placeholder takes all surplus digits and then its own, so a short pattern
            // never cuts the integer part.
            for (; surplus_ > 0; --surplus_) Digit(NextDigit());
        }
        if (rec_.digits[pos_]) {
            Digit(rec_.digits[pos_++]);
        } else if (p_ <= f_.requiredDecimalsLimit) {
            // An optional decimal with no digit left prints nothing: 1.5 under "0.##" ends as
            // "1.5".
            --p_;
        } else {
            Digit('0');
        }
    }

    // Writes an exponent marker at c and returns the last character it took.
    const Ch* Exponent(const Ch* c, const Ch* end) {
        out_.PutUnit(c[0]);
        const bool plus = c[1] == Ch('+');
        // 1234 under "0.00E+00" has exponent 4 and pointIndex 1, hence E+03. Zero has no digits
        // and gets exponent 0.
        const int x = rec_.digits[0] ? rec_.exponent - f_.pointIndex : 0;
        if (x < 0)
            out_.Put('-');
        else if (plus)
            out_.Put('+');
        const Ch* p = c + 2;
        int minimum = 0;
        while (p < end && *p == Ch('0')) {
            if (minimum < 4) ++minimum;
            ++p;
        }
        char digits[16];
        int n = 0;
        int mag = x < 0 ? -x : x;
        do {
            digits[n++] = static_cast<char>('0' + mag % 10);
            mag /= 10;
        } while (mag);
        for (int i = n; i < minimum; ++i) out_.Put('0');
        while (n) out_.Put(digits[--n]);
        return p - 1;
    }

    BoundedText<Ch>& out_;
    const TFormatSettings& fs_;
    const TFloatRec& rec_;
    const Figures& f_;
    int pos_ = 0;
    // Digits still due before the point; zero or less once the decimals begin.
    int p_ = 0;
    int surplus_ = 0;
};

template <typename Ch>
std::size_t PatternLength(const Ch* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

template <typename Ch>
int FormatT(Ch* buffer, double value, bool currency, const Ch* pattern, const TFormatSettings* settings) {
    if (!buffer) return 0;
    static const Ch kEmpty[1] = {0};
    if (!pattern) pattern = kEmpty;
    const TFormatSettings& fs = settings ? *settings : GlobalFormatSet;
    const std::size_t length = PatternLength(pattern);
    const std::size_t capacity = FloatTextFmtCapacity(length);
    BoundedText<Ch> out(buffer, capacity);

    auto general = [&] {
        std::vector<Ch> text(FloatTextCapacity(&fs));
        int n;
        if constexpr (sizeof(Ch) == 1)
            n = FloatToTextA(text.data(), value, currency, ffGeneral, 15, 0, &fs);
        else
            n = FloatToTextW(text.data(), value, currency, ffGeneral, 15, 0, &fs);
        for (int i = 0; i < n; ++i) out.PutUnit(text[static_cast<std::size_t>(i)]);
        return out.Finish();
    };
    if (length == 0 || pattern[0] == Ch(';')) return general();

    const int which = value > 0 ? 0 : value < 0 ? 1 : 2;
    bool firstSection = true;
    const Section<Ch> section = ChooseSection(pattern, pattern + length, which, firstSection);
    const Figures f = MeasureSection(section);

    TFloatRec rec;
    // Plain sections round to the places after the point, "0.00" giving 3 - 1 = 2; scientific ones
    // round to as many digits as there are placeholders.
    const int decimals = f.scientific ? kAllDecimals : f.placeholders - f.pointIndex;
    const int precision = f.scientific ? f.placeholders : 17;
    if (currency)
        CurrToDecimal(value, decimals, rec);
    else if (decimals == 17 || decimals == 18)
        ExtToDecimal<18>(value, decimals, precision, rec);
    else
        ExtToDecimal<16>(value, decimals, precision, rec);

    const bool special = rec.exponent == kFloatRecInf || rec.exponent == kFloatRecNaN;
    // 1e17 already has 18 integer digits and takes the general form, unless the section is
    // scientific.
    if (rec.exponent >= 18 && !(f.scientific && !special)) return general();

    PatternLayout<Ch>(out, fs, rec, f).Write(section, firstSection);
    return out.Finish();
}

}  // namespace

// FormatT bounds its output by this size without knowing the real buffer, so callers must provide
// it: 72 for "0.00".
std::size_t FloatTextFmtCapacity(std::size_t patternLength) { return 2 * patternLength + 64; }

int FloatToTextFmtA(char* buffer, double value, bool currency, const char* pattern, const TFormatSettings* settings) {
    return FormatT(buffer, value, currency, pattern, settings);
}

int FloatToTextFmtW(char16_t* buffer, double value, bool currency, const char16_t* pattern,
                    const TFormatSettings* settings) {
    return FormatT(buffer, value, currency, pattern, settings);
}
