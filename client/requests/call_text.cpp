/*
 * Turns market settings, declarations and a function name into the program text that the server
 * runs. The settings statements are made one at a time, joined by the caller and handed to
 * CallProgram, which places them ahead of the return. The builders splice their pieces in without
 * escaping, so text meant for quotes has to pass QuotesSafely before the program is sent. The only
 * state kept between calls is the random engine of random_string, one per thread.
 */
#include "client/requests/call_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <random>
#include <system_error>

namespace {

// A lead byte of a GBK double-byte character, and the bytes that may follow
// one.
bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsGbkTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

constexpr std::string_view kTickDetail = "成交明细";

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Must not exceed the 62 characters of kAlphabet: random_string cuts a shuffled copy to this
// length, and a longer resize would pad it with NULs.
constexpr std::size_t kRandomNameLength = 32;

}  // namespace

bool QuotesSafely(std::string_view gbk) {
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        const auto c = static_cast<unsigned char>(gbk[i]);
        // A lead byte without a valid trail byte is judged alone, and so is the byte after it: in
        // 0x81 0x27 the quote is still seen and refused, as 0x27 is below 0x40.
        if (IsGbkLead(c) && i + 1 < gbk.size() && IsGbkTrail(static_cast<unsigned char>(gbk[i + 1]))) {
            ++i;
            continue;
        }
        if (c == '\'' || c == '"' || c == '\\' || c == '\r' || c == '\n') return false;
    }
    return true;
}

std::string FormatNumber(int value) { return std::to_string(value); }

std::string FormatNumber(double value) {
    // The shortest digits that read back to the value come from the
    // scientific form; the layout then follows the exponent.
    std::array<char, 32> buffer{};
    // The longest shortest-form double takes 24 characters, such as -1.2345678901234567e-308, so
    // 32 are enough. to_chars ignores the locale, which keeps the decimal separator a point.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::scientific);
    const std::string_view text(buffer.data(), error == std::errc() ? end - buffer.data() : 0);
    const std::size_t e = text.find('e');
    if (e == std::string_view::npos) return std::string(text);  // inf, nan
    std::string_view mantissa = text.substr(0, e);
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out = "-";
        mantissa.remove_prefix(1);
    }
    // The digits without their point, and the power of ten of the first one: 1.25e+02 gives "125"
    // and 2.
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    // from_chars accepts a minus but no plus; with the plus left in, the exponent would stay 0.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    const int count = static_cast<int>(digits.size());
    if (exponent < -4 || exponent >= 16) {
        out += digits.front();
        if (count > 1) out += "." + digits.substr(1);
        const int magnitude = exponent < 0 ? -exponent : exponent;
        out += exponent < 0 ? "e-" : "e+";
        // Pads the exponent to two digits: 1e-5 becomes "1e-05", while 1e100 keeps its three.
        if (magnitude < 10) out += '0';
        return out + std::to_string(magnitude);
    }
    // 1.2e-04 has digits "12" and exponent -4, so three zeros follow the point: "0.00012".
    if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    // Whole numbers get no decimal point: 4.5e+04 has digits "45" and is filled up with three
    // zeros to "45000".
    if (count <= exponent + 1) return out + digits + std::string(static_cast<std::size_t>(exponent + 1 - count), '0');
    // 4.50005e+04 splits after exponent + 1 = 5 digits: "45000.5".
    return out + digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
           digits.substr(static_cast<std::size_t>(exponent) + 1);
}

// plan_call builds this statement before the cycle is checked; the refusal it then records keeps
// the program from being sent.
std::string CycleSetting(std::string_view gbk_cycle) {
    return "SetSysParam(\"Cycle\", '" + std::string(gbk_cycle) + "');";
}

std::string NumberSetting(std::string_view key, double value) {
    return "SetSysParam(\"" + std::string(key) + "\", " + FormatNumber(value) + ");";
}

std::string NumberSetting(std::string_view key, int value) {
    return "SetSysParam(\"" + std::string(key) + "\", " + FormatNumber(value) + ");";
}

std::string CallProgram(std::string_view settings, std::string_view declarations, std::string_view name,
                        std::size_t argc) {
    std::string program;
    // Declarations need the long form even without arguments, since they must stand before BEGIN.
    if (argc == 0 && declarations.empty()) {
        program.reserve(settings.size() + name.size() + 12);
        program.append(settings).append(" return ").append(name).append("();");
        return program;
    }
    // Only an estimate, with ten characters per "Paras[i],"; append grows the string when it falls
    // short.
    program.reserve(settings.size() + declarations.size() + name.size() + 96 + argc * 10);
    program.append("program vrcode;\n\t\t\t").append(declarations).append("\n\t\t\tBEGIN\n\t\t\t  ").append(settings);
    if (argc == 0) {
        program.append("\n\t\t\t  return ").append(name).append("();");
    } else {
        program.append("\n\t\t\t  Paras:=GetSysParam(\"Paras\");\n\t\t\t  return ").append(name).append("(");
        // The indices match the keys 0 to argc-1 under which AddParas stores the arguments; argc 2
        // gives "Paras[0],Paras[1]".
        for (std::size_t i = 0; i < argc; ++i) {
            program.append("Paras[").append(std::to_string(i)).append(i + 1 < argc ? "]," : "]");
        }
        program.append(");");
    }
    program.append("\n\t\t\tEND.\n\t\t\t ");
    return program;
}

std::string FieldItem(std::string_view name) { return "['" + std::string(name) + "']"; }

std::string QueryDeclarations(std::string_view name, std::string_view fields, std::string_view table) {
    std::string text;
    text.reserve(name.size() + fields.size() + table.size() + 112);
    text.append("\n\t\tfunction ").append(name).append("(begT, endT, stks);\n\t\tbegin\n\t\t\treturn select ");
    text.append(fields).append(" from ").append(table);
    text.append(" datekey begT to endT of stks end;\n\t\tend;\n\t");
    return text;
}

// Compared byte for byte with a UTF-8 literal, so the same period in GBK would select markettable.
const char* QueryTable(std::string_view cycle) { return cycle == kTickDetail ? "tradetable" : "markettable"; }

namespace util {

const char* const day_data_fields =
    " [\"StockID\"], [\"StockName\"], [\"date\"], [\"price\"], [\"open\"], [\"close\"], [\"high\"], [\"low\"], "
    "[\"vol\"], [\"amount\"], [\"cjbs\"], [\"yclose\"], [\"syl1\"], [\"syl2\"] ";

// The keys are views of string literals, which live as long as the program; a key viewing a
// temporary string would dangle.
const std::map<std::string_view, int> day_field_map = {
    {"日线", 1}, {"周线", 1}, {"月线", 1}, {"季线", 1}, {"半年线", 1}, {"年线", 1},
};

std::string random_string() {
    // One engine per thread, seeded once from the system's random device:
    // reading the device costs far more than a query's other work, and a
    // thread's own engine needs no lock.
    thread_local std::mt19937 engine = [] {
        std::random_device device("default");
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937(seed);
    }();
    std::string alphabet(kAlphabet);
    // Shuffling the whole alphabet and keeping its front is what rules out repeated characters.
    // The first one may be a digit, so a caller that needs an identifier has to put a letter or
    // underscore before it.
    std::shuffle(alphabet.begin(), alphabet.end(), engine);
    alphabet.resize(kRandomNameLength);
    return alphabet;
}

}  // namespace util
