// The HTML reader: its token events on the forgiving cases, the oracle of
// html.parser on generated well-formed pages, and linear time on markup left
// open again and again.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents_test_util.h"

using doctest_util::ReadEvents;
using doctest_util::U;
using doctest_util::W;
using Events = std::vector<std::string>;

namespace {

// One page and the complete event list ReadEvents must give for it, in order. An event is a string
// whose first word names its kind ("text", "ref", "attr"), so a failed comparison prints something
// readable.
struct ReaderCase {
    const char* html;
    bool xmlMode;
    Events events;
};

class ReaderEvents : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderEvents, DeliversTheTokens) {
    const ReaderCase& c = GetParam();
    // Whole vectors are compared, so how text is cut into events counts too: "text &ampx" followed
    // by "text &amp=" is not the same answer as one joined text.
    EXPECT_EQ(ReadEvents(c.html, c.xmlMode), c.events) << c.html;
}

// In body text an '&' or '<' that begins no markup comes as "ref amp" or "ref lt" with the rest as
// text, while in a value it stays inside the text: "&#;" gives "ref amp", "text #;" in one place
// and "text &#;" in the other. Pages cut off inside a tag differ by where they stop: `<a x=1 `
// still gets "attrend" and "tail", `<a x ` ends after "attrend", and `<a x='1` after its text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderEvents,
    ::testing::Values(
        ReaderCase{"a < b", false, {"text a ", "ref lt", "text  b"}},
        ReaderCase{"<p>x", false, {"start p", "tail", "text x"}},
        ReaderCase{"<BR/>", false, {"start br", "tail/"}},
        ReaderCase{"<a HREF = 'x y' b=c d>", false,
                   {"start a", "attr href", "text x y", "attrend", "attr b", "text c", "attrend", "attr d", "attrend",
                    "tail"}},
        // In a value every '&' begins a reference, read as a browser reads
        // it there, or a text.
        ReaderCase{"<a title=x&amp;y>", false,
                   {"start a", "attr title", "text x", "ref amp", "text y", "attrend", "tail"}},
        ReaderCase{"<a t='&amp&ampx&amp=&unknown;&;&x'>", false,
                   {"start a", "attr t", "ref amp", "text &ampx", "text &amp=", "ref unknown", "text &;", "text &x",
                    "attrend", "tail"}},
        ReaderCase{"<a t=\"&#65&#x42;&#;&#x\">", false,
                   {"start a", "attr t", "text A", "text B", "text &#;", "text &#x", "attrend", "tail"}},
        ReaderCase{"<a t=&nbsp>", false, {"start a", "attr t", "ref nbsp", "attrend", "tail"}},
        ReaderCase{"<a t=\"&nbspx\">", false, {"start a", "attr t", "text &nbspx", "attrend", "tail"}},
        ReaderCase{"<a t=&x&y>", false, {"start a", "attr t", "text &x", "text &y", "attrend", "tail"}},
        ReaderCase{"<a title=&amp;y>", false, {"start a", "attr title", "ref amp", "text y", "attrend", "tail"}},
        ReaderCase{"<a b=c\"d e\"f>", false, {"start a", "attr b", "text c\"d e\"f", "attrend", "tail"}},
        ReaderCase{"<a b=\"\">", false, {"start a", "attr b", "attrend", "tail"}},
        ReaderCase{"&nbsp", false, {"ref nbsp"}},
        ReaderCase{"&copy x", false, {"ref amp", "text copy x"}},
        ReaderCase{"&;", false, {"ref "}},
        // A numeric reference gives its character; 0, a surrogate and what
        // lies beyond Unicode the replacement character, a C1 control its
        // Windows-1252 character. One without digits is text.
        ReaderCase{"&#65;&#x41;&#65601;&#0;&#xD800;&#x110000;&#99999999999;&#150;&#x81;", false,
                   {"text A", "text A", "text \xf0\x90\x81\x81", "text \xef\xbf\xbd", "text \xef\xbf\xbd",
                    "text \xef\xbf\xbd", "text \xef\xbf\xbd", "text \xe2\x80\x93", "text \xc2\x81"}},
        ReaderCase{"&#;&#x;", false, {"ref amp", "text #;", "ref amp", "text #x;"}},
        ReaderCase{"&#12a;", false, {"ref amp", "text #12a;"}},
        ReaderCase{"<script>if (a<b) x=1;</SCRIPT>", false,
                   {"start script", "tail", "text if (a<b) x=1;", "end script"}},
        ReaderCase{"<style>a</style >b</style>", false, {"start style", "tail", "text a</style >b", "end style"}},
        ReaderCase{"<!-- a -- b -->", false, {"comment  a -- b "}},
        ReaderCase{"<!-- open", false, {"ref lt", "text !-- open"}},
        ReaderCase{"<![CDATA[x<y]]>z", false, {"cdata x<y", "text z"}},
        ReaderCase{"<!DOCTYPE html><p>", false, {"doctype html||", "start p", "tail"}},
        ReaderCase{"<!doctype HTML PUBLIC '-//W3C//DTD HTML 4.01//EN' \"http://x/s.dtd\">", false,
                   {"doctype HTML|-//W3C//DTD HTML 4.01//EN|http://x/s.dtd"}},
        ReaderCase{"<my-tag>", false, {"ref lt", "text my-tag>"}},
        ReaderCase{"<?xml version=\"1.0\"?>", false,
                   {"start ?xml", "attr version", "text 1.0", "attrend", "attr ?", "attrend", "tail"}},
        ReaderCase{"<?xml version=\"1.0\"?>", true, {"start? xml", "attr version", "text 1.0", "attrend", "tail/?"}},
        ReaderCase{"x<", false, {"text x", "ref lt"}},
        ReaderCase{"x&", false, {"text x", "ref amp"}},
        ReaderCase{"</b x>y", false, {"end b", "text y"}},
        ReaderCase{"</b", false, {"ref lt", "text /b"}},
        ReaderCase{"<a x='1", false, {"start a", "attr x", "text 1"}},
        ReaderCase{"<a x ", false, {"start a", "attr x", "attrend"}},
        ReaderCase{"<a x=1 ", false, {"start a", "attr x", "text 1", "attrend", "tail"}},
        ReaderCase{"<A:B c:D=1>", false, {"start a:b", "attr c:d", "text 1", "attrend", "tail"}},
        ReaderCase{"<\xe4\xb8\xad>", false, {"ref lt", "text \xe4\xb8\xad>"}}));

