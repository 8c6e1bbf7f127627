// Filling format settings from a locale.
#include <climits>

#include "runtime/libc_calls.h"
#include "text/charset.h"
#include "text/date_names.h"
#include "text/format_settings.h"

namespace {

// What the settings take from localeconv, copied out while the lock is held.
struct Conventions {
    std::string currencySymbol;
    char thousandsSep = 0;
    std::string decimalPoint;
    char fracDigits = 0;
    // localeconv reports CHAR_MAX for a placement the locale leaves unspecified, so these are
    // range-checked before they index a table.
    char pCsPrecedes = 0, pSepBySpace = 0, pSignPosn = 0;
    char nCsPrecedes = 0, nSepBySpace = 0, nSignPosn = 0;
};

// localeconv fills one record shared by the whole process, whichever locale
// the calling thread has; fills on several threads take turns around it.
bool ReadConventions(locale_t loc, Conventions& out) {
    // Held until the return, so that no other fill taking this lock can overwrite the shared
    // record before its strings are copied.
    const LocaleCallsHold hold;
    // localeconv takes no locale argument and reads the calling thread's, so loc is switched in
    // for the call. A null loc keeps the current one.
    const locale_t previous = loc ? uselocale(loc) : nullptr;
    const lconv* lc = std::localeconv();
    if (lc) {
        if (lc->currency_symbol) out.currencySymbol = lc->currency_symbol;
        out.thousandsSep = lc->thousands_sep ? lc->thousands_sep[0] : 0;
        if (lc->decimal_point) out.decimalPoint = lc->decimal_point;
        out.fracDigits = lc->frac_digits;
        out.pCsPrecedes = lc->p_cs_precedes;
        out.pSepBySpace = lc->p_sep_by_space;
        out.pSignPosn = lc->p_sign_posn;
        out.nCsPrecedes = lc->n_cs_precedes;
        out.nSepBySpace = lc->n_sep_by_space;
        out.nSignPosn = lc->n_sign_posn;
    }
    // Without this the thread would go on running in loc after the fill.
    if (loc) uselocale(previous);
    return lc != nullptr;
}

bool IsFlag(char v) { return v == 0 || v == 1; }

// NegCurrFormat by (n_cs_precedes, n_sep_by_space) and n_sign_posn 0..4.
constexpr std::uint8_t kNegCurrFormats[4][5] = {
    {4, 5, 7, 6, 7},
    {15, 8, 10, 13, 10},
    {0, 1, 3, 1, 2},
    {14, 9, 11, 9, 12},
};

// Relies on GetFormatSettings having stored the defaults: an empty symbol, an unspecified
// placement or an empty decimal point leaves its field as it was.
void ApplyConventions(const Conventions& c, TFormatSettings& fs) {
    if (!c.currencySymbol.empty()) fs.CurrencyString = UTF8ToANSI(c.currencySymbol);
    if (IsFlag(c.pCsPrecedes) && IsFlag(c.pSepBySpace)) {
        // Row: symbol before the digits; column: blank between. Precedes 0 with blank 1 gives 3,
        // "1 $".
        static constexpr std::uint8_t kFormats[2][2] = {{1, 3}, {0, 2}};
        fs.CurrencyFormat = kFormats[static_cast<int>(c.pCsPrecedes)][static_cast<int>(c.pSepBySpace)];
        // The row is n_cs_precedes * 2 + n_sep_by_space. Precedes 1, no blank and sign position 1
        // read row 2, column 1: format 1, "-$1". One value out of range leaves the negative layout
        // at its default.
        if (c.pSignPosn >= 0 && c.pSignPosn <= 4 && IsFlag(c.nCsPrecedes) && IsFlag(c.nSepBySpace) &&
            c.nSignPosn >= 0 && c.nSignPosn <= 4)
            fs.NegCurrFormat = kNegCurrFormats[c.nCsPrecedes * 2 + c.nSepBySpace][static_cast<int>(c.nSignPosn)];
    }
    // Stored even when 0, which replaces the default ',' and turns grouping off.
    fs.ThousandSeparator = c.thousandsSep;
    if (!c.decimalPoint.empty()) fs.DecimalSeparator = c.decimalPoint[0];
    fs.CurrencyDecimals = c.fracDigits == CHAR_MAX ? 2 : static_cast<std::uint8_t>(c.fracDigits);
}

// A locale's format may name another (%x, %X, %r); no locale nests deeper
// than this, and a format that names itself stops here.
constexpr int kMaxFormatNesting = 4;

// Declared ahead because the two functions call each other: a text may name a locale item, whose
// text is translated in turn.
std::string Translate(locale_t loc, nl_item item, int depth);

std::string TranslateText(locale_t loc, const std::string& source, int depth) {
    std::string out;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        // Scanning byte by byte is sound in GBK, as '%' (0x25) lies below every trail byte.
        if (c != '%') {
            out += c;
            continue;
        }
        // A lone '%' at the end is dropped.
        if (++i >= source.size()) break;
        // For example, "%I:%M:%S %p" becomes "hh:nn:ss AMPM".
        switch (source[i]) {
            case '%': out += '%'; break;
            case 'a': out += "ddd"; break;
            case 'A': out += "dddd"; break;
            case 'b':
            case 'h': out += "MMM"; break;
            case 'B': out += "MMMM"; break;
            case 'c': out += 'c'; break;
            case 'D': out += "MM/dd/yy"; break;
            case 'd': out += "dd"; break;
            case 'G':
            case 'Y': out += "yyyy"; break;
            case 'e': out += 'd'; break;
            case 'H': out += "HH"; break;
            case 'g':
            case 'y': out += "yy"; break;
            case 'I': out += "hh"; break;
            case 'k': out += 'H'; break;
            case 'M': out += "nn"; break;
            case 'l': out += 'h'; break;
            case 'P':
            case 'p': out += "AMPM"; break;
            case 'm': out += "MM"; break;
            case 'R': out += "HH:mm"; break;
            case 'n': out += '\n'; break;
            case 'S': out += "ss"; break;
            case 'r': out += Translate(loc, T_FMT_AMPM, depth + 1); break;
            case 'T': out += "HH:mm:ss"; break;
            case 't': out += '\t'; break;
            case 'X': out += Translate(loc, T_FMT, depth + 1); break;
            case 'x': out += Translate(loc, D_FMT, depth + 1); break;
            default: break;  // modifiers (%E, %O) and conversions without a pattern vanish
        }
    }
    return out;
}

