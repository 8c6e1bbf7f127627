#include <gtest/gtest.h>

#include <string>

#include "tests/text/locale_sweep.h"
#include "tests/text/python_oracle.h"
#include "text/charset.h"
#include "text/hz_decode.h"

namespace {

// Every GBK code that Python's codec defines converts to the same UTF-8 and
// back, in every host locale.
TEST(GbkCodec, EveryCodeAgreesWithPython) {
    const auto rows = oracle::Rows("gbk.py");
    ASSERT_EQ(rows.size(), 23940u);
    ForEachLocale([&] {
        int defined = 0;
        for (const auto& row : rows) {
            if (!row[1]) continue;
            ++defined;
            const std::string& pair = *row[0];
            const std::string& utf8 = *row[1];
            ASSERT_EQ(MultiToUTF8(pair.data(), 2), utf8) << std::hex << static_cast<int>(static_cast<unsigned char>(pair[0]))
                                                         << ' ' << static_cast<int>(static_cast<unsigned char>(pair[1]));
            ASSERT_EQ(UTF8ToMulti(utf8.data(), static_cast<int>(utf8.size())), pair);
        }
        EXPECT_GT(defined, 21000);
    });
}

// HZ spans decode as Python's hz codec does (texts without "~~").
TEST(GbkCodec, HzAgreesWithPython) {
    for (const auto& row : oracle::Rows("hz.py")) {
        const std::string hz = row[0].value_or("");
        EXPECT_EQ(UnHZCode(hz.c_str()), row[1].value_or("")) << hz;
    }
}

}  // namespace
