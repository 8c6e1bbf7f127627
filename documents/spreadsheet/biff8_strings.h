// Reading the bytes of one Excel 97-2003 record together with the CONTINUE
// records after it: numbers and skipped data run on across the pieces, but
// where a string's characters cross into the next piece, that piece starts
// with a fresh option byte whose low bit says whether the rest of the
// characters take one byte or two. Strings come out as UTF-16 and are
// turned into GBK by Utf16ToGbk.
//
// Input is hostile: every count is checked against the bytes that remain
// before anything is reserved, and a read past the last piece throws
// PackageError. Pure; one reader per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/charset.h"

namespace vrq_documents::biff8 {

class ContinuedReader {
public:
    explicit ContinuedReader(std::vector<std::string_view> pieces);
    explicit ContinuedReader(std::string_view body) : ContinuedReader(std::vector<std::string_view>{body}) {}

    bool AtEnd() const { return Remaining() == 0; }
    // Bytes left over all pieces.
    std::uint64_t Remaining() const;

    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    void Skip(std::uint64_t n);

    // count characters, the first of them one byte wide unless highByte.
    void Chars(std::uint64_t count, bool highByte, std::u16string& out);
    // A string with a 16-bit (or, shortCount, 8-bit) character count and an
    // option byte; formatting runs and phonetic data are skipped when the
    // options announce them and withExtras is set (shared strings).
    void String(bool shortCount, bool withExtras, std::u16string& out);

private:
    bool NextPiece();

    std::vector<std::string_view> pieces_;
    std::size_t piece_ = 0;
    std::size_t pos_ = 0;
    std::uint64_t remaining_ = 0;
};

// UTF-16 (lone surrogates as U+FFFD) to UTF-8.
std::string Utf16ToUtf8(std::u16string_view text);
// UTF-16 (lone surrogates as U+FFFD) to GBK through the caller's transcoder.
std::string Utf16ToGbk(std::u16string_view text, CharsetTranscoder& transcoder);

}  // namespace vrq_documents::biff8
