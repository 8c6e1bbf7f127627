/*
 * Finds form fields by name in a multipart body or in query text and hands them to callers as heap
 * arrays or as a table. FieldValues picks the source: a multipart request is searched part by part
 * with MultipartValues, and the query text is used for other requests or when that search asks for
 * it. The parsers work on views of text they do not own and copy out what matches, so results
 * outlive the request content. The exported functions then turn those copies into VRQ memory for
 * the caller to release.
 */
#include "services/cgi/form_fields.h"

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "services/cgi/cgi_request.h"
#include "services/cgi/web_manager.h"

namespace cgi {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

std::string LowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// The length of the line break at pos: 2 for CR LF, 1 for a lone CR or LF,
// 0 for none.
std::size_t BreakAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    if (text[pos] == '\r') return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    return text[pos] == '\n' ? 1 : 0;
}

// Where the value of a part begins: after the first line break that is
// directly followed by another. npos when the content ends first.
std::size_t ValueStart(std::string_view content, std::size_t from) {
    // For "A\r\n\r\nv" the first break is at 1 and the second at 3, so the value starts at 5.
    // After a single break the scan moves past it to the next header line.
    for (std::size_t pos = from; pos < content.size();) {
        const std::size_t next = content.find_first_of("\r\n", pos);
        if (next == std::string_view::npos) return next;
        const std::size_t first = BreakAt(content, next);
        const std::size_t second = BreakAt(content, next + first);
        if (second) return next + first + second;
        pos = next + first;
    }
    return std::string_view::npos;
}

// Gives an offset from the start of text, not from the point where the search began. The length
// casts rely on text fitting an int, which MultipartValues ensures by cutting its content.
std::size_t Find(std::string_view text, std::string_view pattern, std::size_t from) {
    if (from > text.size()) return std::string_view::npos;
    const char* hit = SearchBuf(text.data() + from, static_cast<int>(text.size() - from), pattern.data(),
                                static_cast<int>(pattern.size()));
    return hit ? static_cast<std::size_t>(hit - text.data()) : std::string_view::npos;
}

// A part names the field when its header text starts with name="<field>",
// or holds that text after a blank (so filename="..." never matches).
bool PartNames(std::string_view header, std::string_view field) {
    // The closing quote is part of the needle, so field "a" does not match name="ab". Both sides
    // are lowered, which makes field names case-insensitive.
    std::string needle = " name=\"";
    needle += LowerCopy(field);
    needle += '"';
    const std::string lower = LowerCopy(header);
    const std::string_view bare = std::string_view(needle).substr(1);
    // Covers a header text that opens with name= and so has no blank before it; substr copes with
    // a header shorter than the needle.
    if (std::string_view(lower).substr(0, bare.size()) == bare) return true;
    return lower.find(needle) != std::string::npos;
}

}  // namespace

// Gives the boundary as written in the content type: "multipart/form-data; boundary=XY" yields
// "XY", and the body is then searched for "--XY". The type itself is compared with case respected.
bool MultipartBoundary(std::string_view content_type, std::string& boundary) {
    boundary.clear();
    static constexpr std::string_view kType = "multipart/form-data";
    if (content_type.substr(0, kType.size()) != kType) return false;
    static constexpr std::string_view kKey = "boundary=";
    const std::size_t key = content_type.find(kKey);
    std::string_view rest = key == std::string_view::npos ? content_type : content_type.substr(key + kKey.size());
    std::size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) end = rest.find('\n');
    boundary.assign(rest.substr(0, end));
    return true;
}

