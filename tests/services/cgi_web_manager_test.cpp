// The web manager table and what reads the request through it, the header
// flag, and the routing of echo output. A fake table stands in for the web
// server: it answers variables from a map and collects output.
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/value_stream.h"
#include "services/cgi/cgi_request.h"
#include "services/cgi/echo_routing.h"
#include "services/cgi/form_fields.h"
#include "services/cgi/web_manager.h"
#include "services/process_kind.h"

namespace {

using namespace std::string_literals;

// One request as the fake table presents it. `outputs` keeps the length of each output call beside
// the joined text, so a test can tell two writes of 3 and 2 bytes from one of 5. Of `context_tag`
// just the address matters: the callbacks compare it with the context they are handed.
struct FakeServer {
    std::map<std::string, std::string> vars;
    std::string content;
    // False makes FakeContent answer null with length 0. An empty `content` is a different case: a
    // non-null pointer with length 0.
    bool has_content = true;
    std::string output;
    std::vector<int> outputs;
    int context_tag = 7;
};

// The table holds plain function pointers, which cannot capture a fixture, so the callbacks reach
// the running test's server through this global. It is non-null between SetUp and TearDown.
FakeServer* g_server = nullptr;

// Hands out the string's own buffer, so the pointer holds until `content` is changed. The length
// may count bytes behind a NUL, which the query text cases use.
char* FakeContent(int& length, void* ctx) {
    EXPECT_EQ(ctx, &g_server->context_tag);
    if (!g_server->has_content) {
        length = 0;
        return nullptr;
    }
    length = static_cast<int>(g_server->content.size());
    return g_server->content.data();
}

// The map compares names with exact case, so a request for "path_info" can only succeed if the
// code under test asks for PATH_INFO.
char* FakeValue(const char* name, void*) {
    auto it = g_server->vars.find(name);
    return it == g_server->vars.end() ? nullptr : it->second.data();
}

// Reports the full length as written; no test here plays a short write.
int FakeOutPut(VRQ_State*, const char* text, int length, void* ctx) {
    EXPECT_EQ(ctx, &g_server->context_tag);
    g_server->output.append(text, static_cast<std::size_t>(length));
    g_server->outputs.push_back(length);
    return length;
}

void* FakeContext() { return &g_server->context_tag; }

// Header slots left null: the default table answers them.
WebMgrTable g_fake = {FakeContent, FakeValue, nullptr, nullptr, FakeOutPut, nullptr, FakeContext};

// Installs the fake table for the length of one test. Table, echo functions, echo streams and
// header state outlive a test, so each is put back in TearDown.
class WebManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_server = &server;
        previous = SetWebMgr(&g_fake);
    }
    void TearDown() override {
        // SetWebMgr returns the table it displaces. A test that swaps tables must therefore have
        // the fake one installed again when it ends.
        EXPECT_EQ(SetWebMgr(previous), &g_fake);
        g_server = nullptr;
        VRQ_SetEchoProc(nullptr);
        VRQ_SetDebugEcho(nullptr);
        ReleaseThreadEchoStreams();
        VRQ_CGIReset();
    }

    // A heap text of the runtime as a string, released.
    static std::string Take(char* text) {
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns a string. A null text becomes "<null>", so the caller's comparison
        // fails readably instead of reading through null.
        EXPECT_NE(text, nullptr);
        std::string out = text ? text : "<null>";
        VRQ_Free(text);
        return out;
    }

    FakeServer server;
    WebMgrTable* previous = nullptr;
};

// Each call returns the table that was in force before it, which is how the swaps are followed.
// The last one reinstalls the fake table that TearDown expects.
TEST_F(WebManagerTest, NullRestoresTheDefaultTableAndAnyOtherMeansCgi) {
    EXPECT_TRUE(VRQ_IsConsole());
    EXPECT_TRUE(VRQ_IsCGI());
    EXPECT_EQ(SetWebMgr(nullptr), &g_fake);
    EXPECT_EQ(&cgi::CurrentWebMgr(), &CGIWebMgr);
    EXPECT_EQ(SetWebMgr(&g_fake), &CGIWebMgr);
}

