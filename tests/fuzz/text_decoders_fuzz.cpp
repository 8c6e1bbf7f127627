// Fuzz target of the text decoders that read outside input: Base64 and URL
// decoding, HTTP header fields, backslash escapes, HZ spans, the string
// list's delimited text and the UTF-8 checks and transcoders. The first byte
// picks the decoder; the rest is its input. Each must end without a crash,
// a hang or an allocation out of proportion to the input; where a decoder
// has an inverse, the round trip is checked too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "textio/value_text.h"
#include "text/base64.h"
#include "text/escape_decode.h"
#include "text/http_header.h"
#include "text/hz_decode.h"
#include "text/line_breaks.h"
#include "text/multibyte.h"
#include "text/path_names.h"
#include "text/substrings.h"
#include "text/stringlist/string_list.h"
#include "text/url_coding.h"
#include "text/utf8_check.h"
#include "text/utf_transcode.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

const auto* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

void Base64(const std::string& in) {
    const std::string decoded = VR_DecodeBase64(Bytes(in), in.size());
    Require(decoded.size() <= in.size());
    const std::string again = VR_EncodeBase64(Bytes(decoded), decoded.size());
    Require(VR_DecodeBase64(Bytes(again), again.size()) == decoded);
    VRQ_Free(VRQ_DecodeBase64(Bytes(in), in.size()));
}

void Url(const std::string& in) {
    const int n = static_cast<int>(in.size());
    for (int flags = 0; flags < 4; ++flags) Require(URLDecodeCommon(in.data(), n, flags, false).size() <= in.size());
    URLDecode(in.data(), n);
    URLDoDecode(in.c_str(), 0);
    try {
        HTTPDecode(in);
    } catch (int code) {
        Require(code == 256);
    }
    // What the form encoder makes decodes back to the bytes.
    const std::string form = UrlEncodeForm(in.data(), n, nullptr, false);
    if (!in.empty()) Require(URLFormDecode(form.data(), static_cast<int>(form.size()), false) == in);
}

void Header(const std::string& in) {
    if (in.size() < 2) return;
    const std::size_t seps = static_cast<unsigned char>(in[0]) % 4;
    const std::size_t white = static_cast<unsigned char>(in[1]) % 3;
    if (in.size() < 2 + seps + white) return;
    const std::string sepSet = in.substr(2, seps);
    const std::string whiteSet = in.substr(2 + seps, white);
    const std::string content = in.substr(2 + seps + white);
    TStringList list;
    VRQ_ExtractHeaderFields(sepSet.data(), static_cast<int>(sepSet.size()), whiteSet.data(),
                            static_cast<int>(whiteSet.size()), content.c_str(), &list, true, true);
    Require(list.Count() <= static_cast<i64>(content.size()) + 1);
}

// Decoding never grows a text; any bytes come back from their escaped form,
// which holds no control byte.
void Escapes(const std::string& in) {
    Require(DecodeESC(in.c_str()).size() <= in.size());
    char* escaped = VRQ_EncodeESCEx(in.data(), static_cast<int>(in.size()));
    Require(escaped != nullptr);
    for (const char* p = escaped; *p; ++p) Require(static_cast<unsigned char>(*p) >= 32);
    unsigned length = 0;
    char* back = VRQ_DecodeESCEx(escaped, &length);
    Require(back != nullptr && std::string(back, length) == in);
    VRQ_Free(back);
    VRQ_Free(escaped);
}

void Hz(const std::string& in) {
    Require(UnHZCode(in.c_str()).size() <= in.size());
    VRQ_Free(VR_UnHZCode(in.c_str()));
}

void Delimited(const std::string& in) {
    if (in.size() < 2) return;
    TStringList list;
    list.SetDelimiter(in[0]);
    list.SetQuoteChar(in[1]);
    const std::string text = in.substr(2);
    list.SetDelimitedText(text.c_str());
    Require(list.Count() <= static_cast<i64>(text.size()) + 1);
    // What the list writes reads back as the same items, when the delimiter
    // and the quote character are distinct and can never complete a GBK
    // character (a malformed item ending in a lone lead byte would take a
    // trail-byte delimiter into it).
    const auto plain = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b != 0 && b < 0x30 && b != '\0';
    };
    if (!plain(in[0]) || !plain(in[1]) || in[0] == in[1]) return;
    TStringList again;
    again.SetDelimiter(in[0]);
    again.SetQuoteChar(in[1]);
    again.SetDelimitedText(list.DelimitedText().c_str());
    Require(again.Count() == list.Count());
    for (i64 i = 0; i < list.Count(); ++i) Require(std::strcmp(again.Strings(i), list.Strings(i)) == 0);
}

void Utf(const std::string& in) {
    int good = 0;
    int total = 0;
    ErrorCountUTF8(in.c_str(), good, total);
    Require(good <= total);
    VR_IsUTF8(in.c_str());
    VRQ_StrCheckType(Bytes(in));
    const int n = static_cast<int>(in.size());
    std::vector<char16_t> units(in.size() + 1);
    const int got = VR_utf8tounicode(units.data(), static_cast<int>(units.size()), in.data(), n);
    Require(got >= 1 && got <= static_cast<int>(units.size()));
    std::vector<char> bytes(static_cast<std::size_t>(got) * 4);
    const int back = VR_unicodetoutf8(bytes.data(), static_cast<int>(bytes.size()), units.data(), got - 1);
    Require(back >= 1);
    // The UTF-8 made from the decoded units decodes to the same units.
    std::vector<char16_t> again(static_cast<std::size_t>(got));
    Require(VR_utf8tounicode(again.data(), got, bytes.data(), back - 1) == got);
    Require(std::memcmp(again.data(), units.data(), static_cast<std::size_t>(got - 1) * 2) == 0);
    Require(VR_utf8tounicode(units.data(), 0, in.data(), n) == -1);
}

// The block walk of GBK text counts and steps as the byte walk does.
void Walks(const std::string& text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); i += gbk::CharLenAt(text.data(), text.size(), i)) ++chars;
    Require(gbk::CountChars(text.data(), text.size()) == chars);
    const int n = static_cast<int>(text.size());
    Require(VR_ElementToCharLen(text.data(), n, n) == static_cast<int>(chars));
    const int half = static_cast<int>(chars / 2);
    const int at = VR_CharToElementIndex(text.data(), n, half);
    Require(n == 0 || (at >= 0 && at <= n && VR_ElementToCharIndex(text.data(), n, at) == half));
    int len = 0;
    VRQ_Free(VR_MidStr(text.data(), n, half, 3, &len));
}

void Layout(const std::string& in) {
    if (in.empty()) return;
    Walks(in);
    const int col = static_cast<unsigned char>(in[0]) % 40 - 4;
    const std::string text = in.substr(1);
    WrapText(text.c_str(), col);
    AdjustLineBreaks(text.c_str(), col & 1);
    for (auto fn : {VR_ExtractFileName, VR_ExtractFileDir, VR_ExtractFileDirWin, VR_ExtractFileDriveWin,
                    VR_ExcludeTrailingPathDelimiter, VR_IncludeTrailingPathDelimiter})
        VRQ_Free(fn(text.c_str()));
    VRQ_Free(VR_ExtractRelativePathWin(text.c_str(), text.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 8) {
    case 0: Base64(in); break;
    case 1: Url(in); break;
    case 2: Header(in); break;
    case 3: Escapes(in); break;
    case 4: Hz(in); break;
    case 5: Delimited(in); break;
    case 6: Utf(in); break;
    default: Layout(in); break;
    }
    return 0;
}