TEST(HtmlReader, ValidTagNamesAndHexValues) {
    // The empty name passes, so this test alone does not tell a caller that a name is there.
    EXPECT_TRUE(HtmlParser::isValidTagName(L""));
    EXPECT_TRUE(HtmlParser::isValidTagName(L"a_B:9?\u00e9"));
    for (const wchar_t* bad : {L"a-b", L"a.b", L"\u4e2d", L"a b"}) EXPECT_FALSE(HtmlParser::isValidTagName(bad)) << U(bad);
    EXPECT_EQ(HtmlParser::HexValue(L'7'), 7);
    EXPECT_EQ(HtmlParser::HexValue(L'c'), 12);
    EXPECT_EQ(HtmlParser::HexValue(L'C'), 12);
}

TEST(HtmlReader, CharacterTests) {
    HtmlParser::THtmlReader r;
    // The character tests look at Position, so this string serves as a ruler: '<' is at 0, '&' at
    // 1, 'x' at 8, 'F' at 9, the single quote at 10, the double quote at 12, and 13 is the end.
    r.SetHtmlStr(L"<&/!?#;=xF'a\"");
    EXPECT_TRUE(r.IsStartTagChar() && r.IsStartMarkupChar());
    r.Position = 1;
    EXPECT_TRUE(r.IsStartEntityChar() && r.IsStartMarkupChar() && !r.IsEntityChar());
    r.Position = 8;
    // 'x' marks a hexadecimal reference and may stand in an entity name, but it is no digit even
    // when hexadecimal digits are allowed.
    EXPECT_TRUE(r.IsHexEntityChar() && !r.IsDigit(true) && r.IsEntityChar());
    r.Position = 9;
    // The argument of IsDigit admits the hexadecimal digits: 'F' counts with true and not with
    // false.
    EXPECT_TRUE(r.IsDigit(true) && !r.IsDigit(false));
    r.Position = 10;
    EXPECT_TRUE(r.IsQuotation());
    r.QuoteChar = L'"';
    // Before QuoteChar was set, the single quote counted as a quotation mark. Once a value is
    // opened by a double quote, the other kind is ordinary text, which the quoted state confirms
    // two lines on.
    EXPECT_FALSE(r.IsQuotation());
    r.State = HtmlParser::THtmlReader::StateQuotedValue;
    EXPECT_TRUE(r.IsAttrTextChar());
    r.Position = 12;
    EXPECT_FALSE(r.IsAttrTextChar());
    r.State = HtmlParser::THtmlReader::StateUnquotedValue;
    // An unquoted value does not take the double quote as a plain text character either. The case
    // `<a b=c"d e"f>` above shows that the quoted run still ends up in the value, blank included.
    EXPECT_FALSE(r.IsAttrTextChar());
    r.Position = 13;
    EXPECT_FALSE(r.IsStartTagChar());  // at the end
    r.SetHtmlStr(L"doctype x");
    // The test looks at the word itself, with no "<!" before it. It can hold only if SetHtmlStr
    // has put Position back to the start, since 13 lies beyond this shorter string.
    EXPECT_TRUE(r.IsStartDocumentType());
    EXPECT_FALSE(r.IsStartComment());
}

