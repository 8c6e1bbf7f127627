/*
 * Turns a workbook's version and calculation id into text and back, and builds or searches the
 * property set stream that holds the version in an Excel 97-2003 file. Reading goes through
 * FindSet, which cuts the wanted set out of the stream, then through that set's directory to the
 * version text, which VersionFromText parses. Writing lays the text from VersionText into a set of
 * two properties behind a stream header. Offsets inside a set count from the set's own start, not
 * the stream's.
 */
#include "documents/spreadsheet/document_properties.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "documents/spreadsheet/biff8_in.h"
#include "documents/spreadsheet/biff8_out.h"

namespace vrq_documents {

namespace {

// The format id of the DocumentSummaryInformation property set, as stored.
constexpr unsigned char kDocSummaryFormat[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                 0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
constexpr std::uint32_t kPropertyCodePage = 1;
constexpr std::uint32_t kPropertyDocVersion = 29;
constexpr std::uint16_t kTypeI2 = 0x0002;
constexpr std::uint16_t kTypeLpstr = 0x001E;
constexpr std::uint16_t kTypeLpwstr = 0x001F;
constexpr std::uint16_t kCodePageLatin = 1252;
constexpr std::uint16_t kCodePageUnicode = 1200;
constexpr std::size_t kStreamHeader = 28;  // byte order, version, system, class id, set count
constexpr std::size_t kSetEntry = 20;      // format id and offset

std::string_view WithoutBlanks(std::string_view t) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
}

// The property set of that format id in a property set stream, cut to the
// size it declares and the stream holds; empty when there is none.
std::string_view FindSet(std::string_view s) {
    if (s.size() < kStreamHeader || biff8::Le16(s, 0) != 0xFFFE) return {};
    // Held in 64 bits so that the product in the loop test cannot wrap, however large the stored
    // count is; the test also stops at the last entry lying wholly within the stream.
    const std::uint64_t sets = biff8::Le32(s, 24);
    for (std::uint64_t i = 0; i < sets && kStreamHeader + (i + 1) * kSetEntry <= s.size(); ++i) {
        const std::size_t entry = kStreamHeader + static_cast<std::size_t>(i) * kSetEntry;
        if (std::memcmp(s.data() + entry, kDocSummaryFormat, 16) != 0) continue;
        const std::uint32_t offset = biff8::Le32(s, entry + 16);
        // The first test keeps the subtraction from wrapping, the second makes sure the size field
        // read below is there. A small declared size can still cut the set under 8 bytes, which
        // DocumentVersionOf checks for.
        if (offset >= s.size() || s.size() - offset < 8) return {};
        std::string_view set = s.substr(offset);
        return set.substr(0, std::min<std::uint64_t>(biff8::Le32(set, 0), set.size()));
    }
    return {};
}

}  // namespace

std::optional<std::int32_t> VersionFromText(std::string_view text) {
    text = WithoutBlanks(text);
    // std::from_chars accepts a minus sign but no plus, so a leading plus is dropped here. In
    // "+-5" it stays, which makes the parse fail instead of giving -5.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    std::int32_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string VersionText(std::int32_t version) { return std::to_string(version); }

// Parses as unsigned, so a minus sign fails, and keeps the bits: "4294967295" comes back as -1,
// which CalcIdText turns into 4294967295 again.
std::optional<std::int32_t> CalcIdFromText(std::string_view text) {
    text = WithoutBlanks(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

std::string CalcIdText(std::int32_t calcId) { return std::to_string(static_cast<std::uint32_t>(calcId)); }

std::string DocumentSummaryWithVersion(std::int32_t version) {
    const std::string text = VersionText(version);
    std::string set;
    biff8::Put32(set, 0);  // the set's size, set below
    // Two properties, each listed as an id and an offset: the directory ends at 8 + 2 * 8 = 24,
    // where the code page starts. That property takes 8 bytes, so the version starts at 32. Adding
    // a property moves both offsets.
    biff8::Put32(set, 2);
    biff8::Put32(set, kPropertyCodePage);
    biff8::Put32(set, 24);
    biff8::Put32(set, kPropertyDocVersion);
    biff8::Put32(set, 32);
    biff8::Put16(set, kTypeI2);
    biff8::Put16(set, 0);
    biff8::Put16(set, kCodePageLatin);
    biff8::Put16(set, 0);
    biff8::Put16(set, kTypeLpstr);
    biff8::Put16(set, 0);
    // The length counts the closing NUL but not the padding: version 12 stores 3, and the set is
    // padded from 43 to 44 bytes.
    biff8::Put32(set, static_cast<std::uint32_t>(text.size() + 1));
    set += text;
    set.push_back('\0');
    while (set.size() % 4) set.push_back('\0');
    const auto size = static_cast<std::uint32_t>(set.size());
    for (int k = 0; k < 4; ++k) set[static_cast<std::size_t>(k)] = static_cast<char>((size >> (8 * k)) & 0xFF);

    std::string out;
    biff8::Put16(out, 0xFFFE);      // byte order
    biff8::Put16(out, 0);           // format version
    biff8::Put32(out, 0x00020006);  // system: the platform that wrote it
    out.append(16, '\0');           // class id
    biff8::Put32(out, 1);
    out.append(reinterpret_cast<const char*>(kDocSummaryFormat), 16);
    biff8::Put32(out, static_cast<std::uint32_t>(kStreamHeader + kSetEntry));
    return out + set;
}

std::optional<std::int32_t> DocumentVersionOf(std::string_view stream) {
    const std::string_view set = FindSet(stream);
    if (set.size() < 8) return std::nullopt;
    // The stated count is capped by the room there is: a set of 44 bytes has at most (44 - 8) / 8
    // = 4 entries.
    const std::uint64_t count = std::min<std::uint64_t>(biff8::Le32(set, 4), (set.size() - 8) / 8);
    std::uint16_t codePage = 0;
    std::optional<std::uint32_t> at;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t entry = 8 + static_cast<std::size_t>(i) * 8;
        const std::uint32_t id = biff8::Le32(set, entry), offset = biff8::Le32(set, entry + 4);
        // Type and value or length are read from the offset without another check, so 8 bytes must
        // remain there. An entry that fails is passed over and the others still count.
        if (offset > set.size() || set.size() - offset < 8) continue;
        if (id == kPropertyCodePage && biff8::Le16(set, offset) == kTypeI2) codePage = biff8::Le16(set, offset + 4);
        // Only the offset is noted, because the code page that decides how the text is read may
        // come later in the directory. If the id is repeated, the last usable entry wins.
        if (id == kPropertyDocVersion) at = offset;
    }
    if (!at) return std::nullopt;
    const std::uint16_t type = biff8::Le16(set, *at);
    const std::uint64_t n = biff8::Le32(set, *at + 4);
    const std::string_view value = set.substr(*at + 8);
    // Narrow texts are taken as they are (a number is plain ASCII in every
    // code page but UTF-16, whose units are read like wide texts').
    const bool wide = type == kTypeLpwstr || (type == kTypeLpstr && codePage == kCodePageUnicode);
    if (type != kTypeLpstr && type != kTypeLpwstr) return std::nullopt;
    // The stored length counts 16-bit units for the wide type and bytes for the narrow one; in 64
    // bits the doubling cannot overflow.
    const std::uint64_t bytes = type == kTypeLpwstr ? n * 2 : n;
    if (bytes > value.size()) return std::nullopt;
    std::string text;
    for (std::size_t k = 0; k + (wide ? 1 : 0) < bytes; k += wide ? 2 : 1) {
        const std::uint16_t unit = wide ? biff8::Le16(value, k) : static_cast<unsigned char>(value[k]);
        if (unit == 0) break;
        if (unit >= 0x80) return std::nullopt;
        text.push_back(static_cast<char>(unit));
    }
    return VersionFromText(text);
}

}  // namespace vrq_documents
