/*
 * Expands a format string with "%" fields into a caller's buffer, for char and char16_t text
 * alike. Run copies literal text through Put and, at each field, has ReadSpec parse it and Field
 * write it; Field gets the argument's text from Produce and adds blanks, sign and zeros. ReadSpec
 * moves the format position and the argument index by reference, since a field may name its
 * argument or use up further ones with "*". An error code ends the run at once, leaving the text
 * written so far without a NUL.
 */
#include "text/format_buf.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "text/charset.h"
#include "text/float_text.h"
#include "text/format_settings.h"
#include "text/int_text.h"
#include "text/number_read.h"

namespace {

// Negative, so a caller can tell both errors from a text length; kNothing passes from Produce to
// Field and goes no further.
constexpr int kInvalid = -1;
constexpr int kNoRoom = -2;
constexpr int kNothing = 1;
constexpr std::int64_t kMaxWidth = 10485760;
constexpr int kMaxDigitRun = 200;

template <typename Ch>
using Text = std::basic_string<Ch>;

template <typename Ch>
Text<Ch> FromAscii(const std::string& s) {
    if constexpr (sizeof(Ch) == 1) {
        return s;
    } else {
        return Text<Ch>(s.begin(), s.end());
    }
}

bool IsFormatLetter(std::uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsFormatDigit(std::uint32_t c) { return c >= '0' && c <= '9'; }

template <typename Ch>
class Formatter {
public:
    // A null args counts as no arguments, so a field that needs one fails with kInvalid instead of
    // reading through the pointer.
    Formatter(Ch* buffer, std::int64_t capacity, const Ch* format, std::int64_t length, const TObject* args,
              int argCount, const TFormatSettings& fs)
        : buf_(buffer), cap_(capacity < 0 ? 0 : capacity), fmt_(format), len_(length), args_(args),
          count_(args ? argCount : 0), fs_(fs) {}

    int Run() {
        std::int64_t i = 0;
        // Starts one before the first argument because each field steps it before use. A named
        // index becomes the new position: "%2:d %d" prints arguments 2 and 3, counted from 0.
        std::int64_t index = -1;
        while (i < len_) {
            const Ch c = fmt_[i];
            if (c != Ch('%')) {
                if (!Put(c)) return kNoRoom;
                ++i;
                continue;
            }
            if (i + 1 >= len_) break;
            if (fmt_[i + 1] == Ch('%')) {
                if (!Put(Ch('%'))) return kNoRoom;
                i += 2;
                continue;
            }
            ++i;
            ++index;
            Spec spec;
            // Moves i past the type letter and index past any "*" arguments: for "%*d" with 5 and
            // 42, the width is 5 and index arrives at the 42.
            const int read = ReadSpec(i, index, spec);
            if (read == kInvalid) return kInvalid;
            if (read == 0) break;  // no type letter: the format ends here
            const int done = Field(spec, index);
            if (done != 0) return done;
        }
        // A text that fills the buffer exactly gets no NUL, so the returned count is the measure
        // of the text.
        if (n_ < cap_) buf_[n_] = 0;
        return static_cast<int>(n_);
    }

private:
    struct Spec {
        bool left = false;
        std::int64_t width = 0;
        // -1 means no precision was given, which differs from 0: "%.0f" writes no decimals, "%f"
        // writes two.
        std::int64_t precision = -1;
        char type = 0;
    };

    // The 0 past the end matches no digit, letter or mark, so ReadSpec can look ahead without
    // length checks.
    std::uint32_t At(std::int64_t i) const { return i < len_ ? static_cast<std::uint32_t>(fmt_[i]) : 0; }

    // A run of digits at i read as a number; kInvalid for a run too long or
    // one the integer reader refuses. 0 digits read leave value alone.
    int Digits(std::int64_t& i, std::int64_t& value, bool& any) {
        std::int64_t end = i;
        while (end < len_ && IsFormatDigit(At(end))) ++end;
        any = end > i;
        if (!any) return 0;
        if (end - i > kMaxDigitRun) return kInvalid;
        std::int32_t v = 0;
        if (!TryStrToInt<Ch, std::int32_t>(fmt_ + i, v, static_cast<int>(end - i))) return kInvalid;
        value = v;
        i = end;
        return 0;
    }

    // A number taken by "*" from the next argument.
    bool Star(std::int64_t& index, std::int64_t& value) {
        if (index < 0 || index >= count_ || !VRQ_NumberCheck(&args_[index])) return false;
        value = VRQ_AsInt(&args_[index]);
        ++index;
        return true;
    }

    // 1 with the spec read, 0 when no type letter follows, kInvalid.
    int ReadSpec(std::int64_t& i, std::int64_t& index, Spec& spec) {
        // The first number is a width unless ":" follows and makes it an argument index: "%8d" has
        // width 8, "%2:8d" takes argument 2 at width 8.
        std::int64_t number = 0;
        bool haveNumber = false;
        if (Digits(i, number, haveNumber) == kInvalid) return kInvalid;
        if (At(i) == ':') {
            // Without a number, "%:d" goes back to argument 0. Clearing haveNumber lets a width be
            // read afresh after the colon.
            index = haveNumber ? number : 0;
            haveNumber = false;
            ++i;
        }
        if (At(i) == '-') {
            spec.left = true;
            ++i;
        }
        if (haveNumber) {
            spec.width = number;
        } else if (At(i) == '*') {
            ++i;
            std::int64_t w;
            if (!Star(index, w)) return kInvalid;
            // A negative width turns the alignment round: with -5, "%*d" aligns left in 5 places
            // and "%-*d" aligns right.
            if (w < 0) {
                spec.left = !spec.left;
                w = -w;
            }
            spec.width = w;
        } else {
            bool any;
            if (Digits(i, spec.width, any) == kInvalid) return kInvalid;
        }
        if (At(i) == '.') {
            ++i;
            if (At(i) == '*') {
                ++i;
                if (!Star(index, spec.precision)) return kInvalid;
            } else {
                bool any;
                // Digits leaves its value alone when it finds none, so this makes "%.f" mean
                // precision 0.
                spec.precision = 0;
                if (Digits(i, spec.precision, any) == kInvalid) return kInvalid;
            }
            if (spec.precision < 0) spec.precision = -1;
        }
        // Tested before the width limit, so an overwide field without a type letter ends the
        // format instead of failing it.
        if (!IsFormatLetter(At(i))) return 0;
        spec.type = static_cast<char>(At(i) & ~0x20);
        ++i;
        if (spec.width > kMaxWidth) return kInvalid;
        return 1;
    }

    bool Put(Ch c) {
        if (n_ >= cap_) return false;
        buf_[n_++] = c;
        return true;
    }

    // The argument's text and the precision the field step uses; kInvalid
    // for an unsuitable argument, kNothing for a type that writes nothing.
    int Produce(const Spec& spec, const TObject& arg, Text<Ch>& text, std::int64_t& precision) {
        const int tag = arg.tag;
        // Doubles count here as well: "%d" accepts one and prints its conversion to 64 bits.
        const bool integral = tag == VT_INT || tag == VT_INT64 || tag == VT_DOUBLE;
        precision = spec.precision;
        switch (spec.type) {
            case 'D':
            case 'U':
            case 'X':
            case 'O':
            case 'B': {
                if (!integral) return kInvalid;
                // A VT_INT prints in its own 32 bits, the other two in 64: -1 under "%x" is eight
                // F as VT_INT and sixteen as VT_INT64.
                const bool wide = tag != VT_INT;
                const std::int64_t v = tag == VT_INT ? arg.value.i : tag == VT_INT64 ? arg.value.i64 : VRQ_AsInt64(&arg);
                const std::int64_t limit = (spec.type == 'B' ? 32 : 16) * (wide ? 2 : 1);
                // A precision above the limit is dropped, not clamped: a VT_INT of 5 gives
                // 00000005 under "%.8d" but 5 under "%.17d".
                if (precision < 0 || precision > limit) precision = 0;
                char buf[80];
                switch (spec.type) {
                    case 'D':
                        if (wide)
                            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
                        else
                            std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
                        break;
                    case 'U':
                        if (wide)
                            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
                        else
                            std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(v));
                        break;
                    case 'X':
                        if (wide)
                            std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
                        else
                            std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(v));
                        break;
                    case 'O': inttooct(wide ? static_cast<std::uint64_t>(v) : static_cast<std::uint32_t>(v), buf, 64); break;
                    default: inttobin(wide ? static_cast<std::uint64_t>(v) : static_cast<std::uint32_t>(v), buf, 64); break;
                }
                text = FromAscii<Ch>(buf);
                return 0;
            }
            case 'E':
            case 'F':
            case 'G':
            case 'N':
            case 'M': {
                if (!integral) return kInvalid;
                const double v = tag == VT_DOUBLE ? arg.value.d : tag == VT_INT ? arg.value.i
                                                                                 : static_cast<double>(arg.value.i64);
                TFloatFormat format = ffGeneral;
                // For E and G, digits is the minimum exponent width, so 1500 under "%.3e" gives
                // 1.50E+003. For F, N and M, the float writer cuts prec 18 to 17, which selects
                // rounding as typed: 2.675 under "%.2f" gives 2.68.
                int digits = 3, prec = 18;
                const std::int64_t p = precision;
                switch (spec.type) {
                    case 'E': format = ffExponent; prec = p < 0 || p > 18 ? 15 : static_cast<int>(p); break;
                    case 'G': format = ffGeneral; prec = p < 0 || p > 18 ? 15 : static_cast<int>(p); break;
                    case 'F': format = ffFixed; digits = p < 0 || p > 18 ? 2 : static_cast<int>(p); break;
                    case 'N': format = ffNumber; digits = p < 0 || p > 18 ? 2 : static_cast<int>(p); break;
                    default:
                        format = ffCurrency;
                        digits = p < 0 || p > 18 ? fs_.CurrencyDecimals : static_cast<int>(p);
                        break;
                }
                // Sized from the same settings that go to the writer, which bounds itself by them
                // and is not told the vector's size.
                std::vector<Ch> buf(FloatTextCapacity(&fs_));
                int n;
                if constexpr (sizeof(Ch) == 1)
                    n = FloatToTextA(buf.data(), v, false, format, prec, digits, &fs_);
                else
                    n = FloatToTextW(buf.data(), v, false, format, prec, digits, &fs_);
                text.assign(buf.data(), static_cast<std::size_t>(n));
                // The float text has already used the precision. Left in place, it would make
                // Field pad again, and 1.5 under "%.8g" would come out as 000001.5.
                precision = 0;
                return 0;
            }
            case 'S': {
                if (tag == VT_STRING) {
                    const char* s = VRQ_AsString(&arg);
                    const std::int64_t bytes = s ? VRQ_StringLen(&arg) : 0;
                    if constexpr (sizeof(Ch) == 1)
                        text.assign(s ? s : "", static_cast<std::size_t>(bytes < 0 ? 0 : bytes));
                    else
                        text = MultiObjToU16String(&arg);
                } else if (tag == VT_WSTRING) {
                    if constexpr (sizeof(Ch) == 1) {
                        text = WideObjToString(&arg);
                    } else {
                        const char16_t* s = VRQ_AsWString(&arg);
                        const std::int64_t units = s ? VRQ_WStringLen(&arg) : 0;
                        text.assign(s ? s : u"", static_cast<std::size_t>(units < 0 ? 0 : units));
                    }
                } else {
                    return kInvalid;
                }
                return 0;
            }
            case 'P': {
                // The tags are grouped by the member of the object that holds the word to print; a
                // tag in neither group is refused.
                std::uint64_t v;
                switch (tag) {
                    case 7: case 12: case 13: case 14: case 15: case 16: case 18: case 25: case 37:
                        v = static_cast<std::uint64_t>(arg.value.i64);
                        break;
                    case 23: case 36: case 38: v = arg.aux.word; break;
                    default: return kInvalid;
                }
                text = FromAscii<Ch>(IntToHex(v, 16));
                return 0;
            }
            default:
                // Such a letter still uses up its argument, and Field has already failed if there
                // was none.
                return kNothing;
        }
    }

