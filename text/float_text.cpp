/*
 * Turns a double into text in one of five layouts. Each entry point wraps its buffer in a
 * BoundedText and hands it to FloatLayout::Write, which first rounds the value into a TFloatRec
 * and then lets one layout method write it. The layout methods draw on one DigitSource that moves
 * forward with each digit taken, so the parts of a number have to be written from left to right.
 */
#include "text/float_text.h"

#include <string>

#include "runtime/alloc.h"
#include "runtime/vrqv2g.h"
#include "text/bounded_text.h"
#include "text/float_decimal.h"

namespace {

// The most decimals the fixed, number and currency layouts write.
constexpr int kMaxDecimals = 17;

// Positive amounts by CurrencyFormat, negative ones by NegCurrFormat: "$" the
// currency string, "*" the number, "@" the end.
constexpr const char* kPositivePatterns[4] = {"$*@@@", "*$@@@", "$ *@@", "* $@@"};
// A five-character entry has no "@", so a reader has to stop at the NUL as well.
constexpr const char* kNegativePatterns[16] = {"($*)@", "-$*@@", "$-*@@", "$*-@@", "(*$)@", "-*$@@",
                                               "*-$@@", "*$-@@", "-* $@", "-$ *@", "* $-@", "$ *-@",
                                               "$ -*@", "*- $@", "($ *)", "(* $)"};

// The record's digits one by one, then "0" once they run out.
class DigitSource {
public:
    explicit DigitSource(const TFloatRec& rec) : digits_(rec.digits) {}
    // The position stays on the NUL once reached, so calls may go on past the end: "25" gives 2,
    // 5, 0, 0.
    char Next() { return digits_[pos_] ? digits_[pos_++] : '0'; }
    bool Remaining() const { return digits_[pos_] != '\0'; }

private:
    const char* digits_;
    int pos_ = 0;
};

template <typename Ch>
class FloatLayout {
public:
    FloatLayout(BoundedText<Ch>& out, const TFormatSettings& fs) : out_(out), fs_(fs) {}

    int Write(double value, bool currency, int format, int precision, int digits) {
        if (format < ffGeneral || format > ffCurrency) format = ffGeneral;
        if (format >= ffFixed && digits < 0) digits = 0;
        TFloatRec rec;
        if (currency) {
            CurrToDecimal(value, format >= ffFixed ? digits : kAllDecimals, rec);
            // An amount within the currency range has up to 15 integer digits and 4 decimals, so
            // 19 holds it whole.
            precision = 19;
        } else {
            precision = precision < 2 ? 2 : precision > 17 ? 17 : precision;
            // The digits are rounded where the text ends: at most 17
            // decimals are written, so more round as 17 do.
            const int decimals = format >= ffFixed ? (digits > kMaxDecimals ? kMaxDecimals : digits) : kAllDecimals;
            if (precision > 15 && format >= ffFixed)
                TypedToDecimal(value, decimals, precision, rec);
            else if (precision > 15)
                ExactToDecimal(value, decimals, precision, rec);
            else if (format >= ffFixed && decimals == kMaxDecimals)
                ExtToDecimal<18>(value, decimals, precision, rec);
            else
                ExtToDecimal<16>(value, decimals, precision, rec);
        }

        // Leaves before the marker exponents 2047 and 2048 could be taken for digit counts below.
        if (rec.exponent == kFloatRecInf || rec.exponent == kFloatRecNaN) {
            if (rec.negative) out_.Put('-');
            out_.Put(rec.exponent == kFloatRecInf ? "INF" : "NAN");
            return out_.Finish();
        }
        // More integer digits than the precision holds would be filler zeros: 1e20 has exponent
        // 21, so at precision 15 it goes to the general layout. There digits means the minimum
        // exponent digits, so the text is 1E20 with digits 2 and 1E020 with 3.
        if (format != ffExponent && rec.exponent > precision) format = ffGeneral;

        DigitSource src(rec);
        switch (format) {
            case ffGeneral: General(rec, src, precision, digits); break;
            case ffExponent: Exponent(rec, src, precision, digits); break;
            case ffFixed:
            case ffNumber:
                // Number writes no sign, so it goes first here; in the currency layout the pattern
                // places it.
                if (rec.negative) out_.Put('-');
                Number(rec, src, digits, format == ffNumber);
                break;
            default: Currency(rec, src, digits); break;
        }
        return out_.Finish();
    }

private:
    void General(const TFloatRec& rec, DigitSource& src, int precision, int digits) {
        if (rec.negative) out_.Put('-');
        const int e = rec.exponent;
        // 0.0001 has e = -3 and prints in full, 0.00001 has e = -4 and prints as 1E-5. At
        // precision 15, 1e15 has e = 16 and prints as 1E15.
        if (e > precision || e < -3) {
            out_.Put(src.Next());
            if (src.Remaining()) {
                out_.Put(fs_.DecimalSeparator);
                while (src.Remaining()) out_.Put(src.Next());
            }
            ExponentPart(rec, true, digits);
        } else if (e < 1) {
            out_.Put('0');
            if (src.Remaining()) {
                out_.Put(fs_.DecimalSeparator);
                // 0.05 is 0.5 x 10^-1, so one zero goes between the point and the 5.
                for (int i = 0; i < -e; ++i) out_.Put('0');
                while (src.Remaining()) out_.Put(src.Next());
            }
        } else {
            // 1200 is the digits "12" with e = 4; the source supplies the two zeros.
            for (int i = 0; i < e; ++i) out_.Put(src.Next());
            if (src.Remaining()) {
                out_.Put(fs_.DecimalSeparator);
                while (src.Remaining()) out_.Put(src.Next());
            }
        }
    }

