// Format settings written out as "Field=value" entries, the form the Python
// oracle and the settings probe share: texts as the hex of their bytes,
// characters and numbers in decimal, eras as "name,offset,start,end".
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "text/format_settings.h"

// Each byte gives two digits, high half first, so "AM" becomes "414d" and an empty text an empty
// value. The result holds only 0-9 and a-f, so a '=', a comma or a line feed inside a setting
// cannot upset the splitting in ParseDump.
inline std::string HexOf(const std::string& s) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned: a negative char would make c >> 4 index in front of kDigits.
    for (const unsigned char c : s) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

inline std::map<std::string, std::string> DumpSettings(const TFormatSettings& fs) {
    std::map<std::string, std::string> m;
    auto num = [](long v) { return std::to_string(v); };
    m["CurrencyString"] = HexOf(fs.CurrencyString);
    m["CurrencyFormat"] = num(fs.CurrencyFormat);
    m["CurrencyDecimals"] = num(fs.CurrencyDecimals);
    // The cast keeps a separator byte above 127 positive, so 0xA1 is written as 161 whether or not
    // char is signed.
    m["DateSeparator"] = num(static_cast<unsigned char>(fs.DateSeparator));
    m["TimeSeparator"] = num(static_cast<unsigned char>(fs.TimeSeparator));
    m["ListSeparator"] = num(static_cast<unsigned char>(fs.ListSeparator));
    m["ShortDateFormat"] = HexOf(fs.ShortDateFormat);
    m["LongDateFormat"] = HexOf(fs.LongDateFormat);
    m["TimeAMString"] = HexOf(fs.TimeAMString);
    m["TimePMString"] = HexOf(fs.TimePMString);
    m["ShortTimeFormat"] = HexOf(fs.ShortTimeFormat);
    m["LongTimeFormat"] = HexOf(fs.LongTimeFormat);
    for (int i = 0; i < 12; ++i) {
        m["ShortMonthNames[" + num(i) + "]"] = HexOf(fs.ShortMonthNames[i]);
        m["LongMonthNames[" + num(i) + "]"] = HexOf(fs.LongMonthNames[i]);
    }
    for (int i = 0; i < 7; ++i) {
        m["ShortDayNames[" + num(i) + "]"] = HexOf(fs.ShortDayNames[i]);
        m["LongDayNames[" + num(i) + "]"] = HexOf(fs.LongDayNames[i]);
    }
    m["Eras"] = num(static_cast<long>(fs.EraInfo.size()));
    for (std::size_t i = 0; i < fs.EraInfo.size(); ++i) {
        const TEraInfo& e = fs.EraInfo[i];
        char buf[96];
        // Seventeen significant digits identify a double exactly, so equal texts mean equal era
        // bounds. The longest output is three commas, 11 characters for the offset and 24 for each
        // bound, 62 in all, which fits buf.
        std::snprintf(buf, sizeof buf, ",%d,%.17g,%.17g", e.EraOffset, e.EraStart, e.EraEnd);
        m["EraInfo[" + num(static_cast<long>(i)) + "]"] = HexOf(e.EraName) + buf;
    }
    m["ThousandSeparator"] = num(static_cast<unsigned char>(fs.ThousandSeparator));
    m["DecimalSeparator"] = num(static_cast<unsigned char>(fs.DecimalSeparator));
    m["TwoDigitYearCenturyWindow"] = num(fs.TwoDigitYearCenturyWindow);
    m["NegCurrFormat"] = num(fs.NegCurrFormat);
    return m;
}

// "Field=value" lines back into entries.
inline std::map<std::string, std::string> ParseDump(const std::string& text) {
    std::map<std::string, std::string> m;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t eq = line.find('=');
        // Only the first '=' splits, so a later one stays in the value. A line without '=' is
        // dropped, and of two lines with the same field the last wins.
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return m;
}
