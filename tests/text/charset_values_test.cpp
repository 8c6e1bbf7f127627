/*
 * Turns tagged cells into GBK text, wide text, UTF-16 and the UTF-8 form used for files, and
 * converts raw text between UTF-16 and a numbered code page. The cell tests point Cell at local
 * buffers, so a buffer has to outlive the cell that borrows it. How the length is read depends on
 * the tag, and much of the checking is about that. The code page functions return heap text
 * instead, which the test frees with VRQ_Free.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "text/charset.h"

namespace {

const std::string kValuesGbkZhong = "\xD6\xD0";       // 中
const std::string kValuesUtf8Zhong = "\xE4\xB8\xAD";

// Cells that borrow their text, so nothing is freed with them.
TObject Cell(std::uint8_t tag, void* p, std::int32_t len) {
    TObject o;
    o.tag = tag;
    o.value.p = p;
    o.aux.word = 0;
    o.aux.len = len;
    o.own = OWN_BORROWED;
    return o;
}

TEST(ObjToString, EachStringKind) {
    char text[] = "abc\0def";
    TObject known = Cell(VT_STRING, text, 8);  // 7 bytes and the NUL
    EXPECT_EQ(ObjToString(&known), std::string("abc\0def", 7));
    // A length of zero or below means "unknown": the text is measured to its first NUL, so
    // "abc\0def" gives just "abc".
    TObject unknown = Cell(VT_STRING, text, 0);  // measured
    EXPECT_EQ(ObjToString(&unknown), "abc");
    TObject negative = Cell(VT_STRING, text, -4);
    EXPECT_EQ(ObjToString(&negative), "abc");
    TObject nullText = Cell(VT_STRING, nullptr, 0);
    EXPECT_EQ(ObjToString(&nullText), "");

    char bytes[] = {'x', '\0', 'y', '\0'};
    // Binary lengths count no terminator: 3 gives exactly x, NUL, y, where a VT_STRING of length 3
    // would count one byte as the NUL.
    TObject binary = Cell(VT_BINARY, bytes, 3);
    EXPECT_EQ(ObjToString(&binary), std::string("x\0y", 3));
    TObject emptyBinary = Cell(VT_BINARY, nullptr, 0);
    EXPECT_EQ(ObjToString(&emptyBinary), "");

    // An interned-string record laid out by hand.
    alignas(8) unsigned char rec[sizeof(TLstr) + 8] = {};
    // The length comes from the record (3), not from the cell, which says 0. The 8 spare bytes
    // leave room for the four copied here.
    TLstr* ls = reinterpret_cast<TLstr*>(rec);
    ls->len = 3;
    std::memcpy(ls->str, "k\0v", 4);
    TObject interned = Cell(VT_LSTR, ls, 0);
    EXPECT_EQ(ObjToString(&interned), std::string("k\0v", 3));

    char16_t wide[] = u"a\u4E2Db";
    // Wide lengths count 16-bit units with the terminator: a, U+4E2D, b and the NUL make 4. With
    // 2, one unit is left, "a".
    TObject u16 = Cell(VT_WSTRING, wide, 4);
    EXPECT_EQ(ObjToString(&u16), "a" + kValuesGbkZhong + "b");
    TObject u16Unknown = Cell(VT_WSTRING, wide, 0);
    EXPECT_EQ(ObjToString(&u16Unknown), "a" + kValuesGbkZhong + "b");
    TObject u16Short = Cell(VT_WSTRING, wide, 2);
    EXPECT_EQ(ObjToString(&u16Short), "a");
    EXPECT_EQ(WideObjToString(&u16), "a" + kValuesGbkZhong + "b");

    // A cell that holds no text gives an empty string; the 42 is not formatted as digits.
    TObject number = Cell(VT_INT, nullptr, 0);
    number.value.i = 42;
    EXPECT_EQ(ObjToString(&number), "");
    EXPECT_EQ(ObjToString(nullptr), "");
}

TEST(ObjToWString, EachStringKindAndTheFileForm) {
    std::string gbk = "a" + kValuesGbkZhong;
    // The GBK text is 3 bytes, one for "a" and two for the character, so the cell gets 4 to count
    // the NUL.
    TObject str = Cell(VT_STRING, gbk.data(), static_cast<std::int32_t>(gbk.size() + 1));
    EXPECT_EQ(ObjToWString(&str), L"a\u4E2D");
    EXPECT_EQ(MultiObjToWString(&str), L"a\u4E2D");
    EXPECT_EQ(MultiObjToU16String(&str), u"a\u4E2D");
    EXPECT_EQ(ObjToFileString(&str), "a" + kValuesUtf8Zhong);
    TObject measured = Cell(VT_STRING, gbk.data(), 0);
    EXPECT_EQ(MultiObjToU16String(&measured), u"a\u4E2D");

    alignas(8) unsigned char rec[sizeof(TLstr) + 8] = {};
    TLstr* ls = reinterpret_cast<TLstr*>(rec);
    ls->len = kValuesGbkZhong.size();
    std::memcpy(ls->str, kValuesGbkZhong.data(), kValuesGbkZhong.size());
    TObject interned = Cell(VT_LSTR, ls, 0);
    EXPECT_EQ(ObjToWString(&interned), L"\u4E2D");

    TObject binary = Cell(VT_BINARY, gbk.data(), static_cast<std::int32_t>(gbk.size()));
    EXPECT_EQ(ObjToWString(&binary), L"a\u4E2D");

    // The two surrogates are one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The expected
    // wide text holds it in a single wchar_t, which needs the 32-bit type of Linux.
    char16_t u16[] = {u'x', 0xD83D, 0xDE00, 0};
    TObject wide = Cell(VT_WSTRING, u16, 4);
    EXPECT_EQ(ObjToWString(&wide), (std::wstring{L'x', wchar_t(0x1F600)}));
    EXPECT_EQ(ObjToFileString(&wide), "x\xF0\x9F\x98\x80");

    TObject number = Cell(VT_DOUBLE, nullptr, 0);
    EXPECT_EQ(ObjToWString(&number), L"");
    EXPECT_EQ(ObjToFileString(&number), "");
}

TEST(VRUnicode, HeapCopies) {
    char16_t* enc = VR_UnicodeEncode(kValuesGbkZhong.c_str(), 936);
    // ASSERT stops the test here on null, before the string constructor below would read through
    // the pointer.
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(std::u16string(enc), u"\u4E2D");
    VRQ_Free(enc);

    char* dec = VR_UnicodeDecode(u"\u4E2D", 936);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(std::string(dec), kValuesGbkZhong);
    VRQ_Free(dec);

    char* utf8 = VR_UnicodeDecode(u"\u4E2D", 65001);
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "\xE4\xB8\xAD");
    VRQ_Free(utf8);

    // An empty result is a copy of the empty text, not null.
    char* empty = VR_UnicodeDecode(u"\u4E2D", 20127);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    VRQ_Free(empty);
    char16_t* emptyW = VR_UnicodeEncode("", 936);
    ASSERT_NE(emptyW, nullptr);
    EXPECT_EQ(emptyW[0], 0);
    VRQ_Free(emptyW);
}

}  // namespace
