/*
 * Builds the text of log records in two separate jobs. Format walks a printf-style format, parses
 * each '%' spec itself and passes only accepted ones to snprintf, one at a time, with the argument
 * type the length letter calls for; a refused spec is copied as text, so "%n" never reaches the C
 * library. Line turns one record into a single bounded line ending in CR LF. Both work on their
 * arguments alone and keep no state between calls.
 */
#include "services/vrq_log_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vrq_log_format {

namespace {

enum class Length { none, hh, h, l, ll, j, z, t, L };

// The type T must be the one spec names, as snprintf cannot check it. The first call returns the
// full length even when the text is cut: 255 bytes still fit in small beside the NUL, while 256
// need a second pass into a string of 257. A negative result appends nothing.
template <typename T>
void AppendFormatted(std::string& out, const std::string& spec, T value) {
    char small[256];
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<std::size_t>(n));
}

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// args is taken by reference so that each va_arg moves the caller's list on; after a pass by value
// the caller could not go on reading it.
void AppendSigned(std::string& out, const std::string& spec, Length length, va_list& args) {
    switch (length) {
        case Length::l:
            return AppendFormatted(out, spec, va_arg(args, long));
        case Length::ll:
            return AppendFormatted(out, spec, va_arg(args, long long));
        case Length::j:
            return AppendFormatted(out, spec, va_arg(args, std::intmax_t));
        case Length::z:
            return AppendFormatted(out, spec, va_arg(args, std::ptrdiff_t));  // ssize_t's width
        case Length::t:
            return AppendFormatted(out, spec, va_arg(args, std::ptrdiff_t));
        default:
            return AppendFormatted(out, spec, va_arg(args, int));  // hh and h arrive promoted
    }
}

void AppendUnsigned(std::string& out, const std::string& spec, Length length, va_list& args) {
    switch (length) {
        case Length::l:
            return AppendFormatted(out, spec, va_arg(args, unsigned long));
        case Length::ll:
            return AppendFormatted(out, spec, va_arg(args, unsigned long long));
        case Length::j:
            return AppendFormatted(out, spec, va_arg(args, std::uintmax_t));
        case Length::z:
            return AppendFormatted(out, spec, va_arg(args, std::size_t));
        case Length::t:
            return AppendFormatted(out, spec, va_arg(args, std::ptrdiff_t));
        default:
            return AppendFormatted(out, spec, va_arg(args, unsigned int));
    }
}

}  // namespace

std::string Format(const char* format, const std::tm& local, va_list input) {
    std::string out;
    if (format == nullptr) return out;
    va_list args;
    // The helpers need a real va_list to refer to: where that type is an array, the parameter
    // input is only a pointer and would not bind to va_list&.
    va_copy(args, input);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        if (*p == 'D') {
            char stamp[64];
            std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
            out += stamp;
            ++p;
            continue;
        }
        while (IsFlag(*p)) ++p;
        // Width and precision of at most four digits each keep one
        // conversion's text small.
        int digits = 0;
        bool too_wide = false;
        // The fifth digit sets too_wide, so "%1234d" is formatted and "%12345d" is copied as text.
        // Leading zeros of the width were already taken as flags and do not count.
        for (; IsDigit(*p); ++p) too_wide |= ++digits > 4;
        if (*p == '.') {
            ++p;
            digits = 0;
            for (; IsDigit(*p); ++p) too_wide |= ++digits > 4;
        }
        Length length = Length::none;
        // The double letters are tested first; otherwise "%hhd" would leave its second 'h' to be
        // read as the conversion.
        if (p[0] == 'h' && p[1] == 'h') {
            length = Length::hh;
            p += 2;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = Length::ll;
            p += 2;
        } else if (*p == 'h' || *p == 'l' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'L' || *p == 'q') {
            length = *p == 'h'   ? Length::h
                     : *p == 'l' ? Length::l
                     : *p == 'j' ? Length::j
                     : *p == 'z' ? Length::z
                     : *p == 't' ? Length::t
                     : *p == 'q' ? Length::ll
                                 : Length::L;
            ++p;
        }
        // Has to stop here, since taking the NUL as the conversion would move p past the end of
        // the format. The unfinished spec is dropped: "50%" gives "50".
        if (*p == '\0') break;  // the format ended inside a spec
        const char conversion = *p++;
        std::string spec(start, static_cast<std::size_t>(p - start));
        // The length letter q is rewritten as its standard equal, so "%qd" reaches snprintf as
        // "%lld".
        if (length == Length::ll && spec.find('q') != std::string::npos) spec.replace(spec.find('q'), 1, "ll");
        // In this switch, continue means the spec was formatted, while break leads to the line
        // below that copies it as text.
        switch (too_wide ? '\0' : conversion) {
            case 'd':
            case 'i':
                if (length == Length::L) break;
                AppendSigned(out, spec, length, args);
                continue;
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                if (length == Length::L) break;
                AppendUnsigned(out, spec, length, args);
                continue;
            case 'c':
                // With 'l' this would be a wide character, which takes another argument type; the
                // same holds for 's'.
                if (length != Length::none) break;
                AppendFormatted(out, spec, va_arg(args, int));
                continue;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (length == Length::L) {
                    AppendFormatted(out, spec, va_arg(args, long double));
                    continue;
                }
                if (length != Length::none && length != Length::l) break;
                AppendFormatted(out, spec, va_arg(args, double));
                continue;
            case 's':
                if (length != Length::none) break;
                {
                    const char* text = va_arg(args, const char*);
                    AppendFormatted(out, spec, text != nullptr ? text : "(null)");
                }
                continue;
            default:
                break;
        }
        // Not an allowed spec: its text stands as it is, no argument taken.
        out += spec;
    }
    va_end(args);
    return out;
}

std::string Line(std::string_view record) {
    // Removes one line break only: "a\n\n" keeps its first LF, which is then written as \x0A.
    if (record.ends_with("\r\n"))
        record.remove_suffix(2);
    else if (record.ends_with('\n') || record.ends_with('\r'))
        record.remove_suffix(1);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    static constexpr std::size_t kCutNoteRoom = 40;  // " [cut: <20 digits> bytes]\r\n"
    std::string line;
    line.reserve(record.size() < kMaxLineBytes ? record.size() + 2 : kMaxLineBytes);
    for (const char ch : record) {
        const auto c = static_cast<unsigned char>(ch);
        const bool control = c < 0x20 || c == 0x7F;
        // The four bytes of an escape are counted together, so the cut never splits one. Since
        // line stays within the limit less kCutNoteRoom, the note and the final CR LF, at most 36
        // bytes, still fit under kMaxLineBytes.
        if (line.size() + (control ? 4 : 1) > kMaxLineBytes - kCutNoteRoom) {
            line += " [cut: " + std::to_string(record.size()) + " bytes]";
            break;
        }
        if (control) {
            line += "\\x";
            // The high half of the byte comes first: 0x1B gives '1', then 'B'.
            line += kDigits[c >> 4];
            line += kDigits[c & 0xF];
        } else {
            line += ch;
        }
    }
    line += "\r\n";
    return line;
}

}  // namespace vrq_log_format