TEST(HtmlReader, SkipToAndTokens) {
    HtmlParser::THtmlReader r;
    r.SetHtmlStr(L"ab</SCRIPT>cd");
    EXPECT_TRUE(r.SkipTo(L"</script>", true));
    // A successful search stops behind the match: "</SCRIPT>" covers 2 to 10, so Position is 11.
    // The true argument lets the lower-case needle match it.
    EXPECT_EQ(r.Position, 11u);
    EXPECT_FALSE(r.SkipTo(L"x", false));
    EXPECT_EQ(r.Position, r.HtmlStr.size());
    r.Position = 0;
    EXPECT_FALSE(r.SkipTo(L"zz", false));
    r.Position = 1;  // a failed search stays failed from later positions
    EXPECT_FALSE(r.SkipTo(L"zz", false));
    EXPECT_EQ(r.Position, r.HtmlStr.size());
    r.Position = 0;
    // The remembered failure belongs to "zz" and not to searching as such: another needle is still
    // found from the same position.
    EXPECT_TRUE(r.SkipTo(L"cd", false));
    r.Position = 2;
    EXPECT_EQ(r.GetToken(L">"), L"</SCRIPT");
    // GetToken stops on the delimiter without consuming it. From 2 it returns the characters 2 to
    // 9 and leaves Position at 10, on the '>'.
    EXPECT_EQ(r.Position, 10u);
    r.Position = 4;
    EXPECT_EQ(r.GetToken(L">"), L"SCRIPT");
}

// Markup left open thousands of times over a large text: each attempt costs
// the same, so the reader ends (a quadratic reader would take hours here),
// and the text comes out whole.
TEST(HtmlReader, RepeatedOpenMarkupStaysLinear) {
    for (const char* unit : {"<!--", "</a", "<![CDATA[", "<!DOCTYPE a '", "<a", "&a", "<p x=\"", "<script>"}) {
        // Repeats the unit until the page has at least 2,097,152 characters, which for "<a" takes
        // 1,048,576 copies. The units are ASCII, so the byte count of html can be compared with
        // Position below.
        std::string html;
        while (html.size() < (2u << 20)) html += unit;
        HtmlParser::THtmlReader reader;
        reader.SetHtmlStr(W(html));
        // No time is measured. The count shows that read delivered something, and a reader that
        // rescans the rest at each attempt shows up as a test that does not end.
        std::size_t steps = 0;
        while (reader.read()) ++steps;
        EXPECT_GT(steps, 0u) << unit;
        EXPECT_EQ(reader.Position, html.size()) << unit;
    }
}

// ---- html.parser as oracle ----------------------------------------------------------

std::string Unhex(const std::string& field) {
    std::string out;
    // Starts at 1 to step over the leading 'x' and takes two digits at a time: "x4142" gives "41"
    // and "42", so "AB". A bare "x" gives the empty string.
    for (std::size_t i = 1; i + 1 < field.size(); i += 2) out += static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16));
    return out;
}

