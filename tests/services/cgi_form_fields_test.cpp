// Parsing of form fields: multipart parts, query pieces, the boundary of a
// content type and the byte search under them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/cgi/form_fields.h"

namespace {

using cgi::FormValue;

// Keeps only the value texts, so that results compare directly with lists of strings.
std::vector<std::string> Values(const std::vector<FormValue>& values) {
    std::vector<std::string> out;
    for (const FormValue& v : values) out.push_back(v.value);
    return out;
}

// Two parts, the first of field f carrying a file name, the second a field
// named "file".
const std::string kBody =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "line one\r\nline two\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"\r\n"
    "\r\n"
    "second\r\n"
    "--XyZ--\r\n";

TEST(MultipartValues, PartsAreMatchedByNameNotByFileName) {
    struct Case {
        const char* name;
        std::vector<std::string> values;
    };
    // Names match whole and without regard to case: "FILE" finds "file", but "fil" finds nothing.
    // "a.txt" appears only as a file name, so it finds nothing either.
    for (const Case& c : {Case{"f", {"line one\r\nline two"}}, Case{"file", {"second"}}, Case{"FILE", {"second"}},
                          Case{"a.txt", {}}, Case{"fil", {}}}) {
        bool try_query = false;
        const auto values = cgi::MultipartValues(kBody, "XyZ", c.name, false, try_query);
        EXPECT_EQ(Values(values), c.values) << c.name;
        // The closing delimiter has no part headers after it: the search
        // ends there, and the query text is not asked.
        EXPECT_FALSE(try_query) << c.name;
    }
    bool try_query = false;
    const auto f = cgi::MultipartValues(kBody, "XyZ", "f", true, try_query);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].has_header);
    EXPECT_NE(f[0].header.find("filename=\"a.txt\""), std::string::npos);
    // The stored header includes the blank line that ends it.
    EXPECT_EQ(f[0].header.substr(f[0].header.size() - 4), "\r\n\r\n");
}

TEST(MultipartValues, RepeatedFieldsAndFirstOnly) {
    // A part needs no Content-Disposition line, only name="x" among its headers. The line break
    // before each delimiter is not part of the value.
    const std::string body = "--b\r\nname=\"x\"\r\n\r\n1\r\n--b\r\nname=\"x\"\r\n\r\n22\r\n--b--";
    bool try_query = false;
    EXPECT_EQ(Values(cgi::MultipartValues(body, "b", "x", false, try_query)), (std::vector<std::string>{"1", "22"}));
    EXPECT_EQ(Values(cgi::MultipartValues(body, "b", "x", true, try_query)), (std::vector<std::string>{"1"}));
}

TEST(MultipartValues, MalformedBodiesEndTheSearchSafely) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> values;
        bool try_query;
    };
    // The line break after the opening delimiter sets how many bytes come off the end of a value:
    // two for CRLF, one for a lone LF or CR, none without a break. With LF, "val\n" loses one byte
    // and gives "val"; with CRLF, "Z" is shorter than the two bytes to remove and gives an empty
    // value. The query is to be tried only when the body has no delimiter at all, not when a part
    // is broken.
    const Case cases[] = {
        // The delimiter follows the blank line at once: "less k bytes" would
        // reach before the value; it clamps to an empty value.
        {"delimiter at once", "--b\r\nname=\"x\"\r\n\r\n--b--", {""}, false},
        {"one byte before", "--b\r\nname=\"x\"\r\n\r\nZ--b--", {""}, false},
        // Bare LF line breaks: one byte is taken off before the delimiter.
        {"LF breaks", "--b\nname=\"x\"\n\nval\n--b--", {"val"}, false},
        // A delimiter with no line break after it: nothing is taken off.
        {"no break", "--bname=\"x\"\r\n\r\nvalue--b", {"value"}, false},
        {"no end of headers", "--b\r\nname=\"x\"\r\nvalue", {}, false},
        {"no closing delimiter", "--b\r\nname=\"x\"\r\n\r\nvalue", {}, false},
        {"no delimiter", "name=\"x\"\r\n\r\nvalue", {}, true},
        {"empty", "", {}, true},
        {"lone CR breaks", "--b\rname=\"x\"\r\rv\r--b", {"v"}, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the call must set it in both
        // directions.
        bool try_query = !c.try_query;
        EXPECT_EQ(Values(cgi::MultipartValues(c.body, "b", "x", false, try_query)), c.values) << c.what;
        EXPECT_EQ(try_query, c.try_query) << c.what;
    }
}