std::string Translate(locale_t loc, nl_item item, int depth) {
    // Depths 0 to 4 are looked up. A T_FMT of just "%X" calls itself until depth 5 gives an empty
    // text, so TranslateDateFormat returns its default.
    if (depth > kMaxFormatNesting) return {};
    return TranslateText(loc, UTF8ToANSI(nl_langinfo_internal(item, loc)), depth);
}

}  // namespace

std::string TranslateDateFormatText(locale_t loc, const std::string& text) {
    return TranslateText(loc, text, 0);
}

std::string TranslateDateFormat(locale_t loc, nl_item item, const std::string& defaultText) {
    std::string out = Translate(loc, item, 0);
    // A format made up only of conversions without a pattern, such as "%Z", also ends here with
    // the default.
    return out.empty() ? defaultText : out;
}

void GetFormatSettings(locale_t loc, TFormatSettings& fs) {
    GetDayNames(loc, fs);
    GetMonthNames(loc, fs);

    // The record may be a thread's, refilled for another code page, so values of the previous
    // locale are reset before the conventions are applied.
    fs.CurrencyString.clear();
    fs.CurrencyFormat = 0;
    fs.CurrencyDecimals = 0;
    fs.NegCurrFormat = 0;
    fs.ThousandSeparator = ',';
    fs.DecimalSeparator = '.';
    fs.TwoDigitYearCenturyWindow = 50;

    Conventions conventions;
    if (ReadConventions(loc, conventions)) ApplyConventions(conventions, fs);

    fs.ShortDateFormat = TranslateDateFormat(loc, D_FMT, "m/d/yy");
    // Each long form falls back on the short form just filled, so the short one has to come first.
    fs.LongDateFormat = TranslateDateFormat(loc, D_T_FMT, fs.ShortDateFormat);
    fs.ShortTimeFormat = TranslateDateFormat(loc, T_FMT, "hh:mm AMPM");
    fs.LongTimeFormat = TranslateDateFormat(loc, T_FMT_AMPM, fs.ShortTimeFormat);

    // The separators are taken from the finished patterns, so these lines must follow the
    // translations.
    fs.DateSeparator = GetFirstCharacter(fs.ShortDateFormat, "/.-");
    fs.TimeSeparator = GetFirstCharacter(fs.ShortTimeFormat, ":.");

    fs.TimeAMString = UTF8ToMulti(nl_langinfo_internal(AM_STR, loc), 0);
    fs.TimePMString = UTF8ToMulti(nl_langinfo_internal(PM_STR, loc), 0);
    fs.ListSeparator = ',';

    GetEraInformation(loc, fs);
}

