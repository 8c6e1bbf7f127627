// The BIFF8 writer's records read back by a small record walker: the
// shared-string table split over CONTINUE records at every kind of boundary,
// the sheet directory's stream position, the cell records, and the format's
// limits; the compound file around the stream.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "documents/spreadsheet/biff8_writer.h"

namespace {

using namespace vrq_documents;

struct Record {
    std::uint16_t type;
    std::size_t at;  // position of the header
    std::string data;
};

unsigned U16(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
std::uint32_t U32(const std::string& s, std::size_t at) { return U16(s, at) | U16(s, at + 2) << 16; }

std::vector<Record> Walk(const std::string& stream, std::size_t from = 0) {
    std::vector<Record> out;
    std::size_t at = from;
    while (at + 4 <= stream.size()) {
        const unsigned type = U16(stream, at), length = U16(stream, at + 2);
        if (type == 0 && length == 0) break;  // padding
        EXPECT_LE(at + 4 + length, stream.size());
        out.push_back({static_cast<std::uint16_t>(type), at, stream.substr(at + 4, length)});
        at += 4 + length;
        if (type == 0x000A) break;  // EOF
    }
    return out;
}

// Reads the strings back from an SST and its CONTINUE records, checking
// that no string header is split and that a string going on into the next
// record starts it with an option byte.
std::vector<std::u16string> ReadSst(const std::vector<Record>& records, std::uint32_t* total) {
    std::vector<std::u16string> out;
    EXPECT_FALSE(records.empty());
    if (records.empty()) return out;
    EXPECT_EQ(records[0].type, 0x00FC);
    for (std::size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i].type, 0x003C);
    for (const Record& r : records) EXPECT_LE(r.data.size(), kBiff8MaxRecordData);
    *total = U32(records[0].data, 0);
    const std::uint32_t unique = U32(records[0].data, 4);
    std::size_t rec = 0, pos = 8;
    for (std::uint32_t i = 0; i < unique; ++i) {
        if (pos == records[rec].data.size()) {
            ++rec;
            pos = 0;
        }
        const std::string& d = records[rec].data;
        EXPECT_LE(pos + 3, d.size()) << "string " << i << " header split";
        if (pos + 3 > d.size()) return out;
        std::size_t count = U16(d, pos);
        bool wide = d[pos + 2] & 1;
        pos += 3;
        std::u16string s;
        while (s.size() < count) {
            if (pos == records[rec].data.size()) {
                ++rec;
                EXPECT_LT(rec, records.size());
                if (rec == records.size()) return out;
                wide = records[rec].data[0] & 1;
                pos = 1;
            }
            const std::string& c = records[rec].data;
            if (wide) {
                EXPECT_LE(pos + 2, c.size()) << "unit split";
                s.push_back(static_cast<char16_t>(U16(c, pos)));
                pos += 2;
            } else {
                s.push_back(static_cast<unsigned char>(c[pos]));
                pos += 1;
            }
        }
        out.push_back(s);
    }
    EXPECT_EQ(rec + 1, records.size());
    EXPECT_EQ(pos, records.back().data.size());
    return out;
}

std::u16string Units(std::size_t n, char16_t u) { return std::u16string(n, u); }

// Room for string units in the SST record: 8224 less the two counts.
constexpr std::size_t kFirstRoom = kBiff8MaxRecordData - 8;

struct SstCase {
    const char* what;
    std::vector<std::u16string> strings;
};

class SstSplit : public testing::TestWithParam<SstCase> {};

TEST_P(SstSplit, StringsReadBackWhole) {
    const SstCase& c = GetParam();
    std::string out = "lead";  // the table starts inside a stream
    std::vector<Biff8SstBucket> buckets;
    AppendSstRecords(out, 100, c.strings, 77, 2, buckets);
    const std::vector<Record> records = Walk(out, 4);
    std::uint32_t total = 0;
    EXPECT_EQ(ReadSst(records, &total), c.strings);
    EXPECT_EQ(total, 77u);
    // Every second string's start: its count, found at the given record
    // offset and stream position.
    ASSERT_EQ(buckets.size(), (c.strings.size() + 1) / 2);
    for (std::size_t b = 0; b < buckets.size(); ++b) {
        const std::size_t at = buckets[b].streamPosition - 100;
        EXPECT_EQ(U16(out, at), c.strings[2 * b].size()) << b;
        const auto holder = std::find_if(records.rbegin(), records.rend(), [&](const Record& r) { return r.at < at; });
        EXPECT_EQ(at - holder->at, buckets[b].recordOffset) << b;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, SstSplit,
    testing::Values(
        SstCase{"none", {}},
        SstCase{"one record, empty and mixed strings", {u"", u"abc", u"\u4E2D\u6587", u"\u00E9t\u00E9"}},
        // The first string fills the record to its last byte; the next
        // header opens a CONTINUE.
        SstCase{"exact fill", {Units(kFirstRoom - 3, u'a'), u"next"}},
        // Two bytes left: no room for a header.
        SstCase{"header does not fit", {Units(kFirstRoom - 5, u'a'), u"next"}},
        // Three bytes left: the header would fit but not one unit.
        SstCase{"header without a unit", {Units(kFirstRoom - 6, u'a'), u"next"}},
        SstCase{"header and no wide unit", {Units(kFirstRoom - 7, u'a'), u"\u4E2D"}},
        // Narrow and wide strings crossing the boundary mid-text.
        SstCase{"narrow across", {Units(kFirstRoom - 100, u'a'), Units(500, u'b'), u"tail"}},
        SstCase{"wide across, odd room", {Units(kFirstRoom - 103, u'a'), Units(300, u'\u4E2D'), u"tail"}},
        // A string longer than three records, wide, then narrow again.
        SstCase{"very long", {Units(kBiff8MaxTextUnits, u'\u6587'), Units(kBiff8MaxTextUnits, u'z'), u"x"}},
        // A surrogate pair that would straddle the boundary moves whole.
        SstCase{"surrogate pair", {Units(kFirstRoom - 104, u'a'),
                                   Units(48, u'\u4E2D') + u"\U0001F600" + Units(10, u'\u4E2D')}}),
    [](const testing::TestParamInfo<SstCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(SstSplit, SurrogatePairStaysInOneRecord) {
    // The pair would take the record's last two units.
    const std::u16string s = Units(48, u'\u4E2D') + u"\U0001F600" + u"z";
    std::string out;
    std::vector<Biff8SstBucket> buckets;
    AppendSstRecords(out, 0, {Units(kFirstRoom - 104, u'a'), s}, 2, 0, buckets);
    const std::vector<Record> records = Walk(out);
    ASSERT_EQ(records.size(), 2u);
    // One unit of room was left unused, and the continuation begins with the
    // pair.
    EXPECT_EQ(records[0].data.size(), kBiff8MaxRecordData - 2);
    EXPECT_EQ(U16(records[1].data, 1), 0xD83Du);
    EXPECT_TRUE(buckets.empty());
}

SheetGrid Grid(std::size_t rows, std::size_t cols) {
    SheetGrid g;
    g.cells.resize(rows * cols);
    return g;
}

// The records of the worksheet that the sheet directory points at.
std::vector<Record> SheetRecords(const std::string& stream) {
    const std::vector<Record> globals = Walk(stream);
    for (const Record& r : globals) {
        if (r.type == 0x0085) {
            const std::vector<Record> sheet = Walk(stream, U32(r.data, 0));
            EXPECT_FALSE(sheet.empty());
            if (!sheet.empty()) {
                EXPECT_EQ(sheet[0].type, 0x0809);
            }
            return sheet;
        }
    }
    ADD_FAILURE() << "no sheet";
    return {};
}

TEST(Biff8Stream, CellsDimensionsAndSheet) {
    SheetGrid g = Grid(3, 3);
    g.cells[1] = {kCellNumber, 0, 0, 2.5};
    g.cells[3] = g.Text(kCellText, "\xD6\xD0");  // GBK for U+4E2D
    g.cells[4] = g.Text(kCellText, "\xD6\xD0");  // shared
    g.cells[5] = g.Text(kCellText, "");          // not written
    g.cells[6] = {kCellBoolean, 0, 0, 1.0};
    g.cells[7] = g.Text(kCellError, "#N/A!");
    for (const bool errors : {false, true}) {
        std::string stream;
        ASSERT_TRUE(BuildBiff8Stream(g, 3, 3, {u"sheet1", errors}, stream));
        EXPECT_GE(stream.size(), 4096u);
        std::vector<std::string> cells;
        for (const Record& r : SheetRecords(stream)) {
            const std::string where = std::to_string(U16(r.data, 0)) + "," + std::to_string(U16(r.data, 2)) + " ";
            if (r.type == 0x0203) {
                double d;
                std::memcpy(&d, r.data.data() + 6, 8);
                cells.push_back(where + "n" + std::to_string(d));
            } else if (r.type == 0x00FD) {
                cells.push_back(where + "s" + std::to_string(U32(r.data, 6)));
            } else if (r.type == 0x0205) {
                cells.push_back(where + (r.data[7] ? "e" : "b") + std::to_string(r.data[6]));
            } else if (r.type == 0x0200) {
                cells.push_back("dim " + std::to_string(U32(r.data, 0)) + "-" + std::to_string(U32(r.data, 4)) + " " +
                                std::to_string(U16(r.data, 8)) + "-" + std::to_string(U16(r.data, 10)));
            }
        }
        std::vector<std::string> expected{"dim 0-3 0-2", "0,1 n2.500000", "1,0 s0", "1,1 s0", "2,0 b1"};
        if (errors) expected.push_back("2,1 e42");
        EXPECT_EQ(cells, expected);
    }
}

TEST(Biff8Stream, AnEmptySheetHasEmptyDimensions) {
    std::string stream;
    ASSERT_TRUE(BuildBiff8Stream(Grid(2, 2), 2, 2, {}, stream));
    const std::vector<Record> sheet = SheetRecords(stream);
    ASSERT_GE(sheet.size(), 2u);
    EXPECT_EQ(sheet[1].type, 0x0200);
    EXPECT_EQ(sheet[1].data, std::string(14, '\0'));
}

TEST(Biff8Stream, TheFormatsLimits) {
    std::string stream;
    EXPECT_TRUE(BuildBiff8Stream(Grid(kBiff8MaxRows, 1), kBiff8MaxRows, 1, {}, stream));
    EXPECT_FALSE(BuildBiff8Stream(Grid(kBiff8MaxRows + 1, 1), kBiff8MaxRows + 1, 1, {}, stream));
    EXPECT_TRUE(stream.empty());
    EXPECT_TRUE(BuildBiff8Stream(Grid(1, kBiff8MaxColumns), 1, kBiff8MaxColumns, {}, stream));
    EXPECT_FALSE(BuildBiff8Stream(Grid(1, kBiff8MaxColumns + 1), 1, kBiff8MaxColumns + 1, {}, stream));
    // Texts count UTF-16 units, not GBK bytes.
    SheetGrid g = Grid(1, 1);
    std::string gbk;
    for (std::size_t i = 0; i < kBiff8MaxTextUnits; ++i) gbk += "\xD6\xD0";
    g.cells[0] = g.Text(kCellText, gbk);
    EXPECT_TRUE(BuildBiff8Stream(g, 1, 1, {}, stream));
    g.cells[0] = g.Text(kCellText, gbk + "a");
    EXPECT_FALSE(BuildBiff8Stream(g, 1, 1, {}, stream));
    // A grid shorter than its size says, and sheet names a directory entry
    // cannot hold.
    EXPECT_FALSE(BuildBiff8Stream(Grid(1, 1), 2, 1, {}, stream));
    EXPECT_FALSE(BuildBiff8Stream(Grid(1, 1), 1, 1, {u""}, stream));
    EXPECT_FALSE(BuildBiff8Stream(Grid(1, 1), 1, 1, {Units(32, u'a')}, stream));
}

// The compound file holds the stream, whole, under "Workbook".
TEST(Biff8File, TheWorkbookStreamReadsBack) {
    char dir[] = "/tmp/biff8-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/w.xls";
    for (const std::size_t rows : {std::size_t{1}, std::size_t{3000}}) {  // a padded stream and a long one
        SheetGrid g = Grid(rows, 2);
        for (std::size_t r = 0; r < rows; ++r) {
            g.cells[2 * r] = {kCellNumber, 0, 0, static_cast<double>(r)};
            g.cells[2 * r + 1] = g.Text(kCellText, "row " + std::to_string(r));
        }
        std::string stream;
        ASSERT_TRUE(BuildBiff8Stream(g, rows, 2, {}, stream));
        ASSERT_TRUE(WriteBiff8File(stream, path.c_str()));

        GError* err = nullptr;
        GsfInput* input = gsf_input_stdio_new(path.c_str(), &err);
        ASSERT_NE(input, nullptr);
        GsfInfile* ole = gsf_infile_msole_new(input, &err);
        g_object_unref(input);
        ASSERT_NE(ole, nullptr);
        EXPECT_EQ(gsf_infile_num_children(ole), 1);
        GsfInput* child = gsf_infile_child_by_name(ole, "Workbook");
        ASSERT_NE(child, nullptr);
        std::string back(static_cast<std::size_t>(gsf_input_size(child)), '\0');
        EXPECT_NE(gsf_input_read(child, back.size(), reinterpret_cast<guint8*>(back.data())), nullptr);
        EXPECT_EQ(back, stream);
        g_object_unref(child);
        g_object_unref(ole);
    }
    unlink(path.c_str());
    // A file that cannot be made.
    EXPECT_FALSE(WriteXls(Grid(1, 1), 1, 1, (std::string(dir) + "/missing/w.xls").c_str()));
    rmdir(dir);
}

}  // namespace
