// Fuzz target of the readers and writers of dates and numbers. The first
// byte picks what the rest is fed to (as text, NUL-terminated, or as UTF-16
// units): the date and time parsers under three sets of settings, the
// internet date reader, the number readers, the format strings over a fixed
// set of values, the number picture patterns and the date patterns. Results
// are checked against the room their writers promise.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "text/date_format.h"
#include "text/date_parse.h"
#include "text/float_text.h"
#include "text/format_buf.h"
#include "text/format_settings.h"
#include "text/internet_date.h"
#include "text/number_pattern.h"
#include "text/number_read.h"

namespace {

// Runs one of nine groups of text readers and writers on a fuzz input, chosen by its first byte
// modulo 9. The entry point strips that byte, builds a byte string and a UTF-16 string from the
// rest, and passes one, both or the raw bytes to a worker function. The settings and format
// arguments are built on first use and shared by later runs, so a worker must leave them
// unchanged. Buffers for the formatted text carry one '#' past the promised room; if it changes,
// or a length is out of range, the process aborts and the fuzzer records a crash.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "text_fuzz: %s\n", what);
    std::abort();
}

// Callers pick an entry with "% 3", so the vector must keep at least three entries. Entry 0 stays
// a plain copy of GlobalFormatSet as it stood at the first call.
std::vector<TFormatSettings>& Settings() {
    static std::vector<TFormatSettings> all = [] {
        std::vector<TFormatSettings> v(3, GlobalFormatSet);
        v[1].ShortDateFormat = "dd.mm.yyyy";
        v[1].DateSeparator = '.';
        v[1].DecimalSeparator = ',';
        v[1].ThousandSeparator = '.';
        v[1].CurrencyString = "EUR";
        v[1].NegCurrFormat = 8;
        v[2].ShortDateFormat = "gee/mm/dd dddd";
        v[2].DateSeparator = '/';
        v[2].ShortTimeFormat = "t";
        v[2].LongTimeFormat = "tt c";
        v[2].TimeAMString = "\xC9\xCF\xCE\xE7";
        v[2].TimePMString = "";
        // The 43586.0 that ends the first entry also begins the second, so the two eras meet
        // without a gap.
        v[2].EraInfo = {TEraInfo{"\xC6\xBD\xB3\xC9", 1988, 32516.0, 43586.0},
                        TEraInfo{"\xC1\xEE\xBA\xCD", 2018, 43586.0, kLastEraEnd}};
        return v;
    }();
    return all;
}

std::vector<TObject>& Arguments() {
    static std::vector<TObject> args = [] {
        // The mix of kinds lets a format string meet arguments that do not suit its conversions,
        // among them a NaN, a huge negative double and an integer whose magnitude does not fit its
        // own type.
        std::vector<TObject> a(8);
        a[0].tag = VT_INT;
        a[0].value.i = -42;
        a[1].tag = VT_DOUBLE;
        a[1].value.d = 1234.5678;
        a[2].tag = VT_INT64;
        a[2].value.i64 = INT64_MIN;
        // The two texts are static because the objects keep bare pointers to them for the life of
        // the process.
        static const char text[] = "abc\xD6\xD0";
        a[3].tag = VT_STRING;
        a[3].value.s = const_cast<char*>(text);
        // The length counts the terminating NUL: three letters, two more bytes and the NUL make 6.
        // The wide text below likewise has 4 units and a length of 5.
        a[3].aux.len = sizeof text;
        a[3].own = OWN_CONST;
        static const char16_t wide[] = u"wide";
        a[4].tag = VT_WSTRING;
        a[4].value.ws = const_cast<char16_t*>(wide);
        a[4].aux.len = 5;
        a[4].own = OWN_CONST;
        a[5].tag = VT_DOUBLE;
        a[5].value.d = std::nan("");
        a[6].tag = VT_FUNCTION;
        a[6].value.i64 = 0x1234;
        a[6].own = OWN_CONST;
        a[7].tag = VT_DOUBLE;
        a[7].value.d = -1e300;
        return a;
    }();
    return args;
}

// Copies the bytes as they are, so NaN, infinities and denormals can come out. With fewer than 8
// bytes the rest of the double stays zero, and memcpy spares the data from having to be aligned.
double ValueOf(const std::uint8_t* data, std::size_t size) {
    double v = 0;
    std::memcpy(&v, data, size < sizeof v ? size : sizeof v);
    return v;
}

// The answers are ignored; a parser fails here only by crashing or by tripping a sanitizer.
void Dates(const std::string& text) {
    for (const TFormatSettings& fs : Settings()) {
        double v;
        VR_TryStrToDate(text.c_str(), &v, fs);
        VR_TryStrToTime(text.c_str(), &v, fs);
        VR_TryStrToDateTime(text.c_str(), &v, fs);
    }
}

void Internet(const std::string& text) {
    std::string buffer;
    const char* p = text.c_str();
    double v;
    // The position is checked only after success, when it must lie in the reader's own buffer.
    // Pointing at the terminating NUL, one past the last character, is still accepted.
    if (RawStrInternetToDateTime(buffer, p, v) && (p < buffer.c_str() || p > buffer.c_str() + buffer.size()))
        fail("the reader left the buffer");
    GmtOffsetStrToDateTime(text.c_str());
    TimeZoneToGmtOffsetStr(text.c_str());
    VR_GMTToLocalDateTime(text.c_str());
}