void GetCurrencyFormats(std::uint8_t& currencyFormat, std::uint8_t& negCurrFormat, const std::string& posPrefix,
                        const std::string& posSuffix, const std::string& negPrefix, const std::string& negSuffix) {
    auto endsWithBlank = [](const std::string& s) { return !s.empty() && s.back() == ' '; };
    auto beginsWith = [](const std::string& s, char c) { return !s.empty() && s.front() == c; };

    static constexpr std::uint8_t kPositive[8] = {0, 2, 255, 255, 1, 255, 3, 255};
    // The index adds 4 for no prefix, 2 for a blank opening the suffix and 1 for a blank closing
    // the prefix. "$ " before the digits gives index 1, format 2; " $" after them gives 6, format
    // 3.
    currencyFormat = kPositive[4 * posPrefix.empty() + 2 * beginsWith(posSuffix, ' ') + endsWithBlank(posPrefix)];

    // Nothing precedes the digits, so the suffix holds both sign and symbol. "-$" gives index 4,
    // format 6; " $-" gives index 1, format 10.
    if (negPrefix.empty()) {
        static constexpr std::uint8_t kTable[8] = {7, 10, 255, 255, 6, 255, 13, 255};
        const bool blankSecond = negSuffix.size() >= 2 && negSuffix[1] == ' ';
        negCurrFormat = kTable[4 * beginsWith(negSuffix, '-') + 2 * blankSecond + beginsWith(negSuffix, ' ')];
        return;
    }
    // A prefix of one character is taken as the bare sign or parenthesis, with the symbol behind
    // the digits. "-" with " $" gives index 6, format 8; "(" with "$)" gives 4, format 4.
    const unsigned index = 4 * (negPrefix.size() == 1) + 2 * beginsWith(negSuffix, ' ') + endsWithBlank(negPrefix);
    if (negPrefix.front() == '(') {
        static constexpr std::uint8_t kTable[8] = {0, 14, 255, 255, 4, 255, 15, 255};
        negCurrFormat = kTable[index];
    } else if (negPrefix.front() == '-') {
        static constexpr std::uint8_t kTable[8] = {1, 9, 255, 255, 5, 255, 8, 255};
        negCurrFormat = kTable[index];
    } else {
        static constexpr std::uint8_t kTable[8] = {3, 11, 255, 255, 2, 255, 12, 255};
        // The symbol leads here, so the dash is looked for at the prefix's end. "$ -" with no
        // suffix gives index 6, format 12; "$" with "-" behind the digits gives 0, format 3.
        const bool dashAfterBlank =
            negPrefix.size() >= 2 && negPrefix.back() == '-' && negPrefix[negPrefix.size() - 2] == ' ';
        negCurrFormat = kTable[4 * negSuffix.empty() + 2 * dashAfterBlank + endsWithBlank(negPrefix)];
    }
}
