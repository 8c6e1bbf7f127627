// Python str objects from GBK and UTF-16: the fast route for GBK text must
// give exactly what the runtime's own conversion, code page 936, gives.
#include <string>
#include <string_view>

#include "client/convert/stream_to_python_text.h"
#include "python_fixture.h"
#include "text/code_page_936.h"

namespace {

// What code page 936 makes of GBK bytes, as a str.
py::object Expected(std::string_view gbk) {
    const std::u16string units = code_page_936::Read(gbk.data(), gbk.size());
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(units.data()), 2 * units.size(), nullptr, nullptr));
}

py::object FromGBK(stm::PyTextMaker& maker, std::string_view gbk) {
    PyObject* s = maker.FromGBK(gbk.data(), gbk.size());
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

TEST(PyTextMaker, EveryTwoByteCodeMatchesTheRuntimeConversion) {
    stm::PyTextMaker maker;
    int mismatches = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            // Between ASCII letters, as the code sits in real text.
            const std::string text = std::string("a") + char(lead) + char(trail) + "b";
            if (!FromGBK(maker, text).equal(Expected(text)) && ++mismatches <= 5)
                ADD_FAILURE() << std::hex << "code " << lead << trail;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PyTextMaker, TextsOutsideTheTableTakeTheFullConversion) {
    stm::PyTextMaker maker;
    const char* cases[] = {
        "\x80",              // a lone byte that is no lead byte
        "\xFF",              // never a GBK byte
        "x\xD6",             // a lead byte cut off at the end
        "\xD6\xD0\x81\x7F",  // a lead byte before DEL
        "\xA1\xA4",          // a code of the Latin-1 range (a one-byte str)
        "",
    };
    for (const char* c : cases) EXPECT_TRUE(FromGBK(maker, c).equal(Expected(c))) << Repr(py::bytes(c));
}

TEST(PyTextMaker, Utf16UnitsAtAnyAddress) {
    stm::PyTextMaker maker;
    // "中A" after one byte of padding: the units sit at an odd address.
    const unsigned char bytes[] = {0xEE, 0x2D, 0x4E, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00};
    auto str = [&](std::size_t units, bool untilNul) {
        PyObject* s = maker.FromUTF16Bytes(bytes + 1, units, untilNul);
        if (!s) throw py::error_already_set();
        return Repr(py::reinterpret_steal<py::object>(s));
    };
    EXPECT_EQ(str(2, true), "'中A'");
    EXPECT_EQ(str(4, true), "'中A'");
    EXPECT_EQ(str(4, false), "'中A\\x00B'");
    EXPECT_EQ(str(0, true), "''");
}

}  // namespace
