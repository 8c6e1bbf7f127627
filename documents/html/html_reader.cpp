// The HTML tokenizer's steps.
#include "documents/html/html_reader.h"

#include <algorithm>
#include <cctype>
#include <cwchar>

#include "documents/dom/entity_table.h"

namespace HtmlParser {

namespace {

// Reports at most one event per call of read, steered by State. In content it tries a tag or a
// reference and, when the attempt fails, returns to where it began and reports the lone '<' or '&'
// as a reference; other characters become text. A start tag changes State, so that the following
// calls give an attribute's name, the pieces of its value and its end, and at last the tag's end,
// which leads back to content. The steps share Position and the token fields, and SetHtmlStr must
// come before the first read because it also empties the two search caches.
constexpr std::wstring_view WhiteSpace = L"\t\n\r ";
constexpr std::wstring_view tagNameDelimiter2 = L"\t\n\r />";
// The sets without the "2" serve XmlMode: they also stop at '?', so that the "?>" closing an
// instruction is not taken into a name.
constexpr std::wstring_view tagNameDelimiter = L"\t\n\r ?/>";
constexpr std::wstring_view attrNameDelimiter2 = L"\t\n\r />=";
constexpr std::wstring_view attrNameDelimiter = L"\t\n\r ?/>=";
constexpr std::wstring_view notEntity = L";<&\t\n\r ";

constexpr std::wstring_view CommentStartStr = L"--";
constexpr std::wstring_view CommentEndStr = L"-->";
constexpr std::wstring_view CDataStartStr = L"[CDATA[";
constexpr std::wstring_view CDataEndStr = L"]]>";
constexpr std::wstring_view DocTypeStartStr = L"DOCTYPE";
constexpr std::wstring_view DocTypeEndStr = L">";

bool IsWhite(wchar_t c) { return c == L'\t' || c == L'\n' || c == L'\r' || c == L' '; }

bool IsAsciiAlnum(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

// The longest name a reference may use without its ';' ("frac12").
constexpr std::size_t kLongestBareName = 6;

// What the C1 controls 0x80..0x9F stand for in a numeric reference: the
// Windows-1252 characters pages meant by them (the five it leaves undefined
// stay as they are).
constexpr wchar_t kWindows1252C1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The character of a numeric reference's value (capped at 0x110000): the
// replacement character for 0, a surrogate or a value beyond Unicode.
wchar_t NumericReferenceChar(std::uint32_t value) {
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return static_cast<wchar_t>(0xFFFD);
    // The table is indexed from 0x80: "&#153;" has the value 0x99, so entry 25 gives 0x2122, the
    // trade mark sign.
    if (value >= 0x80 && value <= 0x9F) return kWindows1252C1[value - 0x80];
    return static_cast<wchar_t>(value);
}

// Folds A to Z alone and does not depend on the C locale, unlike LowerName.
wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

// Lower-casing of names: the C library's single-byte tolower, which leaves
// every character above 255 as it is.
std::wstring LowerName(std::wstring s) {
    // wchar_t is signed on some platforms, so both bounds are tested: tolower is defined just for
    // EOF and the values of an unsigned char. What it does with 128 to 255 depends on the current
    // C locale.
    for (wchar_t& c : s)
        if (c >= 0 && c < 256) c = static_cast<wchar_t>(std::tolower(static_cast<int>(c)));
    return s;
}

}  // namespace

bool isValidTagName(std::wstring_view name) {
    for (wchar_t c : name) {
        bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
                  c == L':' || c == L'?' || (c >= 128 && c <= 255);
        if (!ok) return false;
    }
    return true;
}

// Expects a character that IsDigit has accepted; others give meaningless numbers. 'a' is 97 - 87 =
// 10 and 'F' is 70 - 55 = 15.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - 87;
    return static_cast<int>(c) - 55;
}

void THtmlReader::SetHtmlStr(std::wstring text) {
    HtmlStr = std::move(text);
    Position = 0;
    // Both caches hold positions in the old text, so keeping them would make searches in the new
    // one stop at wrong places or fail without looking.
    scans_.clear();
    failedFrom_.clear();
}

void THtmlReader::SetNodeName(const std::wstring& name) {
    // The first colon splits the name: "a:b:c" gives the prefix "a" and the local name "b:c".
    std::size_t colon = name.find(L':');
    if (colon == std::wstring::npos) {
        Prefix.clear();
        LocalName = name;
    } else {
        Prefix = name.substr(0, colon);
        LocalName = name.substr(colon + 1);
    }
}

// A scan that began at from and stopped at at proves that no delimiter lies between them, so a
// later start inside that range has the same answer. In "ab>" a scan from 0 stops at 2, and a
// request from 1 returns 2 without looking. The cache is keyed by the address of the set, not its
// characters, so a set must be a constant that outlives the reader's use of it.
std::size_t THtmlReader::FindDelimiter(std::wstring_view delimiters, std::size_t from) {
    auto it = scans_.find(delimiters.data());
    if (it != scans_.end() && it->second.from <= from && from <= it->second.at) return it->second.at;
    std::size_t at = from;
    const std::size_t n = HtmlStr.size();
    while (at < n && delimiters.find(HtmlStr[at]) == std::wstring_view::npos) ++at;
    scans_[delimiters.data()] = Scan{from, at};
    return at;
}

std::wstring_view THtmlReader::TokenView(std::wstring_view delimiters) {
    if (AtEnd()) return std::wstring_view();
    std::size_t start = Position;
    Position = FindDelimiter(delimiters, start);
    return std::wstring_view(HtmlStr).substr(start, Position - start);
}

std::wstring THtmlReader::GetToken(std::wstring_view delimiters) { return std::wstring(TokenView(delimiters)); }

bool THtmlReader::Match(std::wstring_view text, bool ignoreCase) const {
    // Position is compared with the size first because the subtraction is unsigned and would wrap
    // round if Position were past the end.
    if (Position >= HtmlStr.size() || HtmlStr.size() - Position < text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t a = HtmlStr[Position + i], b = text[i];
        if (ignoreCase ? FoldAscii(a) != FoldAscii(b) : a != b) return false;
    }
    return true;
}

bool THtmlReader::SkipTo(std::wstring_view text, bool ignoreCase) {
    if (AtEnd()) return false;
    std::wstring key(text);
    // The suffix keeps the two kinds of search apart: an exact search may fail where one that
    // ignores case would succeed.
    key += ignoreCase ? L'i' : L'e';
    auto failed = failedFrom_.find(key);
    // A search that failed from an earlier position covers everything after it, so this one fails
    // at once. Position still goes to the end, as after a real search, and callers that need the
    // old position restore it themselves.
    if (failed != failedFrom_.end() && Position >= failed->second) {
        Position = HtmlStr.size();
        return false;
    }
    const std::size_t start = Position;
    std::size_t at = std::wstring::npos;
    if (!ignoreCase) {
        at = std::wstring_view(HtmlStr).find(text, start);
    } else {
        for (std::size_t p = start; p < HtmlStr.size(); ++p) {
            Position = p;
            if (Match(text, true)) {
                at = p;
                break;
            }
        }
    }
    if (at == std::wstring::npos) {
        if (failed == failedFrom_.end() || start < failed->second) failedFrom_[key] = start;
        Position = HtmlStr.size();
        return false;
    }
    Position = at + text.size();
    return true;
}

void THtmlReader::SkipWhiteSpaces() {
    while (!AtEnd() && IsWhite(Cur())) ++Position;
}

bool THtmlReader::IsDigit(bool hex) const {
    if (AtEnd()) return false;
    wchar_t c = Cur();
    return (c >= L'0' && c <= L'9') || (hex && ((c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F')));
}

bool THtmlReader::IsEntityChar() const { return !AtEnd() && notEntity.find(Cur()) == std::wstring_view::npos; }

bool THtmlReader::IsQuotation() const {
    if (AtEnd()) return false;
    // Once a value has been opened, just its own quote character counts, so the other kind may
    // stand inside it.
    return QuoteChar != 0 ? Cur() == QuoteChar : (Cur() == L'"' || Cur() == L'\'');
}

bool THtmlReader::IsAttrTextChar() const {
    if (AtEnd()) return false;
    if (State == StateQuotedValue) return Cur() != QuoteChar;
    const wchar_t c = Cur();
    return !IsWhite(c) && c != L'"' && c != L'>';
}

void THtmlReader::FireReference(const wchar_t* name) {
    NodeType = 5;
    Prefix.clear();
    LocalName = name;
    Fire(OnEntityReference);
}

bool THtmlReader::read() {
    NodeType = 0;
    Prefix.clear();
    LocalName.clear();
    NodeValue.clear();
    PublicId.clear();
    SystemId.clear();
    IsEmptyElement = false;
    // Text that ends inside a start tag ends the reading here, with no event for the end of the
    // attribute or of the tag.
    if (AtEnd()) return false;
    switch (State) {
        case StateInTag:
            if (!ReadAttrNode()) {
                ReadElementTail();
                State = StateContent;
            }
            return true;
        case StateAfterAttrName:
        case StateUnquotedValue:
        case StateQuotedValue:
            // An attribute takes several calls: b="x&amp;y" gives its start, the text "x", the
            // reference "amp", the text "y" and its end, in five reads. When no piece is left,
            // Position is on the closing quote, which is stepped over before the end is reported.
            if (ReadValueNode()) return true;
            if (State == StateQuotedValue) ++Position;
            NodeType = 2;
            Fire(OnAttributeEnd);
            State = StateInTag;
            return true;
        default:
            break;
    }
    if (Cur() == L'<') {
        if (ReadTagNode()) return true;
        // Stepping over the '<' before the event guarantees progress; the next read goes on with
        // the character after it.
        ++Position;
        FireReference(L"lt");
        return true;
    }
    if (Cur() == L'&') {
        if (ReadEntityNode()) return true;
        ++Position;
        FireReference(L"amp");
        return true;
    }
    ReadTextNode();
    return true;
}

bool THtmlReader::ReadTagNode() {
    const std::size_t p = Position;
    Position = p + 1;
    bool ok = false;
    if (!AtEnd()) {
        if (Cur() == L'/')
            ok = ReadEndElementNode();
        else if (Cur() == L'!')
            ok = ReadSpecialNode();
        else
            ok = ReadElementNode();
    }
    // The attempts may leave Position anywhere, even at the end of the text after a failed SkipTo,
    // so it is put back on the '<' for read to report.
    if (!ok) Position = p;
    return ok;
}

bool THtmlReader::ReadElementNode() {
    if (Position + 1 >= HtmlStr.size()) return false;
    bool instruction = false;
    // In XmlMode the '?' is taken off here and the name is "xml" with node type 7. Otherwise it
    // stays part of the name, giving "?xml" with type 1, which is why both spellings are tested
    // below.
    if (XmlMode && Cur() == L'?') {
        instruction = true;
        ++Position;
        if (Position + 1 >= HtmlStr.size()) return false;
    }
    // Names are checked before they are copied: a '<' left open again and
    // again before a long run without delimiters stays cheap.
    std::wstring_view token = TokenView(XmlMode ? tagNameDelimiter : tagNameDelimiter2);
    if (token.empty() || !isValidTagName(token)) return false;
    NodeType = instruction ? 7 : 1;
    std::wstring name = LowerName(std::wstring(token));
    SetNodeName(name);
    State = StateInTag;
    // ReadTextNode looks at this name later to recognise the content of "script" and "style".
    ElementName = name;
    if (name == L"xml" || name == L"?xml") InXml = true;
    Fire(OnElementStart);
    return true;
}

bool THtmlReader::ReadAttrNode() {
    SkipWhiteSpaces();
    if (AtEnd()) return false;
    if (XmlMode && Cur() == L'?') return false;
    std::wstring name = GetToken(XmlMode ? attrNameDelimiter : attrNameDelimiter2);
    // An empty name means that Position is on a delimiter such as '/' or '>', so no attribute
    // follows and read goes on to the tag's tail.
    if (name.empty()) return false;
    SetNodeName(LowerName(std::move(name)));
    NodeType = 0;
    Fire(OnAttributeStart);
    State = StateAfterAttrName;
    QuoteChar = 0;
    return true;
}

void THtmlReader::ReadElementTail() {
    SkipWhiteSpaces();
    bool question = false;
    if (!AtEnd() && Cur() == L'/') {
        IsEmptyElement = true;
        ++Position;
    } else if (!AtEnd() && Cur() == L'?') {
        IsEmptyElement = true;
        question = true;
        ++Position;
    }
    // Whatever stands before the '>' is dropped, so in "<a / b>" the "b" makes no attribute.
    // Without a '>' the rest of the text is consumed, and the tag's end is still reported.
    SkipTo(DocTypeEndStr, false);
    NodeType = XmlMode && question ? 7 : 1;
    Fire(OnElementEnd);
}

bool THtmlReader::ReadValueNode() {
    if (State == StateAfterAttrName) {
        SkipWhiteSpaces();
        // An attribute without '=' has no value. In "<a b c>" the reading of "b" stops at "c",
        // which the next call takes as a new name.
        if (AtEnd() || Cur() != L'=') return false;
        ++Position;
        SkipWhiteSpaces();
        if (AtEnd()) return false;
        if (Cur() == L'"' || Cur() == L'\'') {
            QuoteChar = Cur();
            ++Position;
            State = StateQuotedValue;
        } else {
            State = StateUnquotedValue;
        }
    }
    if (AtEnd()) return false;
    // A '&' that begins no reference is the first character of a text.
    if (Cur() == L'&' && ReadEntityNode()) return true;
    return ReadAttrTextNode();
}

bool THtmlReader::ReadAttrTextNode() {
    const std::size_t s = Position;
    const std::size_t n = HtmlStr.size();
    // A '&' ends the run, but for the one it may begin with.
    if (State == StateQuotedValue) {
        while (Position < n && HtmlStr[Position] != QuoteChar && (HtmlStr[Position] != L'&' || Position == s))
            ++Position;
    } else {
        while (Position < n) {
            wchar_t c = HtmlStr[Position];
            // A '&' after the first character ends this piece so that the next read can try it as
            // a reference; one that has already failed as a reference starts the piece, or reading
            // would never get past it.
            if (c == L'>' || (c == L'&' && Position != s) || IsWhite(c)) break;
            // A quoted part inside an unquoted value is taken whole, blanks included: x"b c"d is
            // one text. If a '>' or the end comes before the second quote, the value stops there.
            if (c == L'"') {
                std::size_t q = Position + 1;
                while (q < n && HtmlStr[q] != L'"' && HtmlStr[q] != L'>') ++q;
                if (q < n && HtmlStr[q] == L'"') {
                    Position = q + 1;
                    continue;
                }
                Position = q;
                break;
            }
            ++Position;
        }
    }
    if (Position == s) return false;
    NodeType = 3;
    NodeValue.assign(HtmlStr, s, Position - s);
    Fire(OnTextNode);
    return true;
}

bool THtmlReader::ReadEndElementNode() {
    // Cleared before the tag is checked, so text after even a malformed end tag is no longer read
    // as script or style content.
    ElementName.clear();
    ++Position;
    if (AtEnd()) return false;
    std::wstring_view token = TokenView(XmlMode ? tagNameDelimiter : tagNameDelimiter2);
    if (token.empty()) return false;
    // The '>' is looked for before the name is copied (the answer is the
    // same), so an end tag left open again and again stays cheap.
    if (!SkipTo(DocTypeEndStr, false)) return false;
    std::wstring name = LowerName(std::wstring(token));
    NodeType = 255;
    SetNodeName(name);
    if (name == L"xml") InXml = false;
    Fire(OnEndElement);
    return true;
}

bool THtmlReader::ReadSpecialNode() {
    ++Position;
    if (AtEnd()) return false;
    if (Match(DocTypeStartStr, true)) return ReadDocumentType();
    if (Match(CDataStartStr, false)) return ReadCharacterData();
    if (Match(CommentStartStr, false)) return ReadComment();
    return false;
}

bool THtmlReader::ReadDelimited(std::wstring_view start, std::wstring_view end, std::int32_t type,
                                TNotifyEvent& event) {
    Position += start.size();
    const std::size_t s = Position;
    if (!SkipTo(end, false)) return false;
    NodeType = type;
    // Position is now past the end mark, so the mark's length is taken off: in "<!--ab-->" the
    // content starts at 4 and Position is 9, which leaves 9 - 3 - 4 = 2 characters.
    NodeValue.assign(HtmlStr, s, Position - end.size() - s);
    Fire(event);
    return true;
}

bool THtmlReader::ReadComment() { return ReadDelimited(CommentStartStr, CommentEndStr, 8, OnComment); }

bool THtmlReader::ReadCharacterData() { return ReadDelimited(CDataStartStr, CDataEndStr, 4, OnCDataSection); }

bool THtmlReader::ReadQuotedValue(std::wstring& target) {
    const wchar_t quote = Cur();
    ++Position;
    const std::size_t s = Position;
    const wchar_t q[1] = {quote};
    // A view of a local array will do here because SkipTo copies the text into its key;
    // FindDelimiter, which keeps the address, could not take one.
    if (!SkipTo(std::wstring_view(q, 1), false)) return false;
    target.assign(HtmlStr, s, Position - 1 - s);
    return true;
}

bool THtmlReader::ReadDocumentType() {
    Position += DocTypeStartStr.size();
    SkipWhiteSpaces();
    const std::wstring_view delimiters = XmlMode ? tagNameDelimiter : tagNameDelimiter2;
    std::wstring_view name = TokenView(delimiters);
    if (name.empty()) return false;
    SkipWhiteSpaces();
    TokenView(delimiters);
    SkipWhiteSpaces();
    if (!AtEnd() && (Cur() == L'"' || Cur() == L'\'')) {
        if (!ReadQuotedValue(PublicId)) return false;
    }
    SkipWhiteSpaces();
    if (!AtEnd() && Cur() == L'"') {
        if (!ReadQuotedValue(SystemId)) return false;
    }
    if (!SkipTo(DocTypeEndStr, false)) return false;
    // The view is still valid because HtmlStr has not changed. Unlike tag names, this name keeps
    // its case.
    SetNodeName(std::wstring(name));
    NodeType = 0;
    Fire(OnDocType);
    return true;
}

bool THtmlReader::ReadEntityNode() {
    const std::size_t p = Position;
    Position = p + 1;
    bool ok = false;
    if (!AtEnd()) {
        if (Cur() == L'#') {
            ++Position;
            ok = ReadNumericEntityNode();
        } else if (InValue()) {
            ok = ReadValueEntityNode();
        } else {
            ok = ReadNamedEntityNode();
        }
    }
    if (!ok) {
        Position = p;
        return false;
    }
    // The event has already been fired by now; a numeric reference reached its listener as a text
    // of type 3.
    NodeType = 5;
    return true;
}

bool THtmlReader::ReadNamedEntityNode() {
    if (AtEnd()) return false;
    const std::size_t s = Position;
    std::size_t end;
    if (HtmlStr.compare(s, 4, L"nbsp") == 0) {
        end = s + 4;
    } else {
        end = FindDelimiter(notEntity, s);
        if (end >= HtmlStr.size() || HtmlStr[end] != L';') return false;
    }
    NodeType = 5;
    SetNodeName(HtmlStr.substr(s, end - s));
    Position = end;
    if (!AtEnd() && Cur() == L';') ++Position;
    Fire(OnEntityReference);
    return true;
}

bool THtmlReader::ReadValueEntityNode() {
    const std::size_t s = Position, n = HtmlStr.size();
    std::size_t end = s;
    while (end < n && IsAsciiAlnum(HtmlStr[end])) ++end;
    if (end == s) return false;
    const bool terminated = end < n && HtmlStr[end] == L';';
    if (!terminated) {
        // Tries the longest accepted name first. For "&copy2024" the prefixes "copy20" and "copy2"
        // are refused and "copy" is accepted, but the '2' after it is a letter or digit, so the
        // '&' stays text. This keeps query strings in links intact.
        std::size_t length = std::min(end - s, kLongestBareName);
        while (length > 0 && !TakesBareReference(std::wstring_view(HtmlStr).substr(s, length))) --length;
        end = s + length;
        if (length == 0 || (end < n && (IsAsciiAlnum(HtmlStr[end]) || HtmlStr[end] == L'='))) return false;
    }
    NodeType = 5;
    Prefix.clear();
    LocalName.assign(HtmlStr, s, end - s);
    Position = terminated ? end + 1 : end;
    Fire(OnEntityReference);
    return true;
}

bool THtmlReader::ReadNumericEntityNode() {
    if (AtEnd()) return false;
    bool hex = false;
    if (Cur() == L'x' || Cur() == L'X') {
        hex = true;
        ++Position;
    }
    const std::size_t digits = Position;
    std::uint32_t value = 0;
    while (!AtEnd()) {
        wchar_t c = Cur();
        if (!IsDigit(hex)) break;
        // The cap is applied at each digit, so the product stays within 32 bits however long the
        // number is: at most 0x110000 * 16 plus a digit. "&#x41;" gives 4, then 4 * 16 + 1 = 65,
        // the letter A.
        value = std::min<std::uint32_t>(value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(HexValue(c)), 0x110000);
        ++Position;
    }
    if (Position == digits) return false;
    if (!AtEnd() && Cur() == L';')
        ++Position;
    else if (!InValue())
        return false;
    NodeType = 3;
    NodeValue.assign(1, NumericReferenceChar(value));
    Fire(OnTextNode);
    return true;
}

void THtmlReader::ReadTextNode() {
    const std::size_t s = Position;
    // Inside these elements '<' and '&' are plain characters once a text has begun, so "a<b" stays
    // whole up to the end tag. SkipTo passes that tag, and Position is moved back so that the next
    // read reports it.
    if (ElementName == L"script" || ElementName == L"style") {
        const std::wstring endTag = L"</" + ElementName + L">";
        if (SkipTo(endTag, true))
            Position -= endTag.size();
        else
            Position = HtmlStr.size();
    } else {
        // read comes here with a character that is neither '<' nor '&', so the first one is taken
        // untested and the text is never empty.
        Position = s + 1;
        const std::size_t n = HtmlStr.size();
        while (Position < n && HtmlStr[Position] != L'<' && HtmlStr[Position] != L'&') ++Position;
    }
    NodeType = 3;
    NodeValue.assign(HtmlStr, s, Position - s);
    Fire(OnTextNode);
}

}  // namespace HtmlParser
