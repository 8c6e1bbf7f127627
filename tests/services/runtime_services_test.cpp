/*
 * Exercises the runtime service functions: GUID text, random generators, handlers chosen by file
 * extension, system error texts, thread start and content ownership. The small callbacks above the
 * tests stand in for generators, handlers and thread bodies, and they report back through g_seen,
 * g_file or their argument. Registrations outlive the call that makes them, so the generator and
 * extension tests remove theirs before they end.
 */
#include "services/runtime_services.h"

#include <pthread.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "runtime/lobject.h"

namespace {

TEST(RuntimeServices, GuidTextReadsTheFirstThreeGroupsLittleEndian) {
    const unsigned char guid[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                    0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0xf0};
    char text[64];
    EXPECT_EQ(VRQ_GuidToString(guid, text, sizeof text), text);
    // The first groups are 4, 2 and 2 bytes, each printed last byte first: 01 02 03 04 becomes
    // 04030201 and 05 06 becomes 0605. The remaining eight bytes keep their order, and the digits
    // are upper case.
    EXPECT_STREQ(text, "{04030201-0605-0807-090A-0B0C0D0E0FF0}");
    // A short buffer holds what fits and the NUL.
    char small[10];
    // Ten bytes hold the brace, eight digits and the NUL.
    VRQ_GuidToString(guid, small, sizeof small);
    EXPECT_STREQ(small, "{04030201");
    unsigned char made[16] = {};
    unsigned char other[16] = {};
    VRQ_CreateGuid(made);
    VRQ_CreateGuid(other);
    EXPECT_NE(std::memcmp(made, other, 16), 0);
}

const char* g_seen = nullptr;
// Returning -1 with the error untouched means "not mine", so the search goes on. Refuses returns
// the same -1 but sets the error, and that is what ends the search.
int Declines(const char*, long, unsigned long, double*, double*, double*, double*, bool*, const char**) { return -1; }
int Refuses(const char*, long, unsigned long, double*, double*, double*, double*, bool*, const char** error) {
    *error = "refused";
    return -1;
}
int Serves(const char* name, long, unsigned long, double*, double*, double*, double*, bool*, const char**) {
    g_seen = name;
    return 7;
}

TEST(RuntimeServices, GeneratorsAreAskedUntilOneAnswersOrRefuses) {
    // The non-null start value shows that the call itself clears the error, even with no generator
    // registered.
    const char* error = "stale";
    EXPECT_EQ(VRQ_GenerateRand("n", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &error), -1);
    EXPECT_EQ(error, nullptr);

    // Declining passes the request on; the set asks in address order, so
    // each case registers only what it needs.
    EXPECT_EQ(VRQ_RegisterRandGenerator(Declines), 1);
    EXPECT_EQ(VRQ_RegisterRandGenerator(Serves), 1);
    // Registering the same function again succeeds but adds no second entry: further down one
    // removal returns 1 and the next returns 0.
    EXPECT_EQ(VRQ_RegisterRandGenerator(Serves), 1);
    EXPECT_EQ(VRQ_GenerateRand("uniform", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &error), 7);
    EXPECT_STREQ(g_seen, "uniform");
    EXPECT_EQ(VRQ_RemoveRandGenerator(Serves), 1);
    EXPECT_EQ(VRQ_RemoveRandGenerator(Serves), 0);

    EXPECT_EQ(VRQ_RegisterRandGenerator(Refuses), 1);
    // Declines is still registered here, but whichever of the two is asked first, the result is -1
    // with the text from Refuses.
    EXPECT_EQ(VRQ_GenerateRand("n", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &error), -1);
    EXPECT_STREQ(error, "refused");
    // A refusal ends the search before a later generator serves.
    VRQ_RemoveRandGenerator(Declines);
    VRQ_RegisterRandGenerator(Serves);
    // The order follows the functions' addresses, which the build decides, so the expected answer
    // is computed instead of fixed.
    const bool refuser_first = reinterpret_cast<void*>(Refuses) < reinterpret_cast<void*>(Serves);
    EXPECT_EQ(VRQ_GenerateRand("n", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &error),
              refuser_first ? -1 : 7);
    VRQ_RemoveRandGenerator(Refuses);
    VRQ_RemoveRandGenerator(Serves);
}

std::string g_file;
// Copies the file name for the test to inspect and returns false, so a result of 1 from the notify
// call cannot come from this answer.
bool Handler(const char*, const char* file, const char*) {
    g_file = file;
    return false;
}
bool OtherHandler(const char*, const char*, const char*) { return true; }

TEST(RuntimeServices, ExtensionsRunFromTheFirstDot) {
    EXPECT_EQ(VRQ_AddExtLanguageNotify(".py", Handler), 1);
    EXPECT_EQ(VRQ_ExtLanguageNotify("a", "x.b.py", "c"), 0);  // ".b.py", not ".py"
    EXPECT_EQ(VRQ_ExtLanguageNotify("a", "noext", "c"), 0);
    EXPECT_EQ(VRQ_AddExtLanguageNotify(".b.py", Handler), 1);
    // 1 whatever the handler answers.
    EXPECT_EQ(VRQ_ExtLanguageNotify("a", "x.b.py", "c"), 1);
    EXPECT_EQ(g_file, "x.b.py");
    // Removal needs both the extension and the handler to match. The notification that follows
    // still returns 1, so the entry survived the mismatch.
    EXPECT_EQ(VRQ_RemoveExtLanguageNotify(".b.py", OtherHandler), 0);
    EXPECT_EQ(VRQ_ExtLanguageNotify("a", "y.b.py", "c"), 1);
    EXPECT_EQ(VRQ_RemoveExtLanguageNotify(".b.py", Handler), 1);
    EXPECT_EQ(VRQ_ExtLanguageNotify("a", "z.b.py", "c"), 0);
    EXPECT_EQ(VRQ_RemoveExtLanguageNotify(".py", Handler), 1);
}

TEST(RuntimeServices, SystemErrorTexts) {
    char text[256];
    EXPECT_EQ(VRQ_SysErrorMessage(2, text, sizeof text), 1);
    EXPECT_STREQ(text, "No such file or directory");
    EXPECT_EQ(VRQ_SysErrorMessage(100000, text, sizeof text), 1);
    // 100000 has no system text, so the fallback prints the number in hexadecimal: 186a0.
    EXPECT_STREQ(text, "System error:186a0");
    EXPECT_EQ(VRQ_SysErrorMessage(7, text, sizeof text), 1);
    EXPECT_STREQ(text, "Argument list too long");
    char small[6];
    VRQ_SysErrorMessage(2, small, sizeof small);
    EXPECT_STREQ(small, "No su");
}

void* Twice(void* arg) {
    *static_cast<int*>(arg) *= 2;
    return arg;
}

TEST(RuntimeServices, StartedThreadsAreJoinable) {
    int value = 21;
    // The thread writes to a local variable, so the test must join it before reading the value or
    // leaving the scope.
    const pthread_t thread = VRQ_StartThread(Twice, 256 * 1024, &value);
    ASSERT_NE(thread, pthread_t{});
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, &value);
    EXPECT_EQ(value, 42);
    // A stack the system refuses starts nothing.
    EXPECT_EQ(VRQ_StartThread(Twice, 1, &value), pthread_t{});
    EXPECT_EQ(VRQ_StartThread(nullptr, 0, nullptr), pthread_t{});
}

TEST(RuntimeServices, ContentOwnership) {
    TObject owned{};
    // OWN_OWNED is the one of these three states that counts as owning the content; a null cell
    // answers false.
    owned.own = OWN_OWNED;
    TObject borrowed{};
    borrowed.own = OWN_BORROWED;
    TObject constant{};
    constant.own = OWN_CONST;
    EXPECT_TRUE(VRQ_CheckContentOwn(&owned));
    EXPECT_FALSE(VRQ_CheckContentOwn(&borrowed));
    EXPECT_FALSE(VRQ_CheckContentOwn(&constant));
    EXPECT_FALSE(VRQ_CheckContentOwn(nullptr));
}

}  // namespace
