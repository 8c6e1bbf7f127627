/*
 * Walks a record body and its CONTINUE pieces as one run of bytes and turns the strings found
 * there into UTF-16, then UTF-8 or GBK. piece_ and pos_ mark the next byte, and remaining_ counts
 * the bytes from there to the end of the last piece. Reads test remaining_ first, so they may then
 * step over piece ends freely. Whatever moves the position must lower remaining_ by the same
 * amount, or those tests stop holding.
 */
#include "documents/spreadsheet/biff8_strings.h"

#include <algorithm>

#include "documents/spreadsheet/biff8_records.h"
#include "documents/spreadsheet/zip_entries.h"

namespace vrq_documents::biff8 {

// The pieces are views, so the bytes behind them must outlive the reader.
ContinuedReader::ContinuedReader(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {
    for (std::string_view p : pieces_) remaining_ += p.size();
}

std::uint64_t ContinuedReader::Remaining() const { return remaining_; }

bool ContinuedReader::NextPiece() {
    // Only called when the current piece is used up.
    if (piece_ + 1 >= pieces_.size()) return false;
    ++piece_;
    pos_ = 0;
    return true;
}

std::uint8_t ContinuedReader::U8() {
    // A count above zero means some piece from here on still holds a byte, so the loop below ends,
    // even across empty pieces.
    if (remaining_ == 0) throw PackageError("a record ends inside its data");
    while (pos_ >= pieces_[piece_].size()) NextPiece();
    --remaining_;
    return static_cast<std::uint8_t>(pieces_[piece_][pos_++]);
}

std::uint16_t ContinuedReader::U16() {
    const std::uint16_t lo = U8();
    // Built from single bytes, low byte first, so a number split between two pieces still reads
    // right: 0x34 then 0x12 gives 0x1234.
    return static_cast<std::uint16_t>(lo | (U8() << 8));
}

std::uint32_t ContinuedReader::U32() {
    const std::uint32_t lo = U16();
    return lo | (static_cast<std::uint32_t>(U16()) << 16);
}

void ContinuedReader::Skip(std::uint64_t n) {
    if (n > remaining_) throw PackageError("a record ends inside its data");
    remaining_ -= n;
    while (n > 0) {
        const std::size_t here = pieces_[piece_].size() - pos_;
        if (here == 0) {
            NextPiece();
            continue;
        }
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, here));
        pos_ += step;
        n -= step;
    }
}

void ContinuedReader::Chars(std::uint64_t count, bool highByte, std::u16string& out) {
    // Every character takes at least one byte: a count beyond the bytes left
    // is a lie, found before anything is reserved.
    if (count > remaining_) throw PackageError("a string runs past its record");
    out.reserve(out.size() + static_cast<std::size_t>(count));
    while (count > 0) {
        const std::string_view p = pieces_[piece_];
        const std::size_t width = highByte ? 2 : 1;
        // Whole characters in this piece: 5 bytes left at two bytes each give 2 characters and one
        // byte left over.
        const std::size_t here = std::min<std::uint64_t>((p.size() - pos_) / width, count);
        for (std::size_t i = 0; i < here; ++i) {
            const auto lo = static_cast<unsigned char>(p[pos_ + i * width]);
            const auto hi = highByte ? static_cast<unsigned char>(p[pos_ + i * width + 1]) : 0u;
            out.push_back(static_cast<char16_t>(lo | (hi << 8)));
        }
        pos_ += here * width;
        remaining_ -= here * width;
        count -= here;
        if (count == 0) break;
        // The characters go on in the next piece, behind an option byte; an
        // odd byte left over in this one belongs to no character.
        const std::size_t leftover = p.size() - pos_;
        remaining_ -= leftover;
        pos_ = p.size();
        if (!NextPiece() || pieces_[piece_].empty()) throw PackageError("a string runs past its record");
        highByte = (static_cast<std::uint8_t>(pieces_[piece_][0]) & kHighByte) != 0;
        pos_ = 1;
        --remaining_;
        // Tested again because the leftover and the option byte have used up bytes that the first
        // test counted as characters.
        if (count > remaining_) throw PackageError("a string runs past its record");
    }
}

// The sizes of the extras stand before the characters, the extras themselves after them, so both
// sizes are read first. A formatting run takes 4 bytes: 3 runs skip 12.
void ContinuedReader::String(bool shortCount, bool withExtras, std::u16string& out) {
    const std::uint16_t count = shortCount ? U8() : U16();
    const std::uint8_t options = U8();
    std::uint32_t runs = 0, extra = 0;
    if (withExtras && (options & kRich)) runs = U16();
    if (withExtras && (options & kExtended)) extra = U32();
    Chars(count, (options & kHighByte) != 0, out);
    Skip(std::uint64_t{runs} * 4);
    Skip(extra);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool pair = c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            // For D83D DE00 this gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the ++i uses up the
            // second half.
            c = pair ? 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00) : 0xFFFD;
        }
        if (c < 0x80) {
            utf8.push_back(static_cast<char>(c));
            continue;
        }
        if (c < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else {
            if (c < 0x10000) {
                utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
            } else {
                utf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
                utf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            }
            utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return utf8;
}

std::string Utf16ToGbk(std::u16string_view text, CharsetTranscoder& transcoder) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t u) { return u < 0x80; });
    // ASCII bytes are the same in GBK, so such a text, or an empty one, needs no transcoder.
    if (ascii) return std::string(text.begin(), text.end());
    return transcoder.UTF8ToMulti(Utf16ToUtf8(text));
}

}  // namespace vrq_documents::biff8
