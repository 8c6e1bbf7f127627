/*
 * Checks how the name of the called function is found in the text of a run request, and how the
 * request decoders hand out that name with the code and the system parameters. The scanner is held
 * against fixed cases, long repetitive texts and random texts, with a pair of regular expressions
 * as the second opinion. The decoders are then fed a request built by the client-side calls, and
 * after that broken input. Strings a decoder returns belong to the test, which frees them with
 * VRQ_Free before the variables are used again.
 */
#include "net/run_function_name.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "net/client_messages.h"
#include "net/message_values.h"
#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/guards.h"
#include "runtime/lvalue_access.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"
#include "textio/value_text.h"

namespace {

// The backtracking patterns the scanner replaced, kept here as its oracle.
std::string PatternName(const std::string& code) {
    // Group 2 is the "user(...)." part and group 3 the name up to the next "(". For "RETURN
    // user(a).f(2);" they are "user(a)." and "f", joined to "user(a).f". Being static, each
    // pattern is compiled once, which matters for the 20000 random rounds.
    static const std::regex user_form(R"(\b(return)[\ \t]+(user\([^\)]*\)\.)([^\(]*)\()",
                                      std::regex::ECMAScript | std::regex::icase);
    // [^\(]* takes everything up to the first "(", line breaks, dots and semicolons included, so
    // "return f; return g(1)" gives "f; return g". It may also match nothing, which is why "return
    // \t  (1)" gives an empty name and not "Unknown".
    static const std::regex plain_form(R"(\b(return)[\ \t]+([^\(]*)\()", std::regex::ECMAScript | std::regex::icase);
    std::smatch m;
    // The user form is searched through the whole text before the plain form gets a try, so a
    // later user call beats an earlier plain one.
    if (std::regex_search(code, m, user_form)) return m.str(2) + m.str(3);
    if (std::regex_search(code, m, plain_form)) return m.str(2);
    return "Unknown";
}

std::string Repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(RunFunctionName, Cases) {
    const struct {
        std::string code;
        std::string name;
    } cases[] = {
        {"return myfunc(1);", "myfunc"},
        {"a:=1; RETURN user(a).f(2);", "user(a).f"},
        {"x := 1;", "Unknown"},
        {"returned(1)", "Unknown"},
        {"myreturn f(1)", "Unknown"},          // "return" must start a word
        {"_return f(1)", "Unknown"},
        {"9return f(1)", "Unknown"},
        {"(return f(1)", "f"},
        {"return(1)", "Unknown"},              // blanks are required
        {"return \t  (1)", ""},
        {"return a.b c(1)", "a.b c"},
        {"return f\n(1)", "f\n"},
        {"return\nf(1)", "Unknown"},           // a line break is no blank
        {"return f", "Unknown"},
        {"return f; return g(1)", "f; return g"},
        {"x; ReTuRn USER(a(b).f(2)", "USER(a(b).f"},
        {"return user(a) .f(2)", "user"},      // not the user form: plain form
        {"return user(a).f", "user"},
        {"return user(a.f(2)", "user"},
        {"return g(1); return user(a).f(2)", "user(a).f"},  // the user form anywhere wins
        {"return user(a)x; return user(b).h(1)", "user(b).h"},
        {"return user().(", "user()."},
        {"// return a(1)", "a"},               // comments and strings are plain text
        {"'return b(1)", "b"},
        {"\"return c(1)", "c"},
        {"{ return d(1)", "d"},
        {"", "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunFunctionName(c.code), c.name) << c.code;
        // The patterns must pass the same table, which shows that the expected names describe them
        // too and not just the scanner.
        EXPECT_EQ(PatternName(c.code), c.name) << c.code;
    }
}

// Texts that make a backtracking search slow; the scanner reads them once.
TEST(RunFunctionName, HostileTexts) {
    // PatternName is left out of this test, since backtracking over texts of this size is what the
    // scanner avoids; the expected names are worked out by hand. In the repeated "return user(a)."
    // the user part is the first "user(a)." and the name then runs to the next "(", giving
    // "user(a).return user".
    const int n = 20000;
    const struct {
        std::string code;
        std::string name;
    } cases[] = {
        {"return" + std::string(n, ' '), "Unknown"},
        {"return" + std::string(n, ' ') + "f(", "f"},
        {Repeat("return ", n), "Unknown"},
        {Repeat("return user(", n), "user"},
        {Repeat("return user(a)", n), "user"},
        {Repeat("return user(a).", n), "user(a).return user"},
        {"return user(" + Repeat("a", n) + ").", "user"},
        {Repeat("return x", n), "Unknown"},
        {Repeat(")", n) + "return " + Repeat("a", n) + "(", Repeat("a", n)},
        {Repeat("(", n), "Unknown"},
    };
    // Only the first 40 characters go into a failure message, as the texts run to many thousands.
    for (const auto& c : cases) EXPECT_EQ(RunFunctionName(c.code), c.name) << c.code.substr(0, 40);
}

// Random texts built from the pieces the patterns care about give what the
// patterns give.
TEST(RunFunctionName, AgreesWithThePatterns) {
    // "re" and "turn" can meet to form the keyword, while "x", "_" or "a1" just before it take
    // away the word boundary. "\xb0" brings in a byte outside ASCII.
    const char* pieces[] = {"return", "RETURN", "Return", "user(", "USER(", " ", "\t", "\n", "(", ")",
                            ".",      "x",      "_",      "a1",    "\xb0",  ";", "re", "turn"};
    // The fixed seed makes a failing round come back on the next run of the same build.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> piece(0, std::size(pieces) - 1);
    // A length of 0 is allowed, so the empty text is among those compared.
    std::uniform_int_distribution<int> length(0, 14);
    for (int round = 0; round < 20000; ++round) {
        std::string code;
        for (int k = length(random); k > 0; --k) code += pieces[piece(random)];
        ASSERT_EQ(RunFunctionName(code), PatternName(code)) << code;
    }
}

// A run request value {"body", "sysparam"} written to a stream.
struct RunRequest {
    // L must stay declared before obj: members are initialized in declaration order, and the
    // initializer of obj uses L.
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* obj;
    TStream* stream;
    explicit RunRequest(const char* body) : obj(c_vrqCreateExecuteFuncObjEx(L, body)) {
        c_vrqAddExecuteFuncSysParam_INTEx(L, obj, "n", 5);
        stream = VRQ_ObjToStrm(L, obj, 0, -1);
    }
    // data() points into the stream, so the bytes are gone once the RunRequest is destroyed.
    ~RunRequest() {
        VRQ_DelStrm(stream);
        VRQ_FreeObj(L, obj);
    }
    const void* data() const { return stream->data; }
    int size() const { return static_cast<int>(stream->size); }
};

TEST(RunFunctionName, DecodedFromARunRequest) {
    RunRequest request("return close(0);");
    char* name = nullptr;
    char* code = nullptr;
    char* sysparam = nullptr;
    ASSERT_EQ(c_vrqDecodeProtocolExecuteFunctionNameEx(request.data(), request.size(), name, code, sysparam, false), 1);
    EXPECT_STREQ(name, "close");
    EXPECT_STREQ(code, "return close(0);");
    // The expected text is made from the request's own "sysparam" field, so the test doesn't
    // depend on how a table is laid out as text.
    char* expected = VRQ_ObjToStr(request.L, MessageField(request.L, request.obj, "sysparam"), true);
    EXPECT_STREQ(sysparam, expected);
    // The test itself adds just "n"; this entry has to come from the calls that build the request.
    EXPECT_NE(std::string(sysparam).find("@FindRule@"), std::string::npos);
    VRQ_Free(expected);
    VRQ_Free(name);
    VRQ_Free(code);
    VRQ_Free(sysparam);

    ASSERT_EQ(c_vrqDecodeProtocolExecuteFunctionName(request.data(), request.size(), name, code, true), 1);
    EXPECT_STREQ(name, "close");
    VRQ_Free(name);
    VRQ_Free(code);

    // From the value itself; a request without "sysparam" gives nil's text.
    TObject* bare = VRQ_NewObject();
    GuardTObject guard(request.L, bare, true);
    VRQ_SetString(request.L, SetMessageField(request.L, bare, "body"), "x");
    // Finding no call in the body is not a decoding failure: the result is still 1, with "Unknown"
    // as the name.
    ASSERT_EQ(c_vrqDecodeProtocolExecuteFunctionNameFromObjEx(bare, name, code, sysparam, false), 1);
    EXPECT_STREQ(name, "Unknown");
    char* nil_text = VRQ_ObjToStr(request.L, VRQ_GetGlobalNilObj(), true);
    EXPECT_STREQ(sysparam, nil_text);
    VRQ_Free(nil_text);
    VRQ_Free(name);
    VRQ_Free(code);
    VRQ_Free(sysparam);
}

TEST(RunFunctionName, MalformedRequestsLeaveTheOutputsAlone) {
    VRQ_State* L = VRQ_GetGlobalL();
    // All three outputs start at this array and are compared as pointers at the end, so one check
    // covers every call in the test. No call may free or replace them.
    char marker[] = "untouched";
    char* name = marker;
    char* code = marker;
    char* sysparam = marker;
    TObject* value = VRQ_NewObject();
    GuardTObject guard(L, value, true);
    EXPECT_EQ(c_vrqDecodeProtocolExecuteFunctionNameFromObjEx(nullptr, name, code, sysparam, false), 0);
    EXPECT_EQ(c_vrqDecodeProtocolExecuteFunctionNameFromObjEx(value, name, code, sysparam, false), 0);  // nil
    // "body" is there now but holds an integer, which is refused just as a missing one is.
    VRQ_SetInt(L, SetMessageField(L, value, "body"), 1);
    EXPECT_EQ(c_vrqDecodeProtocolExecuteFunctionNameFromObjEx(value, name, code, sysparam, false), 0);
    VRQ_SetString(L, value, "return f(1)");  // a string, not a table
    EXPECT_EQ(c_vrqDecodeProtocolExecuteFunctionNameFromObjEx(value, name, code, sysparam, false), 0);

    RunRequest request("return f(1)");
    const std::string whole(static_cast<const char*>(request.data()), request.size());
    // The first body needs its length spelled out, because the zero bytes would otherwise end the
    // literal early. The second is a good request short of its last byte.
    const std::string bodies[] = {std::string("\0\1\0\0\0", 5), whole.substr(0, whole.size() - 1), "", "\xff"};
    for (const std::string& body : bodies) {
        EXPECT_EQ(c_vrqDecodeProtocolExecuteFunctionNameEx(body.data(), static_cast<int>(body.size()), name, code,
                                                           sysparam, false),
                  0);
        EXPECT_EQ(c_vrqDecodeProtocolExecuteFunctionName(body.data(), static_cast<int>(body.size()), name, code, false),
                  0);
    }
    // A null pointer with a positive length and a good pointer with a negative length must both be
    // refused.
    EXPECT_EQ(c_vrqDecodeProtocolExecuteFunctionNameEx(nullptr, 10, name, code, sysparam, false), 0);
    EXPECT_EQ(c_vrqDecodeProtocolExecuteFunctionNameEx(whole.data(), -1, name, code, sysparam, false), 0);
    EXPECT_EQ(name, marker);
    EXPECT_EQ(code, marker);
    EXPECT_EQ(sysparam, marker);
}

}  // namespace