TEST_F(WebManagerTest, QueryStringJoinsQueryAndFormBody) {
    struct Case {
        const char* query;  // null: unset
        const char* content_type;
        bool has_content;
        std::string content;
        const char* expected;
    };
    // Bodies with a NUL are built with an explicit length, since a plain literal would end there.
    // "b=2\0tail" counts as "b=2", and "\0tail" counts as empty, so "q" gets no trailing "&". An
    // empty query likewise puts no "&" before the body.
    const Case cases[] = {
        {"a=1&b=2", nullptr, true, "", "a=1&b=2"},
        {"a=1", nullptr, true, "b=2", "a=1&b=2"},
        {nullptr, nullptr, true, "b=2", "b=2"},
        {"", nullptr, true, std::string("b=2\0tail", 8), "b=2"},
        {"q", nullptr, true, std::string("\0tail", 5), "q"},
        {nullptr, nullptr, false, "", ""},
        // A multipart body is never query text.
        {"a=1", "multipart/form-data; boundary=z", true, "--z", "a=1"},
        {nullptr, "multipart/form-data; boundary=z", true, "--z", ""},
    };
    for (const Case& c : cases) {
        // A null in a case means unset, so variables of the case before must not linger.
        server.vars.clear();
        if (c.query) server.vars["QUERY_STRING"] = c.query;
        if (c.content_type) server.vars["CONTENT_TYPE"] = c.content_type;
        server.has_content = c.has_content;
        server.content = c.content;
        EXPECT_EQ(Take(vrqHttpGetQueryString()), c.expected) << (c.query ? c.query : "(unset)") << " + " << c.content;
    }
}