TEST(QueryValues, PiecesAreSplitAsTheyStand) {
    EXPECT_EQ(Values(cgi::QueryValues("x=1&x=2&y=3", "X", false)), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Values(cgi::QueryValues("x=1&x=2", "x", true)), (std::vector<std::string>{"1"}));
    // Nothing is percent-decoded, neither the name searched for nor the value returned. The piece
    // "x" has no equals sign and so no value.
    EXPECT_EQ(Values(cgi::QueryValues("a=b=c&x&=v&a%20b=a+b%20", "a%20b", false)),
              (std::vector<std::string>{"a+b%20"}));
    // Only the first equals sign splits a piece.
    EXPECT_EQ(Values(cgi::QueryValues("a=b=c", "a", false)), (std::vector<std::string>{"b=c"}));
    // An empty name matches the piece "=v", but not the empty pieces around it.
    EXPECT_EQ(Values(cgi::QueryValues("&=v&", "", false)), (std::vector<std::string>{"v"}));
    const auto pairs = cgi::QueryPairs("k=1&&novalue&k=&=z");
    // Of the five pieces, the empty one and "novalue" have no equals sign and are dropped; "k="
    // and "=z" stay, with an empty value and an empty name.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[1].first, "k");
    EXPECT_EQ(pairs[1].second, "");
    EXPECT_EQ(pairs[2].first, "");
}

TEST(MultipartBoundary, TakesTheTextAfterTheKeyToTheLineEnd) {
    struct Case {
        const char* type;
        bool multipart;
        const char* boundary;
    };
    // The text runs to the first CR or LF, so quotes and later parameters stay in it. Without the
    // key the whole content type comes back as the boundary. The leading "multipart" is matched
    // with its case.
    for (const Case& c : {
             Case{"multipart/form-data; boundary=abc", true, "abc"},
             Case{"multipart/form-data; boundary=abc\r\nX: y", true, "abc"},
             Case{"multipart/form-data; boundary=abc\nX: y", true, "abc"},
             Case{"multipart/form-data; boundary=\"q\"; charset=x", true, "\"q\"; charset=x"},
             Case{"multipart/form-data", true, "multipart/form-data"},
             Case{"Multipart/form-data; boundary=abc", false, ""},
             Case{"text/plain; boundary=abc", false, ""},
             Case{"", false, ""},
         }) {
        // A type that is not multipart must clear an old value, not leave it standing.
        std::string boundary = "stale";
        EXPECT_EQ(cgi::MultipartBoundary(c.type, boundary), c.multipart) << c.type;
        EXPECT_EQ(boundary, c.boundary) << c.type;
    }
}

TEST(SearchBuf, FindsTheFirstOccurrenceWithinTheLength) {
    // Ten characters with a NUL at index 6, so a search that stopped at a NUL would miss the
    // pattern that begins there.
    const char data[] = "abcabc\0abc";
    struct Case {
        int length;
        const char* pattern;
        int pattern_length;
        int at;  // -1: not found
    };
    // A match must lie wholly within the length: "ca" starts at 2 and needs four bytes, so length
    // 5 finds it and length 3 does not. An empty pattern and a zero or negative length find
    // nothing.
    for (const Case& c : {Case{10, "c", 1, 2}, Case{10, "cab", 3, 2}, Case{10, "\0a", 2, 6}, Case{10, "abc", 3, 0},
                          Case{2, "abc", 3, -1}, Case{3, "abc", 3, 0}, Case{5, "ca", 2, 2}, Case{3, "ca", 2, -1},
                          Case{0, "a", 1, -1}, Case{10, "a", 0, -1}, Case{-1, "a", 1, -1}, Case{10, "x", 1, -1}}) {
        const char* hit = SearchBuf(data, c.length, c.pattern, c.pattern_length);
        EXPECT_EQ(hit ? static_cast<int>(hit - data) : -1, c.at) << c.pattern << " in " << c.length;
    }
    EXPECT_EQ(SearchBuf(nullptr, 3, "a", 1), nullptr);
    EXPECT_EQ(SearchBuf(data, 3, nullptr, 1), nullptr);
}

}  // namespace