// Example with boundary "XY" and body "--XY\r\nname="a"\r\n\r\n1\r\n--XY--": the header starts at
// 6 with skipped = 2, the value starts at 18, and the next delimiter is at 21, so the value ends
// at 19 and is "1". The search then meets the closing delimiter, finds no blank line after it and
// returns.
std::vector<FormValue> MultipartValues(std::string_view content, std::string_view boundary, std::string_view name,
                                       bool first_only, bool& try_query) {
    std::vector<FormValue> values;
    try_query = false;
    // Lengths travel as int; the searcher takes no more.
    if (content.size() > 0x7fffffff) content = content.substr(0, 0x7fffffff);
    std::string delimiter = "--";
    delimiter += boundary;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = Find(content, delimiter, pos);
        if (found == std::string_view::npos) {
            // The query is suggested only when the delimiters run out with nothing gathered. The
            // other returns leave try_query false, among them the one taken after a closing
            // delimiter.
            try_query = values.empty();
            return values;
        }
        std::size_t header_start = found + delimiter.size();
        std::size_t skipped = 0;
        // CR and LF are each optional; skipped records how many were there (0 to 2) for trimming
        // the end of the value.
        if (header_start < content.size() && content[header_start] == '\r') ++header_start, ++skipped;
        if (header_start < content.size() && content[header_start] == '\n') ++header_start, ++skipped;
        const std::size_t value_start = ValueStart(content, header_start);
        if (value_start == std::string_view::npos) return values;
        const std::string_view header = content.substr(header_start, value_start - header_start);
        if (PartNames(header, name)) {
            const std::size_t next = Find(content, delimiter, value_start);
            // A part with no delimiter after it is incomplete and is not reported; values found
            // earlier are kept.
            if (next == std::string_view::npos) return values;
            // The line break before the delimiter is taken to be as long as
            // the one after this part's own delimiter; never less than none.
            const std::size_t end = next - value_start >= skipped ? next - skipped : value_start;
            FormValue v;
            v.value.assign(content.substr(value_start, end - value_start));
            v.header.assign(header);
            v.has_header = true;
            values.push_back(std::move(v));
            if (first_only) return values;
        }
        // Resumes at the value rather than after it, so the next delimiter is found the same way
        // for parts that matched and parts that did not.
        pos = value_start;
    }
}

// Splits at "&" and then at the first "=": "a=1&flag&b=x=y" gives (a, 1) and (b, x=y), and "flag"
// is left out for lack of "=". An empty piece, such as the one before a leading "&", drops out the
// same way. Nothing is percent-decoded. The views point into query, which must outlive them.
std::vector<std::pair<std::string_view, std::string_view>> QueryPairs(std::string_view query) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    std::size_t start = 0;
    for (;;) {
        const std::size_t amp = query.find('&', start);
        const std::string_view piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
        const std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos) pairs.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
        if (amp == std::string_view::npos) return pairs;
        start = amp + 1;
    }
}

// Repeated keys each give a value, in query order, unless first_only ends the search at the first.
// Keys are compared without regard to ASCII case.
std::vector<FormValue> QueryValues(std::string_view query, std::string_view name, bool first_only) {
    std::vector<FormValue> values;
    for (const auto& [key, value] : QueryPairs(query)) {
        if (!EqualNoCase(key, name)) continue;
        FormValue v;
        v.value.assign(value);
        values.push_back(std::move(v));
        if (first_only) break;
    }
    return values;
}

}  // namespace cgi

// Works on counted bytes, so zero bytes in data or pattern are matched like others. An empty
// pattern finds nothing, rather than matching at the start.
const char* SearchBuf(const char* data, int length, const char* pattern, int pattern_length) {
    if (length < 1 || !pattern || !data || pattern_length < 1 || length < pattern_length) return nullptr;
    if (pattern_length == 1) return static_cast<const char*>(std::memchr(data, pattern[0], static_cast<std::size_t>(length)));
    return static_cast<const char*>(
        memmem(data, static_cast<std::size_t>(length), pattern, static_cast<std::size_t>(pattern_length)));
}

bool IsMultiPart(std::string& boundary) {
    boundary.clear();
    const char* type = cgi::CallGetValueByName("CONTENT_TYPE");
    if (!type) return false;
    try {
        return cgi::MultipartBoundary(type, boundary);
    } catch (...) {
        // Out of memory counts as not multipart, with no half-copied boundary left behind.
        boundary.clear();
        return false;
    }
}

namespace {

// The query text as a string, released at once.
std::string QueryText() {
    char* text = vrqHttpGetQueryString();
    // Null, which vrqHttpGetQueryString returns when it cannot join query and body, is read as no
    // parameters.
    std::string out = text ? text : "";
    VRQ_Free(text);
    return out;
}

std::vector<cgi::FormValue> FieldValues(const char* name, bool first_only) {
    std::string boundary;
    if (IsMultiPart(boundary)) {
        int length = 0;
        const char* content = cgi::CallGetContent(length);
        const std::string_view body = content && length > 0 ? std::string_view(content, static_cast<std::size_t>(length))
                                                            : std::string_view();
        bool try_query = false;
        std::vector<cgi::FormValue> values = cgi::MultipartValues(body, boundary, name, first_only, try_query);
        if (!try_query) return values;
    }
    // For a multipart request this text holds QUERY_STRING alone, never the body. The temporary
    // string lives until the call returns, which is enough because QueryValues copies each match.
    return cgi::QueryValues(QueryText(), name, first_only);
}

// Copies by size, so zero bytes inside an uploaded value survive; the added terminator is not
// counted in the reported length. Throws on failure so that the caller's single catch block does
// the cleanup.
char* FormHeapCopy(const std::string& text) {
    auto* p = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(text.size() + 1)));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

}  // namespace

