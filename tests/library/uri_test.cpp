// TVRQURI: every part of a full URL, default ports compared as text,
// bracketed IPv6 hosts, relative file names with backslashes, the limits
// of the backslash clean-up, empty user names, GBK trail bytes, Fetch, and
// that the text functions' URL split is the class's once the library is
// loaded.
#include <gtest/gtest.h>

#include "library/native_class.h"
#include "library/uri.h"
#include "runtime/alloc.h"
#include "text/http_header.h"

namespace {

// The test tables fill this by position, so the order of the fields must match that of the values
// in the rows.
struct Parts {
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    const char* port;
    const char* path;
    const char* document;
    const char* params;
    const char* fragment;
    int ipv6;
};

// The source text is attached to each check, because a failure inside this helper would not
// otherwise tell which table row caused it.
void ExpectParts(const TVRQURI& u, const Parts& p, const char* text) {
    EXPECT_EQ(u.Scheme, p.scheme) << text;
    EXPECT_EQ(u.User, p.user) << text;
    EXPECT_EQ(u.Password, p.password) << text;
    EXPECT_EQ(u.Host, p.host) << text;
    EXPECT_EQ(u.Port, p.port) << text;
    EXPECT_EQ(u.Path, p.path) << text;
    EXPECT_EQ(u.Document, p.document) << text;
    EXPECT_EQ(u.Params, p.params) << text;
    EXPECT_EQ(u.Fragment, p.fragment) << text;
    EXPECT_EQ(u.IsIPv6, p.ipv6) << text;
}

TEST(Uri, SplitsAndRebuilds) {
    // full0 is the address without user data and fragment, full3 the one with both. A port is left
    // out when it is the default of its scheme, whatever the case of the scheme: 443 for HtTpS, 21
    // for ftp. "080" stays because it is not the text "80". An empty user name drops the password
    // too, and without a host there is no full address. Backslashes are turned only before the
    // first ? or #, and a double one after a colon is kept.
    const struct {
        const char* text;
        Parts parts;
        const char* full0;
        const char* full3;
    } cases[] = {
        {"http://u:pw@host.cn:8080/a/b/c.htm?x=1&y=2#frag",
         {"http", "u", "pw", "host.cn", "8080", "/a/b/", "c.htm", "x=1&y=2", "frag", 0},
         "http://host.cn:8080/a/b/c.htm?x=1&y=2", "http://u:pw@host.cn:8080/a/b/c.htm?x=1&y=2#frag"},
        {"HtTpS://h:443/p", {"HtTpS", "", "", "h", "443", "/", "p", "", "", 0}, "HtTpS://h/p", "HtTpS://h/p"},
        {"http://h:080/", {"http", "", "", "h", "080", "/", "", "", "", 0}, "http://h:080/", "http://h:080/"},
        {"ftp://h:21/f", {"ftp", "", "", "h", "21", "/", "f", "", "", 0}, "ftp://h/f", "ftp://h/f"},
        {"http://[::1]:81/x", {"http", "", "", "::1", "81", "/", "x", "", "", 1}, "http://[::1]:81/x",
         "http://[::1]:81/x"},
        {"http://host", {"http", "", "", "host", "", "/", "", "", "", 0}, "http://host/", "http://host/"},
        {"dir\\sub\\file.txt", {"", "", "", "", "", "dir/sub/", "file.txt", "", "", 0}, "", ""},
        {"a\\b?c\\d#e\\f", {"", "", "", "", "", "a/", "b", "c\\d", "e\\f", 0}, "", ""},
        {"c:\\\\x\\y", {"", "", "", "", "", "c:\\\\x/", "y", "", "", 0}, "", ""},
        {"http://@h/", {"http", "", "", "h", "", "/", "", "", "", 0}, "http://h/", "http://h/"},
        {"http://:pw@h/", {"http", "", "", "h", "", "/", "", "", "", 0}, "http://h/", "http://h/"},
        {"http://h/doc#only", {"http", "", "", "h", "", "/", "doc", "", "only", 0}, "http://h/doc",
         "http://h/doc#only"},
        {"", {"", "", "", "", "", "", "", "", "", 0}, "", ""},
    };
    for (const auto& c : cases) {
        TVRQURI u(c.text);
        ExpectParts(u, c.parts, c.text);
        EXPECT_EQ(u.GetFullURI(0), c.full0) << c.text;
        EXPECT_EQ(u.GetFullURI(3), c.full3) << c.text;
    }
    // A null pointer gives the same result as an empty text.
    TVRQURI null(nullptr);
    EXPECT_TRUE(null.URI.empty());
    EXPECT_TRUE(null.GetFullURI(3).empty());
}

TEST(Uri, GbkTrailByteIsNoBackslash) {
    // 0x95 0x5C is one double-byte character whose second byte is '\'.
    const std::string text = "a\\\x95\\b\\c";
    // The bytes are a, 5C, 95, 5C, b, 5C, c. The first and last 5C become slashes, while the
    // middle one belongs to the character begun by 95 and stays. Replacing byte by byte would
    // split that character and cut the path in the wrong place.
    TVRQURI u(text.c_str());
    EXPECT_EQ(u.URI, "a/\x95\\b/c");
    EXPECT_EQ(u.Path, "a/\x95\\b/");
    EXPECT_EQ(u.Document, "c");
}

TEST(Uri, SetUriResetsAndHelpersCut) {
    TVRQURI u("http://u:p@h:1/d/e?q#f");
    // The second address has no scheme, user, host, port or fragment, so anything left over from
    // the first would show in the checks.
    u.SetURI("rel/doc.htm?k=v");
    ExpectParts(u, {"", "", "", "", "", "rel/", "doc.htm", "k=v", "", 0}, "reset");
    EXPECT_EQ(u.GetPathAndParams(), "rel/doc.htm?k=v");

    std::string s = "user:pass";
    // Returns the part before the separator and leaves the rest in s. Without a separator, as in
    // the second call, it returns everything and empties s, so repeated calls come to an end.
    EXPECT_EQ(TVRQURI::Fetch(s, ':'), "user");
    EXPECT_EQ(s, "pass");
    EXPECT_EQ(TVRQURI::Fetch(s, ':'), "pass");
    EXPECT_EQ(s, "");

    // The pair after the colon survives, the single backslash before b is turned, and the one
    // after the question mark is left alone.
    std::string path = "x:\\\\a\\b?c\\d";
    TVRQURI::NormalizePath(path);
    EXPECT_EQ(path, "x:\\\\a/b?c\\d");
    // Forward slashes after the colon do not stop the clean-up of what follows.
    std::string scheme = "x://a\\b";
    TVRQURI::NormalizePath(scheme);
    EXPECT_EQ(scheme, "x://a/b");
}

TEST(Uri, TextFunctionsResolveThroughTheClass) {
    // Has to run before VRQ_GetURL, so that the library has put the class behind the text
    // functions.
    VRQ_InitVRQNativeClass();
    // The three ways to resolve: a bare name replaces the document of the base, a leading slash
    // replaces its whole path but keeps the host, and an address with its own scheme, even an
    // unknown one, ignores the base.
    const struct {
        const char* base;
        const char* url;
        const char* want;
    } cases[] = {
        {"http://h/a/b.htm", "c.htm", "http://h/a/c.htm"},
        {"http://h/a/b.htm", "/x/y.htm?q", "http://h/x/y.htm?q"},
        {"http://h/a/", "other://h2/z", "other://h2/z"},
    };
    for (const auto& c : cases) {
        char* got = VRQ_GetURL(c.base, c.url);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want) << c.base << " + " << c.url;
        // The returned text belongs to the caller and comes from the runtime's allocator, so it is
        // given back through VRQ_Free.
        VRQ_Free(got);
    }
}

}  // namespace