std::string Hex(const std::wstring& w) {
    static const char* digits = "0123456789abcdef";
    // The leading 'x' keeps an empty string visible as a field, so an attribute without a value
    // still has its place in the line.
    std::string s = U(w), out = "x";
    // The bytes must be unsigned: where char is signed, a byte from 0x80 up would be negative, and
    // the shift would index before the start of digits.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Our reader's events in the oracle's form: start tags with their
// attributes and resolved values, text runs joined with references
// resolved.
struct OracleForm {
    Events events;
    // The text run still open. It becomes an event when Flush is called, because the reader splits
    // a run at its references and the pieces have to be gathered first.
    std::wstring text;
    // The line of the start tag being read: "S", the name, then a name and a value for each
    // attribute. It joins events when the tag closes, since its attributes arrive one by one.
    std::string start;
    std::wstring value;
    // Says where Add puts its characters. The reader uses the same text and reference events in a
    // value as in the body, so this flag is what keeps the two apart.
    bool inAttr = false;

    void Flush() {
        if (!text.empty()) events.push_back("T " + Hex(text));
        text.clear();
    }
    void Add(const std::wstring& s) { (inAttr ? value : text) += s; }

    static OracleForm& Of(void* p) { return *static_cast<OracleForm*>(p); }

    // The handlers are lambdas without captures that get this back as a plain pointer, so the
    // object must stay at its address for as long as the reader reads.
    void Attach(HtmlParser::THtmlReader& r) {
        using HtmlParser::THtmlReader;
        r.OnElementStart = {this, [](void* t, THtmlReader* rd) {
                                // Text before the tag has to become an event first, or it would
                                // land behind the tag in the list.
                                Of(t).Flush();
                                Of(t).start = "S " + Hex(rd->GetNodeName());
                            }};
        r.OnAttributeStart = {this, [](void* t, THtmlReader* rd) {
                                  Of(t).start += " " + Hex(rd->GetNodeName());
                                  Of(t).inAttr = true;
                                  Of(t).value.clear();
                              }};
        r.OnAttributeEnd = {this, [](void* t, THtmlReader*) {
                                // For `<a d>` the value is empty and Hex gives "x", so the line
                                // reads "S x61 x64 x".
                                Of(t).start += " " + Hex(Of(t).value);
                                Of(t).inAttr = false;
                            }};
        r.OnTextNode = {this, [](void* t, THtmlReader* rd) { Of(t).Add(rd->NodeValue); }};
        r.OnEntityReference = {this, [](void* t, THtmlReader* rd) {
                                   // An '&' or '<' that the reader reports as a reference to amp
                                   // or lt turns back into that character here, so it joins the
                                   // text around it.
                                   Of(t).Add(std::wstring(1, static_cast<wchar_t>(HtmlParser::GetEntValue(rd->GetNodeName()))));
                               }};
        // This event is the close of a start tag, not an end tag; end tags arrive through
        // OnEndElement below.
        r.OnElementEnd = {this, [](void* t, THtmlReader* rd) {
                              Of(t).events.push_back(Of(t).start);
                              if (rd->IsEmptyElement) Of(t).events.push_back("X");
                          }};
        r.OnEndElement = {this, [](void* t, THtmlReader* rd) {
                              Of(t).Flush();
                              Of(t).events.push_back("E " + Hex(rd->GetNodeName()));
                          }};
        r.OnComment = {this, [](void* t, THtmlReader* rd) {
                           Of(t).Flush();
                           Of(t).events.push_back("C " + Hex(rd->NodeValue));
                       }};
        r.OnDocType = {this, [](void* t, THtmlReader* rd) {
                           Of(t).Flush();
                           Of(t).events.push_back("D " + Hex(rd->GetNodeName()));
                       }};
    }
};

TEST(HtmlReader, MatchesHtmlParserOnWellFormedPages) {
    // The oracle's directory is a string macro joined to the command at compile time. -I runs
    // Python isolated from its environment variables and the user's packages. The last argument is
    // the number of pages checked at the end.
    const std::string command = "python3 -I " PYVRQ_DOCUMENTS_ORACLES "/html_events.py 20261214 400";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string all;
    char buf[1 << 16];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) all.append(buf, n);
    // pclose gives the exit status, so a script that fails midway stops the test before its
    // partial output is compared.
    ASSERT_EQ(pclose(pipe), 0) << command;

    std::size_t pages = 0, at = 0;
    std::string page;
    Events expected;
    // The output is read line by line: "P " and a page in hex starts a case, the lines after it
    // are the expected events, and "." ends the case and runs our reader on the page.
    while (at < all.size()) {
        std::size_t end = all.find('\n', at);
        std::string line = all.substr(at, end - at);
        at = end + 1;
        if (line.rfind("P ", 0) == 0) {
            page = Unhex(line.substr(2));
            expected.clear();
        } else if (line == ".") {
            // Reader and form are new for each page, so an open text run or a remembered search
            // cannot leak from one page into the next.
            HtmlParser::THtmlReader reader;
            OracleForm ours;
            ours.Attach(reader);
            reader.SetHtmlStr(W(page));
            while (reader.read()) {
            }
            // Text at the end of a page has no later event to flush it.
            ours.Flush();
            EXPECT_EQ(ours.events, expected) << page;
            ++pages;
        } else {
            expected.push_back(line);
        }
    }
    // Without this count an oracle that printed nothing would pass.
    EXPECT_EQ(pages, 400u);
}

}  // namespace