TEST_F(WebManagerTest, FieldValuesFromQueryText) {
    server.vars["QUERY_STRING"] = "x=1&x=2&y=a%20b";
    int* lengths = nullptr;
    char** headers = nullptr;
    int count = -1;
    // Returns one value per match, with lengths and headers in parallel arrays. The caller frees
    // the values one by one and then the three arrays.
    char** values = vrqHttpGetQueryValueByNameEx(nullptr, "x", &lengths, &headers, &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(values[0], "1");
    EXPECT_STREQ(values[1], "2");
    EXPECT_EQ(lengths[0], 1);
    EXPECT_EQ(lengths[1], 1);
    // Part headers exist in multipart bodies; a match in query text has none.
    EXPECT_EQ(headers[0], nullptr);
    EXPECT_EQ(headers[1], nullptr);
    for (int i = 0; i < count; ++i) VRQ_Free(values[i]);
    VRQ_Free(values);
    VRQ_Free(lengths);
    VRQ_Free(headers);

    int length = -1;
    // A non-null start value shows that the call itself writes null for the header.
    char* header = reinterpret_cast<char*>(1);
    // Names match without regard to case, and of several matches the single-value form gives the
    // first: "1", not "2".
    EXPECT_EQ(Take(vrqHttpGetQueryValueByName(nullptr, "X", &length, &header)), "1");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(header, nullptr);
    // The value comes back as sent; percent escapes are not decoded here.
    EXPECT_EQ(Take(vrqHttpGetQueryValueByName(nullptr, "y", &length, &header)), "a%20b");
    // A missing name gives an empty text with length 0, while the array form below gives null with
    // count 0.
    EXPECT_EQ(Take(vrqHttpGetQueryValueByName(nullptr, "none", &length, &header)), "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(vrqHttpGetQueryValueByNameEx(nullptr, "none", &lengths, &headers, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(lengths, nullptr);
}

TEST_F(WebManagerTest, FieldValuesFromMultipartBodyOrQueryWithoutDelimiter) {
    server.vars["CONTENT_TYPE"] = "multipart/form-data; boundary=B";
    server.vars["QUERY_STRING"] = "f=from-query";
    // The `s` suffix keeps the bytes behind the embedded NUL; converted from a plain literal, the
    // body would end at "ab".
    server.content = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"n.bin\"\r\n\r\nab\0c\r\n--B--"s;
    int length = 0;
    char* header = nullptr;
    // The field is in both places with different values, so the result shows that the multipart
    // body is asked before the query.
    char* value = vrqHttpGetQueryValueByName(nullptr, "f", &length, &header);
    // The value is binary: 4 bytes with a NUL among them, so it is compared by length. A
    // terminator follows outside that length.
    EXPECT_EQ(std::string(value, static_cast<std::size_t>(length)), std::string("ab\0c", 4));
    EXPECT_EQ(value[length], '\0');
    ASSERT_NE(header, nullptr);
    EXPECT_NE(std::strstr(header, "filename=\"n.bin\""), nullptr);
    VRQ_Free(value);
    VRQ_Free(header);
    // Without "boundary=" the boundary is the whole type, found nowhere: the
    // query text answers.
    server.vars["CONTENT_TYPE"] = "multipart/form-data";
    EXPECT_EQ(Take(vrqHttpGetQueryValueByName(nullptr, "f", &length, &header)), "from-query");
    EXPECT_EQ(header, nullptr);
}

TEST_F(WebManagerTest, QueryValuesTableKeepsTheLastOfEachKey) {
    VRQ_State L{};
    VRQ_SInit(&L);
    TObject result;
    // The result cell starts with a string to show that the call replaces earlier content.
    VRQ_SetString(&L, &result, "old content");
    // "x" occurs twice and the later 2 wins; "%41" stays undecoded; "novalue" has no "=" and makes
    // no entry; "=e" is stored under the empty key.
    server.vars["QUERY_STRING"] = "x=1&x=2&a=%41&novalue&=e";
    vrqHttpGetQueryValues(&L, &result);
    ASSERT_EQ(result.tag, VT_TABLE);
    Hash* t = VRQ_GetHash(&result);
    EXPECT_STREQ(VRQ_HashGetSZString(&L, t, "x")->value.s, "2");
    EXPECT_STREQ(VRQ_HashGetSZString(&L, t, "a")->value.s, "%41");
    EXPECT_STREQ(VRQ_HashGetSZString(&L, t, "")->value.s, "e");
    // Looking up an absent key gives a nil cell, not a null pointer, so the tag can be read
    // directly.
    EXPECT_EQ(VRQ_HashGetSZString(&L, t, "novalue")->tag, VT_NIL);
    // The cell lets go of the table first, then the collection runs, and the state is torn down
    // last.
    VRQ_FreeObjectContent(&L, &result);
    VRQ_GCCollect(&L, 0);
    VRQ_SFreeAll(&L);
}

TEST_F(WebManagerTest, PathInfoFallsBackToScriptName) {
    server.vars["SCRIPT_NAME"] = "/cgi/x";
    EXPECT_EQ(Take(vrqHttpGetPathInfo()), "/cgi/x");
    // A variable that is set but empty falls back just as an unset one does.
    server.vars["PATH_INFO"] = "";
    // The general lookup accepts any case and applies the same fallback to SCRIPT_NAME.
    EXPECT_EQ(Take(vrqHttpGetEnvVar("path_info")), "/cgi/x");
    server.vars["PATH_INFO"] = "/p";
    EXPECT_EQ(Take(vrqHttpGetPathInfo()), "/p");
    EXPECT_EQ(Take(vrqHttpGetRemoteUser()), "");
    EXPECT_EQ(Take(vrqHttpGetEnvVar(nullptr)), "");
}

TEST_F(WebManagerTest, HeaderTextAndFlagUntilReset) {
    ASSERT_TRUE(VRQ_IsCGI());
    EXPECT_STREQ(VrqCgiGetHeadString(), "Content-type: text/html\r\n\r\n");
    VrqCgiSetHeadString("X: 1\r\n\r\n");
    EXPECT_STREQ(VrqCgiGetHeadString(), "X: 1\r\n\r\n");
    // Replacing the header text does not mark the header as written.
    EXPECT_FALSE(VrqCgiGetCgiWrited());
    // Reset restores the default text as well as clearing the flag; the two halves are checked in
    // turn.
    VRQ_CGIReset();
    EXPECT_STREQ(VrqCgiGetHeadString(), "Content-type: text/html\r\n\r\n");
    VrqCgiSetCgiWrited(1);
    EXPECT_TRUE(VrqCgiGetCgiWrited());
    VRQ_CGIReset();
    EXPECT_FALSE(VrqCgiGetCgiWrited());
    VrqCgiSetHeadString("");  // nothing reaches standard output
    // Even an output of zero bytes sets the flag, so the header counts as written from the first
    // call on.
    EXPECT_EQ(VRQ_CGIWebOutPut(nullptr, "x", 0, nullptr), 0);
    EXPECT_TRUE(VrqCgiGetCgiWrited());
}

TEST_F(WebManagerTest, OutputGoesThroughTheTableWithoutRedirect) {
    VRQ_CGIWrite(nullptr, "abc", 3);
    VRQ_CGIWriteString(nullptr, "de");
    // A negative length is dropped before it reaches the table, which the recorded lengths 3 and 2
    // confirm.
    VRQ_CGIWrite(nullptr, "ignored", -1);
    VRQ_CGIWrite(nullptr, nullptr, 0);  // no echo function: a flush writes nothing
    EXPECT_EQ(server.output, "abcde");
    EXPECT_EQ(server.outputs, (std::vector<int>{3, 2}));
}

TEST_F(WebManagerTest, RedirectStreamCollectsUntilUnset) {
    int length = -1;
    // Without a stream the answer is null and the length variable is left as it was, here -1.
    EXPECT_EQ(VRQ_UnsetEchoStream(&length), nullptr);
    EXPECT_EQ(length, -1);
    VRQ_SetEchoStream();
    EXPECT_TRUE(VRQ_isEchoRedirect());
    VRQ_CGIWrite(nullptr, "ab", 2);
    VRQ_SetEchoStream();  // keeps the stream it has
    VRQ_CGIWrite(nullptr, "cd", 2);
    VRQ_CGIWrite(nullptr, "xx", -5);
    char* text = VRQ_UnsetEchoStream(&length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 4);
    // Compares five bytes to include the terminator, which the reported length of 4 leaves out.
    EXPECT_EQ(std::string(text, 5), std::string("abcd\0", 5));
    VRQ_Free(text);
    EXPECT_FALSE(VRQ_isEchoRedirect());
    EXPECT_EQ(VRQ_UnsetEchoStream(&length), nullptr);
    EXPECT_EQ(server.output, "");
    VRQ_SetEchoStream();
    VRQ_CGIWrite(nullptr, "zz", 2);
    // Ends the redirect and discards the text, where unsetting hands it to the caller to free.
    VRQ_FreeEchoStream();
    EXPECT_FALSE(VRQ_isEchoRedirect());
}

TEST_F(WebManagerTest, RedirectStreamOverflowKeepsOnlyTheMessage) {
    // The limit outlasts the test, so it is saved here and restored before the checks.
    const u64 saved = VRQ_GetMaxStreamSize();
    VRQ_SetMaxStreamSize(10);
    VRQ_SetEchoStream();
    VRQ_CGIWrite(nullptr, "12345678", 8);
    // 8 + 1 = 9 stays below the limit of 10, so this write is still collected.
    VRQ_CGIWrite(nullptr, "9", 1);
    VRQ_CGIWrite(nullptr, "ab", 2);  // 9 + 2 reaches 10
    VRQ_SetMaxStreamSize(saved);
    int length = 0;
    char* text = VRQ_UnsetEchoStream(&length);
    // The message takes the place of the 9 bytes collected before; its 27 characters may exceed
    // the limit of 10.
    EXPECT_EQ(std::string(text), "Echo String buffer overflow");
    EXPECT_EQ(length, 27);
    VRQ_Free(text);
}

// Point at vectors local to the test, since the echo functions are plain function pointers as
// well.
std::vector<std::string>* g_echoed = nullptr;
std::vector<std::string>* g_debugged = nullptr;

void RecordEcho(VRQ_State*, const char* text, int length, void* ctx) {
    EXPECT_EQ(ctx, &g_server->context_tag);
    g_echoed->emplace_back(text, static_cast<std::size_t>(length));
}

void RecordDebug(VRQ_State*, const char* text, int length, void*) {
    g_debugged->emplace_back(text, static_cast<std::size_t>(length));
}

// The debug function sees a write at once, while the echo function gets a thread's joined text at
// that thread's flush. "main " is still held when the other thread flushes, so "other" arrives
// first and "main end" follows as one piece.
TEST_F(WebManagerTest, EchoFunctionGetsEachThreadsPiecesAtItsFlush) {
    std::vector<std::string> echoed, debugged;
    g_echoed = &echoed;
    g_debugged = &debugged;
    VRQ_SetEchoProc(RecordEcho);
    VRQ_SetDebugEcho(RecordDebug);
    EXPECT_TRUE(VRQ_isEchoRedirect2());
    EXPECT_EQ(VRQ_GetDebugEcho(), RecordDebug);
    VRQ_CGIWrite(nullptr, nullptr, 0);  // nothing collected: nothing called
    EXPECT_TRUE(echoed.empty());
    VRQ_CGIWrite(nullptr, "main ", 5);
    std::thread other([] {
        VRQ_CGIWrite(nullptr, "other", 5);
        VRQ_CGIWrite(nullptr, nullptr, 0);
    });
    // Joining before the next write fixes the order of the pieces and keeps two threads from using
    // the vectors at once.
    other.join();
    // Non-null text of length 0 is not a flush. If it were, "main " and "end" would arrive
    // separately.
    VRQ_CGIWrite(nullptr, "", 0);
    VRQ_CGIWrite(nullptr, "end", 3);
    VRQ_CGIWrite(nullptr, nullptr, 0);
    EXPECT_EQ(echoed, (std::vector<std::string>{"other", "main end"}));
    EXPECT_EQ(debugged, (std::vector<std::string>{"main ", "other", "end"}));
    EXPECT_EQ(server.output, "");

    // A thread leaving the runtime drops what it collected.
    VRQ_CGIWrite(nullptr, "lost", 4);
    ReleaseThreadEchoStreams();
    // The flush finds nothing collected, so the echo function is not called and the count stays at
    // 2.
    VRQ_CGIWrite(nullptr, nullptr, 0);
    EXPECT_EQ(echoed.size(), 2u);
    SetEchoProc(nullptr);
    EXPECT_FALSE(VRQ_isEchoRedirect2());
    // The vectors end with this test, so the pointers to them must not stay behind.
    g_echoed = g_debugged = nullptr;
}

TEST(FastCgiAccept, WithoutTheLibraryFirstZeroThenMinusOne) {
    EXPECT_FALSE(VRQ_IsFastCGI());
    // The first accept answers 0 so that a request loop runs once, and later ones answer -1 to end
    // it. The count belongs to the process, so this test counts on no accept having come before
    // it.
    EXPECT_EQ(VRQ_FastCGIAccept(), 0);
    EXPECT_EQ(VRQ_FastCGIAccept(), -1);
    EXPECT_EQ(VRQ_FastCGIAccept(), -1);
    EXPECT_FALSE(VRQ_CreateConsole());
    EXPECT_TRUE(VRQ_ValidConsoleIn());
}

// Names are compared whole and without regard to case: "remote_addr" matches, while the shorter
// "REMOTE", the longer "SCRIPT_NAMES" and the prefixed "HTTP_REMOTE_USER" do not.
TEST(RequestVariables, OnlyOtherNamesFallBackToHeaders) {
    for (const char* name : {"REMOTE_USER", "remote_addr", "AUTH_TYPE", "CONTENT_LENGTH", "PATH_INFO",
                             "QUERY_STRING", "REQUEST_METHOD", "SCRIPT_NAME", "SERVER_NAME", "GATEWAY_INTERFACE"}) {
        EXPECT_TRUE(cgi::IsRequestVariable(name)) << name;
    }
    for (const char* name : {"COOKIE", "USER_AGENT", "HTTP_REMOTE_USER", "REMOTE", "SCRIPT_NAMES", ""}) {
        EXPECT_FALSE(cgi::IsRequestVariable(name)) << name;
    }
}

}  // namespace