void Numbers(const std::string& text, const std::u16string& wide) {
    std::int32_t i;
    std::int64_t l;
    double d;
    VR_trystrtoint(text.c_str(), &i);
    VR_trystrtoint64(text.c_str(), &l);
    VR_strtobool(text.c_str());
    VR_trystrtofloat(text.c_str(), &d);
    // The text's length picks the settings, so a text of 4 bytes is read with entry 1 and its
    // decimal comma. The wide call below passes null settings instead.
    VR_TextToCurrencyA(text.c_str(), &d, &Settings()[text.size() % 3]);
    VR_trywstrtoint(wide.c_str(), &i);
    VR_wstrtobool(wide.c_str());
    VR_trywstrtofloat(wide.c_str(), &d);
    VR_TextToCurrencyW(wide.c_str(), &d, nullptr);
}

// The capacity is the selector byte itself: 3, 12, 21 and so on up to 255 for narrow text, and 4,
// 13 up to 247 for wide text.
template <typename Ch>
void Format(const std::basic_string<Ch>& format, std::uint8_t capacity) {
    std::vector<Ch> buf(static_cast<std::size_t>(capacity) + 1, Ch('#'));
    auto& args = Arguments();
    int n;
    if constexpr (sizeof(Ch) == 1)
        n = FormatBufA(buf.data(), capacity, format.data(), static_cast<int>(format.size()), args.data(),
                       static_cast<int>(args.size()), &Settings()[capacity % 3]);
    else
        n = FormatBufW(buf.data(), capacity, format.data(), static_cast<int>(format.size()), args.data(),
                       static_cast<int>(args.size()), &Settings()[capacity % 3]);
    // A result equal to the capacity is allowed, as the text may fill the buffer; -1 and -2 are
    // accepted as well.
    if (n > capacity || n < -2) fail("format result out of range");
    if (buf[capacity] != Ch('#')) fail("format wrote past its capacity");
}

// The room is computed from the pattern's length alone, so the check also tests that no value
// makes the text outgrow it. A length equal to the room is refused, which leaves a unit for the
// terminator.
template <typename Ch>
void Pattern(const std::basic_string<Ch>& pattern, double value, bool currency) {
    const std::size_t room = FloatTextFmtCapacity(pattern.size());
    std::vector<Ch> buf(room + 1, Ch('#'));
    int n;
    if constexpr (sizeof(Ch) == 1)
        n = FloatToTextFmtA(buf.data(), value, currency, pattern.c_str(), &Settings()[pattern.size() % 3]);
    else
        n = FloatToTextFmtW(buf.data(), value, currency, pattern.c_str(), &Settings()[pattern.size() % 3]);
    if (n < 0 || static_cast<std::size_t>(n) >= room || buf[room] != Ch('#')) fail("pattern text beyond its room");
}

// Bytes 0 to 7 are the value, then come precision, digits, format and a byte of options. Shorter
// inputs are dropped.
void Layouts(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return;
    const double v = ValueOf(data, 8);
    // The signed type lets negative settings through: a byte of 0xFF becomes -1.
    std::int8_t precision = static_cast<std::int8_t>(data[8]);
    std::int8_t digits = static_cast<std::int8_t>(data[9]);
    const auto format = static_cast<TFloatFormat>(data[10] % 6);
    const bool currency = data[11] & 1;
    // The options byte serves twice: 4 means no currency with settings 1, and 5 means currency
    // with settings 2.
    const TFormatSettings& fs = Settings()[data[11] % 3];
    const std::size_t room = FloatTextCapacity(&fs);
    std::vector<char> a(room + 1, '#');
    std::vector<char16_t> w(room + 1, u'#');
    if (FloatToTextA(a.data(), v, currency, format, precision, digits, &fs) >= static_cast<int>(room) ||
        a[room] != '#')
        fail("float text beyond its room");
    if (FloatToTextW(w.data(), v, currency, format, precision, digits, &fs) >= static_cast<int>(room) ||
        w[room] != u'#')
        fail("wide float text beyond its room");
    // The returned text belongs to the caller, so it is freed here or each run would leak.
    VRQ_Free(VR_floattostr(v));
}

void DatePattern(const std::string& pattern, double value) {
    for (const TFormatSettings& fs : Settings()) {
        std::string out;
        DateTimeToString(out, pattern.c_str(), value, fs);
    }
    VRQ_Free(VR_DateTimeToStr(nullptr, value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t which = data[0];
    ++data;
    --size;
    // The fuzzer's data has no terminator, so strnlen is bounded by the size.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    std::u16string wide;
    // Units are little-endian, so the bytes 41 00 give u'A'. An odd last byte is dropped, a zero
    // unit ends the text, and unpaired surrogates pass through.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (u == 0) break;
        wide += u;
    }
    switch (which % 9) {
        case 0: Dates(text); break;
        case 1: Internet(text); break;
        case 2: Numbers(text, wide); break;
        // Takes all the bytes, embedded NULs included, because the format is passed with its
        // length.
        case 3: Format(std::string(reinterpret_cast<const char*>(data), size), which); break;
        case 4: Format(wide, which); break;
        // The last 8 bytes supply the value and may also be part of the pattern. Bit 4 of the
        // selector sets currency: 5 leaves it off, 23 (0x17) turns it on.
        case 5: Pattern(text, size >= 8 ? ValueOf(data + size - 8, 8) : 1234.5, which & 0x10); break;
        case 6: Pattern(wide, -0.001234, which & 0x10); break;
        case 7: Layouts(data, size); break;
        default: DatePattern(text, size >= 8 ? ValueOf(data + size - 8, 8) : 45356.588); break;
    }
    return 0;
}