    // 0 when the field was written, else kInvalid or kNoRoom.
    int Field(const Spec& spec, std::int64_t index) {
        if (index < 0 || index >= count_) return kInvalid;
        Text<Ch> text;
        std::int64_t precision;
        const int produced = Produce(spec, args_[index], text, precision);
        if (produced == kInvalid) return kInvalid;
        if (produced == kNothing) return 0;

        const bool isString = spec.type == 'S';
        std::size_t length = text.size();
        // For strings the precision is a maximum length, counted in bytes by FormatBufA and in
        // UTF-16 units by FormatBufW.
        if (isString && precision >= 0 && static_cast<std::uint64_t>(precision) < length)
            length = static_cast<std::size_t>(precision);
        std::size_t start = 0;
        const bool sign = !isString && length > 0 && text[0] == Ch('-');
        if (sign) start = 1;
        const std::int64_t digits = static_cast<std::int64_t>(length - start);
        // For numbers the precision is a minimum of digits, the sign not counted. -42 under
        // "%8.5d" has 2 digits, 3 zeros and content 6, so 2 blanks come first, then the minus, the
        // zeros and the 42.
        const std::int64_t zeros = !isString && precision > digits ? precision - digits : 0;
        const std::int64_t content = digits + zeros + (sign ? 1 : 0);
        const std::int64_t blanks = spec.width > content ? spec.width - content : 0;

        if (!spec.left)
            for (std::int64_t k = 0; k < blanks; ++k)
                if (!Put(Ch(' '))) return kNoRoom;
        if (sign && !Put(Ch('-'))) return kNoRoom;
        for (std::int64_t k = 0; k < zeros; ++k)
            if (!Put(Ch('0'))) return kNoRoom;
        for (std::size_t k = start; k < length; ++k)
            if (!Put(text[k])) return kNoRoom;
        if (spec.left)
            for (std::int64_t k = 0; k < blanks; ++k)
                if (!Put(Ch(' '))) return kNoRoom;
        return 0;
    }

