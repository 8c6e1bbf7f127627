// One pass over a worksheet part: the rows and cells of its sheetData, with
// the markup the format allows around them (declarations, comments, CDATA,
// a document type whose entities are never expanded, namespace prefixes).
// Nothing but the cells is kept: no document tree is built, so a sheet of a
// million cells costs its cells and their texts.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "documents/spreadsheet/ooxml_parts.h"
#include "documents/spreadsheet/xlsx_workbook.h"
#include "text/charset.h"

namespace vrq_documents {

namespace {

constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384;
// For the room made up front: a plain cell with its reference takes about
// this many bytes of the part, and no more than this many cells (96 MB of
// address space, touched only as cells come) are set aside on a hint.
constexpr std::uint64_t kPartBytesPerCell = 24;
constexpr std::uint64_t kMaxReservedCells = 4u << 20;

bool IsNameEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

std::string_view LocalName(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Character data with the predefined and numeric references resolved; any
// other reference stays as written.
void AppendDecoded(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            return;
        }
        out.append(text.substr(i, amp - i));
        const std::size_t semi = text.find(';', amp);
        if (semi == std::string_view::npos || semi - amp > 12) {
            out.push_back('&');
            i = amp + 1;
            continue;
        }
        const std::string_view ref = text.substr(amp + 1, semi - amp - 1);
        if (ref == "lt") {
            out.push_back('<');
        } else if (ref == "gt") {
            out.push_back('>');
        } else if (ref == "amp") {
            out.push_back('&');
        } else if (ref == "quot") {
            out.push_back('"');
        } else if (ref == "apos") {
            out.push_back('\'');
        } else if (ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            if (ec == std::errc() && p == digits.data() + digits.size() && cp != 0 && cp <= 0x10FFFF &&
                !(cp >= 0xD800 && cp <= 0xDFFF) && !digits.empty()) {
                ooxml::AppendUtf8(out, cp);
            } else {
                out.append(text.substr(amp, semi - amp + 1));
            }
        } else {
            out.append(text.substr(amp, semi - amp + 1));
        }
        i = semi + 1;
    }
}

// "AB12" -> 28; 0 when the reference starts with no column letter.
std::uint32_t ColumnOf(std::string_view ref) {
    std::uint32_t col = 0;
    std::size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) {
        col = col * 26 + static_cast<std::uint32_t>(ref[i] - 'A' + 1);
        if (col > kMaxColumns) throw PackageError("cell reference beyond the last column");
    }
    return col;
}

std::uint32_t RowNumberOf(std::string_view text) {
    std::uint64_t n = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || p != text.data() + text.size() || n == 0) return 0;
    if (n > kMaxRows) throw PackageError("row number beyond the last row");
    return static_cast<std::uint32_t>(n);
}

// GBK keeps ASCII as it is: only other text goes through the converter.
std::string_view ToGbk(const std::string& utf8, std::string& scratch) {
    for (const char ch : utf8) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            scratch = UTF8ToANSI(utf8);
            return scratch;
        }
    }
    return utf8;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// The scanner takes the part in pieces as they inflate. Markup and the text
// before it are handled only once complete, so a piece may end anywhere;
// what is incomplete waits for the next piece.
class SheetScanner {
public:
    SheetScanner(const std::vector<std::string>& shared, const std::string& part) : shared_(shared), part_(part) {}

    void Feed(std::string_view piece) {
        if (pending_.empty()) {
            const std::size_t used = Scan(piece);
            pending_.assign(piece.substr(used));
        } else {
            pending_.append(piece);
            const std::size_t used = Scan(pending_);
            pending_.erase(0, used);
        }
    }

    // Makes room for about cells cells up front, so the store does not copy
    // itself as it grows; the number is a hint from the archive, so it is
    // bounded by the grid cap and kMaxReservedCells.
    void ExpectCells(std::uint64_t cells) {
        cells = std::min({cells, GetMaxSheetCells(), kMaxReservedCells});
        out_.store.cells.reserve(static_cast<std::size_t>(cells));
        out_.columns.reserve(static_cast<std::size_t>(cells));
    }

    SheetCells Finish() {
        // Whatever waits now is either trailing text or cut-off markup.
        if (pending_.find('<') != std::string::npos || depth_ != 0) Malformed();
        out_.rowCount = lastRow_;
        return std::move(out_);
    }

private:
    [[noreturn]] void Malformed() { throw PackageError("malformed part " + part_); }

    // Handles the complete markup of buf and the text before it; answers how
    // many bytes were used.
    std::size_t Scan(std::string_view buf) {
        std::size_t at = 0;
        while (at < buf.size()) {
            const std::size_t lt = buf.find('<', at);
            if (lt == std::string_view::npos) {
                // Text without the markup that ends it: if nothing is
                // captured it is dropped now, else it waits (a reference may
                // continue in the next piece).
                if (!capture_) at = buf.size();
                break;
            }
            const std::size_t end = MarkupEnd(buf, lt);
            if (end == std::string_view::npos) break;
            if (lt > at) Text(buf.substr(at, lt - at));
            Markup(buf.substr(lt, end - lt));
            at = end;
        }
        return at;
    }