    void Exponent(const TFloatRec& rec, DigitSource& src, int precision, int digits) {
        if (rec.negative) out_.Put('-');
        out_.Put(src.Next());
        out_.Put(fs_.DecimalSeparator);
        for (int i = 1; i < precision; ++i) out_.Put(src.Next());
        ExponentPart(rec, false, digits);
    }

    void ExponentPart(const TFloatRec& rec, bool general, int digits) {
        out_.Put('E');
        int x = 0;
        // Empty digits mean zero, whose exponent prints as 0 whatever the record holds.
        if (rec.digits[0] != '\0') {
            x = rec.exponent - 1;
            if (x < 0) {
                out_.Put('-');
                x = -x;
            } else if (!general) {
                out_.Put('+');
            }
        } else if (!general) {
            out_.Put('+');
        }
        char text[8];
        int n = 0;
        do {
            text[n++] = static_cast<char>('0' + x % 10);
            x /= 10;
        } while (x);
        // With digits 3 an exponent of 5 is written 005; a count of 5 or more, like a negative
        // one, pads nothing.
        const int width = digits < 5 ? digits : 0;
        for (int i = n; i < width; ++i) out_.Put('0');
        while (n) out_.Put(text[--n]);
    }

    // The integer part, grouped when asked, and exactly min(digits, 17)
    // decimals; no sign.
    void Number(const TFloatRec& rec, DigitSource& src, int digits, bool grouped) {
        const int e = rec.exponent;
        if (e > 0) {
            for (int i = 0; i < e; ++i) {
                out_.Put(src.Next());
                // Integer digits still to come. 1234567 has 6 left after the 1 and 3 left after
                // the 4, which gives 1,234,567.
                const int left = e - 1 - i;
                if (grouped && fs_.ThousandSeparator != '\0' && left > 0 && left % 3 == 0)
                    out_.Put(fs_.ThousandSeparator);
            }
        } else {
            out_.Put('0');
        }
        int k = digits > kMaxDecimals ? kMaxDecimals : digits;
        if (k <= 0) return;
        if (fs_.DecimalSeparator != '\0') out_.Put(fs_.DecimalSeparator);
        if (e < 0) {
            // 0.005 is 0.5 x 10^-2: at three decimals two zeros are written and one digit is left
            // to take. The cap at k keeps a smaller value from writing more decimals than asked.
            const int zeros = -e < k ? -e : k;
            for (int i = 0; i < zeros; ++i) out_.Put('0');
            k -= zeros;
        }
        for (int i = 0; i < k; ++i) out_.Put(src.Next());
    }

    void Currency(const TFloatRec& rec, DigitSource& src, int digits) {
        // With NegCurrFormat 1 the pattern is "-$*", so -1234.5 at two decimals becomes the minus,
        // the currency string and 1,234.50. Settings beyond either table use its last entry.
        const char* pattern = rec.negative ? kNegativePatterns[fs_.NegCurrFormat > 15 ? 15 : fs_.NegCurrFormat]
                                           : kPositivePatterns[fs_.CurrencyFormat > 3 ? 3 : fs_.CurrencyFormat];
        for (const char* p = pattern; *p && *p != '@'; ++p) {
            if (*p == '$')
                out_.PutCurrency(fs_.CurrencyString);
            else if (*p == '*')
                Number(rec, src, digits, true);
            else
                out_.Put(*p);
        }
    }

    BoundedText<Ch>& out_;
    const TFormatSettings& fs_;
};

template <typename Ch>
int FloatToTextT(Ch* buffer, double value, bool currency, TFloatFormat format, int precision, int digits,
                 const TFormatSettings* settings) {
    if (!buffer) return 0;
    const TFormatSettings& fs = settings ? *settings : GlobalFormatSet;
    // This much room is taken for granted, so the caller has to size the buffer with the same
    // settings it passes here.
    BoundedText<Ch> out(buffer, FloatTextCapacity(&fs));
    return FloatLayout<Ch>(out, fs).Write(value, currency, format, precision, digits);
}

}  // namespace

int FloatToTextA(char* buffer, double value, bool currency, TFloatFormat format, int precision, int digits,
                 const TFormatSettings* settings) {
    return FloatToTextT(buffer, value, currency, format, precision, digits, settings);
}

int FloatToTextW(char16_t* buffer, double value, bool currency, TFloatFormat format, int precision, int digits,
                 const TFormatSettings* settings) {
    return FloatToTextT(buffer, value, currency, format, precision, digits, settings);
}

int GeneralFloatText(char* buffer, std::size_t capacity, double value, const TFormatSettings& fs) {
    BoundedText<char> out(buffer, capacity);
    return FloatLayout<char>(out, fs).Write(value, false, ffGeneral, 15, 0);
}

char* VR_floattostr(double value) {
    // The general layout writes no currency string, so a fixed size does: a sign, 15 digits, a
    // point and E-308 come to 22 characters.
    char buffer[64] = {};
    BoundedText<char> out(buffer, sizeof buffer);
    FloatLayout<char>(out, GlobalFormatSet).Write(value, false, ffGeneral, 15, 0);
    return VRQ_Strdup(buffer);
}