    Ch* buf_;
    std::int64_t cap_;
    const Ch* fmt_;
    std::int64_t len_;
    const TObject* args_;
    std::int64_t count_;
    const TFormatSettings& fs_;
    // Units written so far, and the next free place. Put keeps it at or below cap_, which comes
    // from an int, so it fits Run's int result.
    std::int64_t n_ = 0;
};

template <typename Ch>
std::int64_t MeasuredLength(const Ch* format, int length) {
    // A given length rules alone, so such a format needs no NUL; a negative one asks for the count
    // up to the NUL.
    if (length >= 0) return length;
    std::int64_t n = 0;
    while (format[n]) ++n;
    return n;
}

}  // namespace

int FormatBufA(char* buffer, int capacity, const char* format, int formatLength, const TObject* args, int argCount,
               const TFormatSettings* settings) {
    if (!buffer || !format) return 0;
    return Formatter<char>(buffer, capacity, format, MeasuredLength(format, formatLength), args, argCount,
                           settings ? *settings : GlobalFormatSet)
        .Run();
}

int FormatBufW(char16_t* buffer, int capacity, const char16_t* format, int formatLength, const TObject* args,
               int argCount, const TFormatSettings* settings) {
    if (!buffer || !format) return 0;
    // The capacity is a byte count of twice the units, counted in 64 bits;
    // the largest int is taken as that many bytes.
    const std::int64_t bytes = capacity == INT_MAX ? static_cast<std::int64_t>(INT_MAX) : 2 * static_cast<std::int64_t>(capacity);
    // Halving returns to units: a capacity of 100 becomes 200 bytes and 100 units again, while
    // INT_MAX gives 1073741823 units.
    return Formatter<char16_t>(buffer, bytes / 2, format, MeasuredLength(format, formatLength), args, argCount,
                               settings ? *settings : GlobalFormatSet)
        .Run();
}