    // The end (one past) of the markup starting at lt, or npos when buf ends
    // first.
    static std::size_t MarkupEnd(std::string_view buf, std::size_t lt) {
        const std::string_view rest = buf.substr(lt);
        auto past = [&](std::string_view close) -> std::size_t {
            const std::size_t at = rest.find(close);
            return at == std::string_view::npos ? at : lt + at + close.size();
        };
        if (rest.size() < 9 && (std::string_view("<![CDATA[").starts_with(rest) ||
                                std::string_view("<!--").starts_with(rest))) {
            return std::string_view::npos;  // cannot tell yet
        }
        if (rest.starts_with("<?")) return past("?>");
        if (rest.starts_with("<!--")) return past("-->");
        if (rest.starts_with("<![CDATA[")) return past("]]>");
        if (rest.starts_with("<!")) {
            // A document type: its internal subset in brackets may hold '>'.
            int brackets = 0;
            for (std::size_t i = 2; i < rest.size(); ++i) {
                if (rest[i] == '[') {
                    ++brackets;
                } else if (rest[i] == ']') {
                    --brackets;
                } else if (rest[i] == '>' && brackets <= 0) {
                    return lt + i + 1;
                }
            }
            return std::string_view::npos;
        }
        char quote = 0;
        for (std::size_t i = 1; i < rest.size(); ++i) {
            const char c = rest[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return lt + i + 1;
            }
        }
        return std::string_view::npos;
    }

    void Markup(std::string_view m) {
        if (m.starts_with("<?") || m.starts_with("<!--")) return;
        if (m.starts_with("<![CDATA[")) {
            if (capture_ != nullptr) capture_->append(m.substr(9, m.size() - 12));
            return;
        }
        if (m.starts_with("<!")) return;
        const bool closing = m.size() > 1 && m[1] == '/';
        std::size_t q = closing ? 2 : 1;
        const std::size_t nameStart = q;
        while (q < m.size() && !IsNameEnd(m[q])) ++q;
        if (q == nameStart) Malformed();
        const std::string_view local = LocalName(m.substr(nameStart, q - nameStart));
        const std::size_t close = m.size() - 1;  // the '>'
        const bool empty = !closing && close > q && m[close - 1] == '/';
        const std::string_view attributes = m.substr(q, close - q - (empty ? 1 : 0));
        if (closing) {
            End(local);
        } else {
            Start(local, attributes);
            if (empty) End(local);
        }
    }

    static std::string_view Attribute(std::string_view attrs, std::string_view wanted) {
        std::size_t i = 0;
        while (i < attrs.size()) {
            while (i < attrs.size() && (attrs[i] == ' ' || attrs[i] == '\t' || attrs[i] == '\r' || attrs[i] == '\n')) ++i;
            const std::size_t nameStart = i;
            while (i < attrs.size() && attrs[i] != '=' && attrs[i] != ' ' && attrs[i] != '\t' && attrs[i] != '\r' &&
                   attrs[i] != '\n') {
                ++i;
            }
            const std::string_view name = attrs.substr(nameStart, i - nameStart);
            while (i < attrs.size() && attrs[i] != '=') ++i;
            ++i;
            while (i < attrs.size() && attrs[i] != '"' && attrs[i] != '\'') ++i;
            if (i >= attrs.size()) return {};
            const char quote = attrs[i++];
            const std::size_t valueStart = i;
            while (i < attrs.size() && attrs[i] != quote) ++i;
            const std::string_view value = attrs.substr(valueStart, i - valueStart);
            ++i;
            if (name == wanted) return value;
        }
        return {};
    }

    void Start(std::string_view name, std::string_view attrs) {
        ++depth_;
        if (!inData_) {
            if (name == "sheetData") {
                inData_ = true;
                dataDepth_ = depth_;
            }
            return;
        }
        if (!inRow_) {
            if (name == "row" && depth_ == dataDepth_ + 1) StartRow(attrs);
            return;
        }
        if (!inCell_) {
            if (name == "c" && depth_ == rowDepth_ + 1) StartCell(attrs);
            return;
        }
        if (name == "v" && depth_ == cellDepth_ + 1) {
            hasValue_ = true;
            capture_ = &value_;
            captureDepth_ = depth_;
            captureStart_ = value_.size();
        } else if (name == "is" && depth_ == cellDepth_ + 1) {
            inInline_ = true;
            inlineDepth_ = depth_;
        } else if (name == "rPh" && inInline_) {
            phoneticDepth_ = phoneticDepth_ ? phoneticDepth_ : depth_;
        } else if (name == "t" && inInline_ && !phoneticDepth_) {
            capture_ = &value_;
            captureDepth_ = depth_;
            captureStart_ = value_.size();
        }
    }