void vrqHttpGetQueryValues(VRQ_State* L, TObject* result) {
    if (!result) return;
    // The old content is released before the type changes, while the object still says what it
    // holds.
    VRQ_FreeObjectContent(L, result);
    VRQ_SetType(L, result, VT_TABLE);
    Hash* table = VRQ_GetHash(result);
    if (!table) return;
    try {
        // Kept in a named variable because the pairs are views into it; a temporary inside the
        // loop header could be gone before the first pass.
        const std::string query = QueryText();
        for (const auto& [key, value] : cgi::QueryPairs(query)) {
            // Key and value have no terminator of their own, so their lengths go along.
            TObject* cell = VRQ_HashSetSZStringEx(L, table, key.data(), static_cast<int>(key.size()));
            if (cell) lvalue::SetStringEx(L, cell, value.data(), static_cast<int64_t>(value.size()));
        }
    } catch (...) {
        // No memory: the pairs set so far stay.
    }
}

// Builds three parallel arrays in which entry i of the values, lengths and headers describes the
// same match. The caller owns the arrays and each string in them. No match gives null with a count
// of 0.
char** vrqHttpGetQueryValueByNameEx2(VRQ_State* L, const char* name, int** lengths, char*** headers, int* count,
                                     bool first_only) {
    // Outputs are reset before anything can fail, so each early return leaves them defined.
    if (count) *count = 0;
    if (lengths) *lengths = nullptr;
    if (headers) *headers = nullptr;
    if (!name) return nullptr;
    char** result = nullptr;
    int* sizes = nullptr;
    char** copies = nullptr;
    std::size_t made = 0;
    try {
        const std::vector<cgi::FormValue> values = FieldValues(name, first_only);
        if (values.empty()) return nullptr;
        const std::size_t n = values.size();
        result = static_cast<char**>(VRQ_Realloc(L, nullptr, n * sizeof(char*)));
        sizes = static_cast<int*>(VRQ_Realloc(L, nullptr, n * sizeof(int)));
        copies = static_cast<char**>(VRQ_Realloc(L, nullptr, n * sizeof(char*)));
        for (; made < n; ++made) {
            result[made] = FormHeapCopy(values[made].value);
            sizes[made] = static_cast<int>(values[made].value.size());
            // Only multipart matches carry header text; a value from the query has null here.
            copies[made] = values[made].has_header ? FormHeapCopy(values[made].header) : nullptr;
        }
    } catch (...) {
        for (std::size_t i = 0; i <= made; ++i) {
            if (result) VRQ_Free(result[i]);
            if (copies) VRQ_Free(copies[i]);
        }
        VRQ_Free(result);
        VRQ_Free(sizes);
        VRQ_Free(copies);
        return nullptr;
    }
    if (count) *count = static_cast<int>(made);
    if (lengths) {
        *lengths = sizes;
    } else {
        // An array the caller did not ask for has no other owner, so it is released here; for
        // headers that includes each string.
        VRQ_Free(sizes);
    }
    if (headers) {
        *headers = copies;
    } else {
        for (std::size_t i = 0; i < made; ++i) VRQ_Free(copies[i]);
        VRQ_Free(copies);
    }
    return result;
}

char** vrqHttpGetQueryValueByNameEx(VRQ_State* L, const char* name, int** lengths, char*** headers, int* count) {
    return vrqHttpGetQueryValueByNameEx2(L, name, lengths, headers, count, false);
}

// Returns the first match and releases the others. Without a match the result is a copy of the
// empty string, with length 0 and a null header.
char* vrqHttpGetQueryValueByName(VRQ_State* L, const char* name, int* length, char** header) {
    int* sizes = nullptr;
    char** copies = nullptr;
    int count = 0;
    char** values = vrqHttpGetQueryValueByNameEx(L, name, &sizes, &copies, &count);
    if (length) *length = 0;
    if (header) *header = nullptr;
    if (!values || count < 1) return VRQ_DupString("");
    // The first value moves to the caller, so the loop below starts at 1; copies[0] is either
    // handed over or freed before it.
    char* first = values[0];
    if (length) *length = sizes[0];
    if (header) {
        *header = copies[0];
    } else {
        VRQ_Free(copies[0]);
    }
    for (int i = 1; i < count; ++i) {
        VRQ_Free(values[i]);
        VRQ_Free(copies[i]);
    }
    VRQ_Free(values);
    VRQ_Free(sizes);
    VRQ_Free(copies);
    return first;
}
