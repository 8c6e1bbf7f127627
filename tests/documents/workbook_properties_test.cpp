// The workbook properties kept outside the cells, as the files hold them:
// the document version of a DocumentSummaryInformation property set (built
// and read, and hostile property sets that must give no version and never
// crash), hostile or unusual default column width, calculation id and
// version records in an Excel 97-2003 file, and the zip copy that edits a
// start tag, or every element of a name, wherever the pieces of its part
// split it.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "biff8_builder.h"
#include "documents/spreadsheet/biff8_writer.h"
#include "documents/spreadsheet/document_properties.h"
#include "documents/spreadsheet/workbook_model.h"
#include "documents/spreadsheet/workbook_xls_records.h"
#include "documents/spreadsheet/zip_tag_edit.h"
#include "tests/text/temp_dir.h"

namespace {

using namespace vrq_documents;

const std::string kSummaryFormat("\x02\xD5\xCD\xD5\x9C\x2E\x1B\x10\x93\x97\x08\x00\x2B\x2C\xF9\xAE", 16);

// A property set stream of one set: each property an id and its typed
// value; the counts it declares may be given to lie.
std::string PropertySetStream(const std::vector<std::pair<std::uint32_t, std::string>>& properties,
                              const std::string& format = kSummaryFormat, std::optional<std::uint32_t> sets = {},
                              std::optional<std::uint32_t> count = {}) {
    std::string entries, values;
    const std::size_t head = 8 + properties.size() * 8;
    for (const auto& [id, value] : properties) {
        entries += biff8test::U32(id) + biff8test::U32(static_cast<std::uint32_t>(head + values.size()));
        values += value;
    }
    const auto n = static_cast<std::uint32_t>(properties.size());
    const std::string set = biff8test::U32(static_cast<std::uint32_t>(head + values.size())) +
                            biff8test::U32(count.value_or(n)) + entries + values;
    return biff8test::U16(0xFFFE) + biff8test::U16(0) + biff8test::U32(0) + std::string(16, '\0') +
           biff8test::U32(sets.value_or(1)) + format + biff8test::U32(48) + set;
}

std::string Narrow(const std::string& text) {  // VT_LPSTR, its NUL counted
    std::string v = biff8test::U16(0x1E) + biff8test::U16(0) +
                    biff8test::U32(static_cast<std::uint32_t>(text.size() + 1)) + text + '\0';
    while (v.size() % 4) v.push_back('\0');
    return v;
}
std::string Wide(const std::u16string& text) {  // VT_LPWSTR, counted in units
    std::string v = biff8test::U16(0x1F) + biff8test::U16(0) +
                    biff8test::U32(static_cast<std::uint32_t>(text.size() + 1)) + biff8test::Chars(text, true) +
                    biff8test::U16(0);
    while (v.size() % 4) v.push_back('\0');
    return v;
}
std::string CodePage(std::uint16_t cp) {
    return biff8test::U16(2) + biff8test::U16(0) + biff8test::U16(cp) + biff8test::U16(0);
}

TEST(DocumentVersion, TheStreamWrittenReadsBack) {
    for (const std::int32_t v : {0, -7, 123, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(DocumentVersionOf(DocumentSummaryWithVersion(v)), v) << v;
    }
    // Cut anywhere inside, "123" (four bytes with its NUL, no padding) is gone.
    const std::string whole = DocumentSummaryWithVersion(123);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        EXPECT_EQ(DocumentVersionOf(whole.substr(0, cut)), std::nullopt) << cut;
    }
}

TEST(DocumentVersion, PropertySetsFromElsewhereAndHostileOnes) {
    struct Case {
        const char* what;
        std::string stream;
        std::optional<std::int32_t> version;
    };
    std::string bigCount = biff8test::U16(0x1E) + biff8test::U16(0) + biff8test::U32(0xFFFFFFF0u) + "12";
    std::string utf16Narrow = biff8test::U16(0x1E) + biff8test::U16(0) + biff8test::U32(6) +
                              biff8test::Chars(u"42", true) + biff8test::U16(0) + biff8test::U16(0);
    const Case cases[] = {
        {"narrow", PropertySetStream({{1, CodePage(1252)}, {29, Narrow("42")}}), 42},
        {"wide, blanks around", PropertySetStream({{29, Wide(u" -42 ")}}), -42},
        {"narrow in UTF-16", PropertySetStream({{1, CodePage(1200)}, {29, utf16Narrow}}), 42},
        {"a plus sign", PropertySetStream({{29, Narrow("+12")}}), 12},
        {"two signs", PropertySetStream({{29, Narrow("+-12")}}), std::nullopt},
        {"no number", PropertySetStream({{29, Narrow("1.2.3")}}), std::nullopt},
        {"past int32", PropertySetStream({{29, Narrow("2147483648")}}), std::nullopt},
        {"empty text", PropertySetStream({{29, Narrow("")}}), std::nullopt},
        {"not a text", PropertySetStream({{29, biff8test::U16(3) + biff8test::U16(0) + biff8test::U32(42)}}),
         std::nullopt},
        {"no version", PropertySetStream({{1, CodePage(1252)}, {2, Narrow("7")}}), std::nullopt},
        {"another set", PropertySetStream({{29, Narrow("7")}}, std::string(16, 'x')), std::nullopt},
        {"a text longer than its set", PropertySetStream({{29, bigCount}}), std::nullopt},
        {"more properties than the set holds", PropertySetStream({{29, Narrow("7")}}, kSummaryFormat, 1, 0x7FFFFFFF),
         7},
        {"more sets than the stream holds", PropertySetStream({{29, Narrow("7")}}, kSummaryFormat, 0xFFFFFFFF), 7},
        {"another byte order", "\xFF\xFE" + PropertySetStream({{29, Narrow("7")}}).substr(2), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(DocumentVersionOf(c.stream), c.version) << c.what;

    // A property whose offset points past its set.
    std::string past = PropertySetStream({{29, Narrow("7")}});
    past.replace(48 + 12, 4, biff8test::U32(0x7FFFFFF0));
    EXPECT_EQ(DocumentVersionOf(past), std::nullopt);
    // A set said to start past the stream.
    std::string away = PropertySetStream({{29, Narrow("7")}});
    away.replace(44, 4, biff8test::U32(0xFFFFFFF0));
    EXPECT_EQ(DocumentVersionOf(away), std::nullopt);
}

TEST(DocumentVersion, TextsOfVersionsAndCalculationIds) {
    EXPECT_EQ(VersionFromText(" 17\n"), 17);
    EXPECT_EQ(VersionFromText("-2147483648"), INT32_MIN);
    EXPECT_EQ(VersionFromText("1e3"), std::nullopt);
    EXPECT_EQ(CalcIdFromText("4294967295"), -1);  // the same 32 bits
    EXPECT_EQ(CalcIdFromText("+191029"), 191029);
    EXPECT_EQ(CalcIdFromText("4294967296"), std::nullopt);
    EXPECT_EQ(CalcIdFromText("-1"), std::nullopt);
    EXPECT_EQ(CalcIdText(-1), "4294967295");
}

// An Excel 97-2003 file from records: each case's calculation id record in
// the globals, default column width record in the one sheet and document
// summary stream; the workbook loads, and what it cannot hold is none (the
// default id).
TEST(WorkbookProperties, XlsRecordsFromElsewhereAndHostileOnes) {
    using namespace vrq_documents::biff8;
    struct Case {
        const char* what;
        std::string globals, sheet;
        std::optional<std::string> summary;
        std::int32_t calcId;
        std::optional<double> width;
        std::optional<std::int32_t> version;
    };
    const std::string id = biff8test::U16(kRecalcId) + biff8test::U16(0);
    const Case cases[] = {
        {"none of them", "", "", std::nullopt, kDefaultCalcId, std::nullopt, std::nullopt},
        {"all of them", biff8test::Rec(kRecalcId, id + biff8test::U32(124519)),
         biff8test::Rec(kDefColWidth, biff8test::U16(10)), DocumentSummaryWithVersion(3), 124519, 10.0, 3},
        {"the largest", biff8test::Rec(kRecalcId, id + biff8test::U32(0xFFFFFFFF)),
         biff8test::Rec(kDefColWidth, biff8test::U16(255)), DocumentSummaryWithVersion(INT32_MAX), -1, 255.0,
         INT32_MAX},
        {"too wide, cut short", biff8test::Rec(kRecalcId, id), biff8test::Rec(kDefColWidth, biff8test::U16(256)),
         std::string("\xFE\xFF", 2), kDefaultCalcId, std::nullopt, std::nullopt},
        {"not its own id, no width",
         biff8test::Rec(kRecalcId, biff8test::U16(0x01C2) + biff8test::U16(0) + biff8test::U32(5)),
         biff8test::Rec(kDefColWidth, "\x08"), PropertySetStream({{29, Narrow("x")}}), kDefaultCalcId, std::nullopt,
         std::nullopt},
        {"a summary past the limit", "", "", std::string(kMaxDocumentSummaryBytes + 1, 'x'), kDefaultCalcId,
         std::nullopt, std::nullopt},
        // The standard 8 characters every sheet must state are no width of
        // the sheet's own; a STANDARDWIDTH record is, and goes before
        // DEFCOLWIDTH unless it is past 255 characters.
        {"the standard width only", "", biff8test::Rec(kDefColWidth, biff8test::U16(8)), std::nullopt,
         kDefaultCalcId, std::nullopt, std::nullopt},
        {"a standard width of 8", "",
         biff8test::Rec(kDefColWidth, biff8test::U16(8)) + biff8test::Rec(kStandardColWidth, biff8test::U16(2230)),
         std::nullopt, kDefaultCalcId, 8.0, std::nullopt},
        {"a standard width alone", "", biff8test::Rec(kStandardColWidth, biff8test::U16(2486)), std::nullopt,
         kDefaultCalcId, 9.0, std::nullopt},
        {"a standard width of 0", "", biff8test::Rec(kStandardColWidth, biff8test::U16(0)), std::nullopt,
         kDefaultCalcId, 0.0, std::nullopt},
        {"a standard width too wide", "",
         biff8test::Rec(kDefColWidth, biff8test::U16(10)) + biff8test::Rec(kStandardColWidth, biff8test::U16(65535)),
         std::nullopt, kDefaultCalcId, 10.0, std::nullopt},
        {"a standard width cut short", "",
         biff8test::Rec(kDefColWidth, biff8test::U16(8)) + biff8test::Rec(kStandardColWidth, "\x08"), std::nullopt,
         kDefaultCalcId, std::nullopt, std::nullopt},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string stream = biff8test::Workbook({{"s", c.sheet + biff8test::Number(0, 0, 1.5)}}, c.globals);
        std::vector<std::pair<std::string, std::string>> more;
        if (c.summary) more.emplace_back(kDocumentSummaryStream, *c.summary);
        const std::string path = dir.File("in.xls");
        ASSERT_TRUE(WriteBiff8File(stream, path.c_str(), more)) << c.what;
        WorkbookModel book;
        book.version = 99;
        book.calcId = 5;
        ASSERT_TRUE(book.LoadXls(path)) << c.what;
        EXPECT_EQ(book.calcId, c.calcId) << c.what;
        EXPECT_EQ(book.version, c.version) << c.what;
        ASSERT_EQ(book.SheetCount(), 1u);
        EXPECT_EQ(book.Sheet(0)->defaultColumnWidth, c.width) << c.what;
        EXPECT_EQ(book.Sheet(0)->Find(1, 1)->number, 1.5) << c.what;
    }
}

// A zip of entries written as stored (no compression), in this order.
bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) return false;
    bool ok = true;
    for (const auto& [name, bytes] : entries) {
        zip_fileinfo zi{};
        ok = ok && zipOpenNewFileInZip64(z, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) == ZIP_OK &&
             zipWriteInFileInZip(z, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK &&
             zipCloseFileInZip(z) == ZIP_OK;
    }
    return zipClose(z, nullptr) == ZIP_OK && ok;
}

std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    unzFile z = unzOpen64(path.c_str());
    if (!z) return out;
    for (int step = unzGoToFirstFile(z); step == UNZ_OK; step = unzGoToNextFile(z)) {
        char name[256];
        unz_file_info64 info{};
        unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string bytes(static_cast<std::size_t>(info.uncompressed_size), '\0');
        unzOpenCurrentFile(z);
        const int got = unzReadCurrentFile(z, bytes.data(), static_cast<unsigned>(bytes.size()));
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << name;  // the checksum holds
        out.emplace_back(name, std::move(bytes));
    }
    unzClose(z);
    return out;
}

TEST(ZipTagEdit, TheFirstStartTagIsEditedWherePiecesSplitIt) {
    TempDir dir;
    const std::string in = dir.File("in.zip"), out = dir.File("out.zip");
    const ElementEdit mark{
        "t", [](std::string_view tag) -> std::optional<std::string> { return "[" + std::string(tag) + "]"; }};
    // The part is read in pieces of 64 KiB: the tag starts before the
    // boundary and ends after it, and a longer name that begins alike
    // comes first.
    for (const std::size_t before : {std::size_t{0}, std::size_t{65530}, std::size_t{65536 - 2}, std::size_t{70000}}) {
        const std::string part = std::string(before, 'x') + "<tt/><t a=\"1\"/><t/>";
        ASSERT_TRUE(WriteZip(in, {{"a.xml", part}, {"b.bin", "kept"}}));
        ASSERT_TRUE(CopyZipEditingElements(in, out, {{"a.xml", {mark}}})) << before;
        const auto entries = ReadZip(out);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].first, "a.xml");
        EXPECT_EQ(entries[0].second, std::string(before, 'x') + "<tt/>[<t a=\"1\"/>]<t/>") << before;
        EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"b.bin", "kept"}));
    }
    // A part without the element, a missing part and a refused edit fail.
    ASSERT_TRUE(WriteZip(in, {{"a.xml", "<tt/>"}}));
    EXPECT_FALSE(CopyZipEditingElements(in, out, {{"a.xml", {mark}}}));
    EXPECT_FALSE(CopyZipEditingElements(in, out, {{"c.xml", {mark}}}));
    ASSERT_TRUE(WriteZip(in, {{"a.xml", "<t>"}}));
    EXPECT_FALSE(CopyZipEditingElements(
        in, out, {{"a.xml", {{"t", [](std::string_view) -> std::optional<std::string> { return std::nullopt; }}}}}));
    EXPECT_FALSE(CopyZipEditingElements(dir.File("none.zip"), out, {}));
}

