/*
 * Checks how header values are split into fields, with optional decoding and quote stripping, and
 * how URLs are split and resolved against a base. Field cases go through a helper that lets the
 * splitter fill a string list and copies the items out, so a whole result compares in one step.
 * Resolved URLs arrive on the runtime's heap and are copied and freed by a second helper. The
 * decoder and the quote stripper are also called directly, because the splitter keeps a text whose
 * decoding fails and lets no exception out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "tests/text/gbk_text.h"
#include "text/http_header.h"
#include "text/library_seam.h"
#include "text/stringlist/string_list.h"

namespace {

using Items = std::vector<std::string>;

Items Fields(const char* content, const std::string& seps, const std::string& white, bool decode = false,
             bool strip = false) {
    TStringList list;
    VRQ_ExtractHeaderFields(seps.data(), static_cast<int>(seps.size()), white.data(), static_cast<int>(white.size()),
                            content, &list, decode, strip);
    Items out;
    // The items are copied because the list is gone when this returns.
    for (i64 i = 0; i < list.Count(); ++i) out.push_back(*list.Item(i));
    return out;
}

// A double quote among the separators turns on quoted runs, in which other separators do not
// split. Quotes inside a field stay unless strip is set, but a field that opens with one loses
// them. There the closing quote already ends the field, so the comma after it yields an empty one:
// "quoted, text", "" and "next".
TEST(HeaderFields, QuotedRuns) {
    const std::string seps = ",;\"";
    EXPECT_EQ(Fields("a=1; b=\"x;y\"; c", seps, " "), (Items{"a=1", "b=\"x;y\"", "c"}));
    EXPECT_EQ(Fields("a=1; b=\"x;y\"; c", seps, " ", false, true), (Items{"a=1", "b=x;y", "c"}));
    EXPECT_EQ(Fields("\"quoted, text\", next", seps, " "), (Items{"quoted, text", "", "next"}));
    EXPECT_EQ(Fields("\"\"", seps, " "), (Items{""}));
    EXPECT_EQ(Fields("\"open, run", seps, " "), (Items{"open, run"}));
    EXPECT_EQ(Fields("k=\"v\"", seps, " "), (Items{"k=\"v\""}));
    // Without the double quote among the separators it is an ordinary byte.
    EXPECT_EQ(Fields("a\"b,c\"", ",", " "), (Items{"a\"b", "c\""}));
}

// White space is skipped before a field but kept after it, so "a  ,b" gives "a  ". An empty field
// between separators counts, while a trailing separator adds none. '\r' ends a field even when it
// is not listed; '\n' inside a field does not.
TEST(HeaderFields, SeparatorsAndWhiteSpace) {
    EXPECT_EQ(Fields("a, b,c", ",", " "), (Items{"a", "b", "c"}));
    EXPECT_EQ(Fields("a,,b", ",", " "), (Items{"a", "", "b"}));
    EXPECT_EQ(Fields("a,", ",", " "), (Items{"a"}));
    EXPECT_EQ(Fields("a  ,b", ",", " "), (Items{"a  ", "b"}));
    EXPECT_EQ(Fields("a\rb", ",", " "), (Items{"a", "b"}));
    EXPECT_EQ(Fields("a\nb", ",", " "), (Items{"a\nb"}));
    EXPECT_EQ(Fields("\r\n a", ",", " "), (Items{"a"}));
    EXPECT_EQ(Fields("", ",", " "), Items{});
    EXPECT_EQ(Fields(nullptr, ",", " "), Items{});
    EXPECT_EQ(Fields("a b", "", ""), (Items{"a b"}));
    VRQ_ExtractHeaderFields(",", 1, " ", 1, "a,b", nullptr, false, false);  // no list: nothing
    // A separator that is the trail byte of 亅 splits nothing.
    const std::string jue = gbktest::kJue + "|x";
    EXPECT_EQ(Fields(jue.c_str(), "|", ""), (Items{gbktest::kJue, "x"}));
}

TEST(HeaderFields, Decoding) {
    // '+' becomes a space and "%%" a single '%'. Any other '%' needs two hex digits, and a cut-off
    // or invalid pair throws an int.
    EXPECT_EQ(HTTPDecode("a+b%20c"), "a b c");
    EXPECT_EQ(HTTPDecode("100%%"), "100%");
    EXPECT_THROW(HTTPDecode("%4"), int);
    EXPECT_THROW(HTTPDecode("%zz"), int);
    try {
        HTTPDecode("%");
    } catch (int code) {
        EXPECT_EQ(code, 256);
    }
    // An undecodable field goes in as it stands; nothing escapes the call.
    EXPECT_EQ(Fields("a%41,b%zz,c%4", ",", " ", true), (Items{"aA", "b%zz", "c%4"}));

    // Quotes of the opening kind are dropped throughout, so a doubled one leaves nothing: 'it''s'
    // gives its. A missing closing quote does no harm, and quotes of the other kind stay.
    EXPECT_EQ(DoStripQuotes("'it''s'", true), "its");
    EXPECT_EQ(DoStripQuotes("\"say hi\"", true), "say hi");
    EXPECT_EQ(DoStripQuotes("\"word", true), "word");
    EXPECT_EQ(DoStripQuotes("\"a'b\"", true), "a'b");
    EXPECT_EQ(DoStripQuotes("'x'", false), "'x'");
}

std::string Resolve(const char* base, const char* url) {
    char* r = VRQ_GetURL(base, url);
    // A null result gets a text of its own so that it cannot pass for the empty answer expected
    // below.
    std::string s = r ? r : "<null>";
    VRQ_Free(r);
    return s;
}

TEST(UrlResolve, AgainstABase) {
    const char* base = "http://u:p@host:8080/a/b/c.htm?q=1#f";
    EXPECT_EQ(Resolve(base, "https://other/x"), "https://other/x");
    // A rooted path replaces the base's path, query and fragment but keeps its user, password and
    // port. A relative one, as in the next case, also keeps the base's directory and replaces only
    // the document.
    EXPECT_EQ(Resolve(base, "/root/d.htm?z#g"), "http://u:p@host:8080/root/d.htm?z#g");
    EXPECT_EQ(Resolve(base, "d.htm"), "http://u:p@host:8080/a/b/d.htm");
    EXPECT_EQ(Resolve(base, "sub/d.htm#top"), "http://u:p@host:8080/a/b/sub/d.htm#top");
    EXPECT_EQ(Resolve("http://host", "x"), "http://host/x");
    // The scheme's default port is dropped whatever the scheme's case. The next case shows that
    // the port is matched as text: "080" is not taken for 80 and stays.
    EXPECT_EQ(Resolve("HTTPS://host:443/", "x"), "HTTPS://host/x");
    EXPECT_EQ(Resolve("http://host:080/", "x"), "http://host:080/x");
    // The colons inside the brackets belong to the address; only the one after them starts the
    // port.
    EXPECT_EQ(Resolve("http://[::1]:81/a/", "b"), "http://[::1]:81/a/b");
}

TEST(UrlResolve, ABaseWithoutSchemeOrHostGivesNoUrl) {
    // A path resolved against a path is no URL: the answer is empty, as the
    // URI class rebuilds nothing without a scheme and a host.
    EXPECT_EQ(Resolve("dir\\sub\\f.htm", "g.htm"), "");
    EXPECT_EQ(Resolve("/a/b.htm", "/c.htm"), "");
    EXPECT_EQ(Resolve("file:///a/b.htm", "c.htm"), "");
    EXPECT_EQ(Resolve("http:/a/b.htm", "c.htm"), "");
    EXPECT_EQ(Resolve(nullptr, "a/b"), "");
    EXPECT_EQ(Resolve("", "a/b"), "");
    // A URL with a host needs no base.
    EXPECT_EQ(Resolve("dir/f.htm", "http://h/x.htm"), "http://h/x.htm");
    EXPECT_EQ(Resolve(nullptr, "ftp://h:21/x"), "ftp://h:21/x");
}

TEST(UrlResolve, SplitParts) {
    const UriParts u = SplitUrl("http://user:pw@host:8080/a/b/c.htm?q=1#frag");
    EXPECT_EQ(u.Scheme, "http");
    EXPECT_EQ(u.User, "user");
    EXPECT_EQ(u.Password, "pw");
    EXPECT_EQ(u.Host, "host");
    EXPECT_EQ(u.Port, "8080");
    EXPECT_EQ(u.Path, "/a/b/");
    EXPECT_EQ(u.Document, "c.htm");
    EXPECT_EQ(u.Params, "q=1");
    EXPECT_EQ(u.Fragment, "frag");
    // Full(3) writes the user, password and fragment; Full(0) leaves them out but keeps the port
    // and the query.
    EXPECT_EQ(u.Full(3), "http://user:pw@host:8080/a/b/c.htm?q=1#frag");
    EXPECT_EQ(u.Full(0), "http://host:8080/a/b/c.htm?q=1");
    // A password without a user is discarded, and a host without a path gets "/".
    const UriParts v = SplitUrl("http://:pw@host");
    EXPECT_EQ(v.User, "");
    EXPECT_EQ(v.Password, "");
    EXPECT_EQ(v.Path, "/");
    EXPECT_EQ(v.Full(3), "http://host/");
    // Backslashes turn into slashes in the path but stay as they are after the '?'.
    const UriParts w = SplitUrl("a\\b?x\\y");
    EXPECT_EQ(w.Path, "a/");
    EXPECT_EQ(w.Document, "b");
    EXPECT_EQ(w.Params, "x\\y");
    // The trail byte of 乗 is 0x5C, the same as a backslash, and must not be taken for a path
    // separator.
    const UriParts g = SplitUrl(("p\\" + gbktest::kNoReverse + "\\f").c_str());
    EXPECT_EQ(g.Path, "p/" + gbktest::kNoReverse + "/");
    EXPECT_EQ(g.Document, "f");
    // Without a scheme and a host there is nothing to rebuild, so even the full form is empty.
    EXPECT_EQ(w.Full(3), "");
    const UriParts e = SplitUrl("");
    EXPECT_TRUE(e.Path.empty() && e.Host.empty() && e.Document.empty());
}

}  // namespace