    void End(std::string_view) {
        if (depth_ == 0) Malformed();
        if (capture_ && depth_ == captureDepth_) {
            // Each text element of a text cell has its escapes decoded.
            if (type_ == "inlineStr" || type_ == "str") ooxml::DecodeEscapes(value_, captureStart_);
            capture_ = nullptr;
        }
        if (phoneticDepth_ == depth_) phoneticDepth_ = 0;
        if (inInline_ && depth_ == inlineDepth_) inInline_ = false;
        if (inCell_ && depth_ == cellDepth_) EndCell();
        if (inRow_ && depth_ == rowDepth_) EndRow();
        if (inData_ && depth_ == dataDepth_) inData_ = false;
        --depth_;
    }

    void Text(std::string_view text) {
        if (capture_) AppendDecoded(*capture_, text);
    }

    void StartRow(std::string_view attrs) {
        std::uint32_t number = RowNumberOf(Attribute(attrs, "r"));
        if (number <= lastRow_) number = lastRow_ + 1;
        if (number > kMaxRows) throw PackageError("row number beyond the last row");
        lastRow_ = number;
        inRow_ = true;
        rowDepth_ = depth_;
        lastColumn_ = 0;
        out_.rows.push_back({number, 0, out_.store.cells.size()});
    }

    void EndRow() {
        inRow_ = false;
        if (lastColumn_ > out_.colCount) out_.colCount = lastColumn_;
    }

    void StartCell(std::string_view attrs) {
        std::uint32_t col = ColumnOf(Attribute(attrs, "r"));
        if (col <= lastColumn_) col = lastColumn_ + 1;
        if (col > kMaxColumns) throw PackageError("cell beyond the last column");
        lastColumn_ = col;
        inCell_ = true;
        cellDepth_ = depth_;
        type_.assign(Attribute(attrs, "t"));
        value_.clear();
        hasValue_ = false;
        inInline_ = false;
    }

    void EndCell() {
        inCell_ = false;
        CellStore& store = out_.store;
        GridCell cell;
        if (type_ == "s") {
            const std::string_view digits = Trimmed(value_);
            std::uint64_t index = 0;
            const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (!hasValue_ || ec != std::errc() || p != digits.data() + digits.size() || index >= shared_.size()) {
                throw PackageError("shared string index out of range");
            }
            cell = store.Text(kCellText, shared_[index]);
        } else if (type_ == "inlineStr" || type_ == "str" || type_ == "d") {
            cell = store.Text(kCellText, ToGbk(value_, scratch_));
        } else if (type_ == "b") {
            if (hasValue_) {
                const std::string_view v = Trimmed(value_);
                cell.type = kCellBoolean;
                cell.number = (v == "1" || v == "true") ? 1.0 : 0.0;
            }
        } else if (type_ == "e") {
            cell = store.Text(kCellText, {});  // the error's kind is not kept
        } else if (hasValue_) {
            const std::string_view v = Trimmed(value_);
            double number = 0.0;
            const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
            if (!v.empty() && ec == std::errc() && p == v.data() + v.size()) {
                cell.type = kCellNumber;
                cell.number = number;
            } else if (!v.empty()) {
                cell = store.Text(kCellText, ToGbk(value_, scratch_));
            }
        }
        store.cells.push_back(cell);
        out_.columns.push_back(lastColumn_);
        ++out_.rows.back().count;
    }

    std::string pending_;
    const std::vector<std::string>& shared_;
    const std::string& part_;
    SheetCells out_;

    int depth_ = 0;
    bool inData_ = false, inRow_ = false, inCell_ = false, inInline_ = false;
    int dataDepth_ = 0, rowDepth_ = 0, cellDepth_ = 0, inlineDepth_ = 0, phoneticDepth_ = 0, captureDepth_ = 0;
    std::uint32_t lastRow_ = 0, lastColumn_ = 0;
    std::string type_;
    std::string value_;
    std::string scratch_;
    std::string* capture_ = nullptr;
    std::size_t captureStart_ = 0;  // where the captured element's text begins in value_
    bool hasValue_ = false;
};

}  // namespace

SheetCells ParseSheetXml(std::string_view xml, const std::vector<std::string>& shared, const std::string& part,
                         std::size_t pieceSize) {
    SheetScanner scanner(shared, part);
    if (pieceSize == 0) pieceSize = 1;
    for (std::size_t at = 0; at < xml.size(); at += pieceSize) scanner.Feed(xml.substr(at, pieceSize));
    return scanner.Finish();
}

SheetCells ReadSheetPart(ZipEntries& zip, const std::string& part, const std::vector<std::string>& shared) {
    SheetScanner scanner(shared, part);
    scanner.ExpectCells(zip.DeclaredSize(part) / kPartBytesPerCell);
    zip.ReadPieces(part, [&](std::string_view piece) { scanner.Feed(piece); });
    return scanner.Finish();
}

}  // namespace vrq_documents
