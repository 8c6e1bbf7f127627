// Doubles beyond every 64-bit integer, NaN and the infinities through the
// table-file writers. In a number field that the caller's column information
// lays out, a double is written as its digits, its shortest exact form or
// stars, never as another number; the other DBF field types and the CSV
// writer take the same values with their own defined answers. The sanitizer
// build runs these cases too: no conversion of them may overflow.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/dbf_files.h"
#include "library/import_export.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "tests/runtime/value_state_fixture.h"
#include "tests/text/temp_dir.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

uint32_t Le(const std::string& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

class DbfCallerFieldsTest : public ValueStateTest {
protected:
    // Writes one record per value, each field laid out as the caller says
    // and holding that value; the records' field bytes.
    std::vector<std::vector<std::string>> Write(const std::vector<std::pair<const char*, std::string>>& fields,
                                                const std::vector<double>& values) {
        TObject table{}, info{};
        SetNewTable(&L, &table);
        SetNewTable(&L, &info);
        for (size_t r = 0; r < values.size(); ++r) {
            TObject* row = VRQ_HashSetInt(&L, table.value.h, static_cast<int32_t>(r));
            SetNewTable(&L, row);
            for (const auto& field : fields) VRQ_SetReal(&L, VRQ_HashSetItemSZString(&L, row, field.first), values[r]);
        }
        for (const auto& [name, layout] : fields) {
            TObject* entry = VRQ_HashSetItemSZString(&L, &info, name);
            SetNewTable(&L, entry);
            const std::string type = layout.substr(0, 1);
            const size_t comma = layout.find(',');
            VRQ_SetString(&L, VRQ_HashSetItemSZString(&L, entry, "Type"), type.c_str());
            VRQ_SetInt(&L, VRQ_HashSetItemSZString(&L, entry, "Width"), std::stoi(layout.substr(1, comma - 1)));
            VRQ_SetInt(&L, VRQ_HashSetItemSZString(&L, entry, "Dec"), std::stoi(layout.substr(comma + 1)));
        }
        const std::string path = dir_.File("t.dbf");
        const bool written = WriteDBFWithColInfo(&L, path.c_str(), &table, &info);
        VRQ_FreeObjectContent(&L, &table);
        VRQ_FreeObjectContent(&L, &info);
        EXPECT_TRUE(written);
        const std::string b = TempDir::Read(path);
        std::vector<std::vector<std::string>> records;
        if (b.size() < 32) return records;
        const uint32_t count = Le(b, 4, 4), headerLength = Le(b, 8, 2), recordLength = Le(b, 10, 2);
        for (uint32_t r = 0; r < count; ++r) {
            std::vector<std::string> record;
            size_t at = headerLength + size_t{r} * recordLength + 1;
            for (size_t f = 0; f < fields.size(); ++f) {
                const uint32_t width = static_cast<unsigned char>(b[32 + 32 * f + 16]);
                record.push_back(b.substr(at, width));
                at += width;
            }
            records.push_back(record);
        }
        return records;
    }

    TempDir dir_;
};

std::string Right(const std::string& text, size_t width) { return std::string(width - text.size(), ' ') + text; }

TEST_F(DbfCallerFieldsTest, NumberFieldsHoldTheValueOrStars) {
    const struct {
        const char* layout;
        double value;
        const char* text;
    } cases[] = {
        // Whole values beyond the 64-bit integers: every digit when they fit ...
        {"N25,0", 1e19, "10000000000000000000"},
        {"N20,0", -9.3e18, "-9300000000000000000"},
        {"F20,0", 0x1p64, "18446744073709551616"},
        {"N19,0", 0x1p63, "9223372036854775808"},
        // ... else the shortest exact form when that fits, else stars.
        {"N20,0", 1e300, "1e+300"},
        {"F20,0", -1e300, "-1e+300"},
        {"N5,0", 1e19, "1e+19"},
        {"N19,0", 0x1p64, "*******************"},
        {"N5,0", 123456.0, "*****"},
        {"N6,0", -1e300, "******"},
        // NaN and the infinities as the inferred columns write them.
        {"N10,0", kNaN, "nan"},
        {"F10,0", kInf, "inf"},
        {"N10,0", -kInf, "-inf"},
        {"N3,0", -kInf, "***"},
        // What an integer holds is written as before; a fraction loses its
        // decimals.
        {"N10,0", 42.0, "42"},
        {"N10,0", -0.0, "0"},
        {"N10,0", -2.75, "-2"},
        // With decimals: as many as fit.
        {"N24,3", 1e19, "10000000000000000000.000"},
        {"N12,2", 1e300, "1e+300"},
        {"N12,2", kNaN, "nan"},
    };
    for (const auto& c : cases) {
        const auto records = Write({{"V", c.layout}}, {c.value});
        ASSERT_EQ(records.size(), 1u) << c.layout;
        const std::string& field = records[0][0];
        EXPECT_EQ(field, Right(c.text, field.size())) << c.layout << " " << c.value;
    }
}

TEST_F(DbfCallerFieldsTest, OtherFieldTypesTakeValuesBeyondEveryInteger) {
    const auto records =
        Write({{"D", "D8,0"}, {"T", "T14,0"}, {"I", "I4,0"}, {"B", "B8,0"}, {"C", "C8,0"}},
              {1e300, -1e300, 0x1p64, kNaN, kInf, -kInf});
    ASSERT_EQ(records.size(), 6u);
    const double values[] = {1e300, -1e300, 0x1p64, kNaN, kInf, -kInf};
    const char* texts[] = {"10000000", "-1000000", "18446744", "nan     ", "inf     ", "-inf    "};
    for (size_t r = 0; r < records.size(); ++r) {
        const auto& f = records[r];
        // No date: the day and the moment of day are zero.
        EXPECT_EQ(f[0], "00000000") << r;
        EXPECT_EQ(f[1], "00000000000000") << r;
        // An int32 field takes the value's integer conversion: INT32_MIN for
        // what no int32 holds.
        int32_t i;
        std::memcpy(&i, f[2].data(), 4);
        EXPECT_EQ(i, std::numeric_limits<int32_t>::min()) << r;
        double b;
        std::memcpy(&b, f[3].data(), 8);
        EXPECT_TRUE(b == values[r] || (std::isnan(b) && std::isnan(values[r]))) << r;
        // A text field takes the fixed text, cut to the field.
        EXPECT_EQ(f[4], texts[r]) << r;
    }
}

TEST_F(DbfCallerFieldsTest, CsvWritesValuesBeyondEveryInteger) {
    TObject table{};
    SetNewTable(&L, &table);
    const double values[] = {1e300, -1e300, 0x1p64, -9.3e18, kNaN, kInf, -kInf};
    for (int32_t r = 0; r < 7; ++r) VRQ_SetReal(&L, VRQ_HashSetInt(&L, table.value.h, r), values[r]);
    const std::string path = dir_.File("t.csv");
    ASSERT_TRUE(VRQ_ExportObj(0, &L, &table, path.c_str(), nullptr, false, false));
    VRQ_FreeObjectContent(&L, &table);
    // The fewest digits that read back as the value, and the words the CSV
    // reader takes back.
    EXPECT_EQ(TempDir::Read(path), "1E300\r\n-1E300\r\n1.8446744073709552E19\r\n-9.3E18\r\nNAN\r\nINF\r\n-INF\r\n");
}

}  // namespace
