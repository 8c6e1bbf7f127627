// The tokenizer of the HTML parser. It walks a wide string and, at each
// read(), consumes one token and reports it through one of ten event slots
// (start tag, end of start tag, attribute start and end, text, entity
// reference, end tag, comment, CDATA section, document type); listeners read
// the token from the reader's fields during the call. It never reports an
// error: markup it cannot read comes out as a reference "lt" or "amp"
// followed by text (in an attribute's value, as text).
//
// Character references: in content a named one needs its ';' ("nbsp"
// excepted) and any name makes one; a numeric one needs a digit and its
// ';'. In an attribute's value every '&' is read as a browser reads it
// there: a name ended by ';', or a name that may go without it (the
// Latin-1 set and quot, amp, lt, gt) not followed by a letter, a digit or
// '=', and a numeric reference with or without its ';'; a '&' that begins
// none is the first character of a text. A numeric reference gives its
// character: the replacement character for 0, a surrogate or a value
// beyond Unicode, the Windows-1252 character of a C1 control.
//
// Every search that fails is remembered (the position it started from), and
// the last scan for each set of name delimiters is kept, so markup left open
// again and again ("<!--" or "</a" without an end) costs one pass over the
// text, not one per attempt. A reader belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/vrq_api.h"

namespace HtmlParser {

class THtmlReader;

struct TNotifyEvent {
    void* Target = nullptr;
    void (*Callback)(void* target, THtmlReader* reader) = nullptr;
};

// The name character test of start tags: letters, digits, '_', ':', '?' and
// codes 128 to 255; an empty name passes.
bool isValidTagName(std::wstring_view name);
int HexValue(wchar_t c);

class THtmlReader {
public:
    enum { StateContent = 0, StateInTag = 1, StateAfterAttrName = 2, StateUnquotedValue = 3, StateQuotedValue = 4 };

    THtmlReader() = default;
    THtmlReader(const THtmlReader&) = delete;
    THtmlReader& operator=(const THtmlReader&) = delete;

    std::wstring HtmlStr;
    std::size_t Position = 0;
    std::int32_t NodeType = 0;
    std::wstring Prefix;
    std::wstring LocalName;
    std::wstring NodeValue;
    std::wstring PublicId;
    std::wstring SystemId;
    std::wstring ElementName;
    bool IsEmptyElement = false;
    std::int32_t State = StateContent;
    wchar_t QuoteChar = 0;
    TNotifyEvent OnAttributeEnd, OnAttributeStart, OnCDataSection, OnComment, OnDocType, OnElementEnd,
        OnElementStart, OnEndElement, OnEntityReference, OnTextNode;
    bool InXml = false;
    bool XmlMode = false;

    void SetHtmlStr(std::wstring text);
    // One token; false only at the end of the text.
    bool read();

    VRQ_INLINE_API std::wstring GetNodeName() const { return Prefix.empty() ? LocalName : Prefix + L":" + LocalName; }
    void SetNodeName(const std::wstring& name);

    // The characters up to the first of delimiters (or the end); Position
    // stops on the delimiter.
    std::wstring GetToken(std::wstring_view delimiters);
    // The same token without a copy; valid while HtmlStr is unchanged.
    std::wstring_view TokenView(std::wstring_view delimiters);
    // Moves past the next occurrence of text; false (Position at the end)
    // when there is none.
    bool SkipTo(std::wstring_view text, bool ignoreCase);
    bool Match(std::wstring_view text, bool ignoreCase) const;
    void SkipWhiteSpaces();

    // Tests of the character at Position (false at the end of the text).
    VRQ_INLINE_API bool IsStartTagChar() const { return Is(L'<'); }
    VRQ_INLINE_API bool IsStartEntityChar() const { return Is(L'&'); }
    VRQ_INLINE_API bool IsSlashChar() const { return Is(L'/'); }
    VRQ_INLINE_API bool IsSpecialTagChar() const { return Is(L'!'); }
    VRQ_INLINE_API bool IsQuestionMark() const { return Is(L'?'); }
    VRQ_INLINE_API bool IsNumericEntity() const { return Is(L'#'); }
    VRQ_INLINE_API bool IsEndEntityChar() const { return Is(L';'); }
    VRQ_INLINE_API bool IsEqualChar() const { return Is(L'='); }
    VRQ_INLINE_API bool IsStartMarkupChar() const { return Is(L'<') || Is(L'&'); }
    VRQ_INLINE_API bool IsHexEntityChar() const { return Is(L'x') || Is(L'X'); }
    bool IsDigit(bool hex) const;
    bool IsEntityChar() const;
    bool IsQuotation() const;
    bool IsAttrTextChar() const;
    VRQ_INLINE_API bool IsStartComment() const { return Match(L"--", false); }
    VRQ_INLINE_API bool IsStartCharacterData() const { return Match(L"[CDATA[", false); }
    VRQ_INLINE_API bool IsStartDocumentType() const { return Match(L"DOCTYPE", true); }

private:
    bool AtEnd() const { return Position >= HtmlStr.size(); }
    // Whether an attribute's value is being read.
    bool InValue() const { return State == StateUnquotedValue || State == StateQuotedValue; }
    bool Is(wchar_t c) const { return !AtEnd() && HtmlStr[Position] == c; }
    wchar_t Cur() const { return HtmlStr[Position]; }
    void Fire(TNotifyEvent& e) {
        if (e.Callback != nullptr) e.Callback(e.Target, this);
    }
    void FireReference(const wchar_t* name);

    bool ReadAttrNode();
    void ReadElementTail();
    bool ReadValueNode();
    bool ReadAttrTextNode();
    bool ReadTagNode();
    bool ReadElementNode();
    bool ReadEndElementNode();
    bool ReadSpecialNode();
    bool ReadComment();
    bool ReadCharacterData();
    bool ReadDocumentType();
    bool ReadQuotedValue(std::wstring& target);
    bool ReadEntityNode();
    bool ReadNamedEntityNode();
    bool ReadValueEntityNode();
    bool ReadNumericEntityNode();
    void ReadTextNode();
    bool ReadDelimited(std::wstring_view start, std::wstring_view end, std::int32_t type, TNotifyEvent& event);

    // Position of the first delimiter at or after from (or the end), using
    // the last scan for the same set when it covers from.
    std::size_t FindDelimiter(std::wstring_view delimiters, std::size_t from);

    struct Scan {
        std::size_t from;
        std::size_t at;
    };
    std::unordered_map<const wchar_t*, Scan> scans_;
    // Searched text (with a case flag) -> the earliest position a search for
    // it started from and failed: nothing at or after it matches.
    std::unordered_map<std::wstring, std::size_t> failedFrom_;
};

}  // namespace HtmlParser