TEST(ZipTagEdit, EveryWholeElementIsEditedAfterTheEditBefore) {
    TempDir dir;
    const std::string in = dir.File("in.zip"), out = dir.File("out.zip");
    ElementEdit cells{"c", [](std::string_view c) -> std::optional<std::string> { return "[" + std::string(c) + "]"; }};
    cells.whole = cells.every = true;
    const ElementEdit first{"c", [](std::string_view tag) -> std::optional<std::string> {
                                return "<c first" + std::string(tag.substr(2));
                            }};
    // Elements of every size lie across the 64 KiB pieces the part is read
    // in, beside names that begin alike and elements closed in their tag.
    std::string part = "<cols><col/></cols>", expected = part;
    for (int i = 0; part.size() < 300000; ++i) {
        const std::string element = "<c r=\"" + std::to_string(i) + "\"><v>" + std::string(i % 97, 'x') + "</v></c>";
        const std::string other = i % 5 ? "<cf/>" : "<c/>";
        part += element + other;
        expected += "[" + (i == 0 ? "<c first" + element.substr(2) : element) + "]" + (i % 5 ? "<cf/>" : "[<c/>]");
    }
    ASSERT_TRUE(WriteZip(in, {{"a.xml", part}}));
    ASSERT_TRUE(CopyZipEditingElements(in, out, {{"a.xml", {first, cells}}}));
    EXPECT_EQ(ReadZip(out).at(0).second, expected);
    // A part without one is no failure; an element left open, or one
    // beyond the size looked for, fails.
    for (const auto& [text, copies] : std::vector<std::pair<std::string, bool>>{
             {"<cols/>", true}, {"<a><c r=\"1\"><v>1</v>", false},
             {"<c>" + std::string(17 * 1024 * 1024, 'x') + "</c>", false}}) {
        ASSERT_TRUE(WriteZip(in, {{"a.xml", text}}));
        EXPECT_EQ(CopyZipEditingElements(in, out, {{"a.xml", {cells}}}), copies) << text.substr(0, 20);
    }
}

}  // namespace
