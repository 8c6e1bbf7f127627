/*
 * Checks that a debug password is encoded as the upper-case hex MD5 of a salt followed by the
 * password. The salt is state shared by the whole process: tests set it, hash through a small
 * helper, and the fixture restores the built-in one afterwards. The last test changes the salt
 * while four threads hash.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "text/debug_password.h"
#include "text/md5.h"

namespace {

// The buffer is filled with 'x' first, so the checks show that exactly 32 digits and a terminator
// were written and the byte after them was left alone.
std::string Encode(const char* password) {
    char out[40];
    std::memset(out, 'x', sizeof out);
    VRQ_EncodeDebugPasswordHex(password, out);
    EXPECT_EQ(out[32], '\0');
    EXPECT_EQ(out[33], 'x');
    return out;
}

std::string Md5Of(const std::string& s) {
    char out[33];
    VRQ_Md5(s.data(), static_cast<int>(s.size()), out);
    return out;
}

class DebugPassword : public ::testing::Test {
protected:
    // Runs after a failed test too, so a salt set in one test cannot reach the next.
    void TearDown() override { ResetDebugPasswordSalt(); }
};

TEST_F(DebugPassword, DefaultSaltIsStable) {
    // Stored debug passwords depend on the built-in salt: it must not change.
    EXPECT_EQ(Encode("abc"), "5AB2C5ABD9EE21D8397A2C1102270ECD");
    EXPECT_NE(Encode("abc"), "900150983CD24FB0D6963F7D28E17F72");  // unsalted MD5
    EXPECT_EQ(Encode(nullptr), Encode(""));
    VRQ_EncodeDebugPasswordHex("abc", nullptr);
}

TEST_F(DebugPassword, SaltComesBeforeThePassword) {
    SetDebugPasswordSalt("");
    EXPECT_EQ(Encode("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(Encode(""), "D41D8CD98F00B204E9800998ECF8427E");
    SetDebugPasswordSalt("ab");
    // Salt "ab" and password "c" hash the same bytes as "abc" without a salt; the reverse order
    // would hash "cab".
    EXPECT_EQ(Encode("c"), "900150983CD24FB0D6963F7D28E17F72");
    ResetDebugPasswordSalt();
    EXPECT_EQ(Encode("abc"), "5AB2C5ABD9EE21D8397A2C1102270ECD");
}

TEST_F(DebugPassword, SaltChangesWhileOtherThreadsHash) {
    // Every hash sees one whole salt, never a mix of two.
    const std::string withAb = Md5Of("abc");
    const std::string withXy = Md5Of("xyc");
    // One of the two salts must be in place before the threads start, or early hashes would use
    // the built-in one and match neither result.
    SetDebugPasswordSalt("ab");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const std::string r = Encode("c");
                if (r != withAb && r != withXy) ADD_FAILURE() << r;
            }
        });
    for (int i = 0; i < 2000; ++i) SetDebugPasswordSalt(i % 2 ? "ab" : "xy");
    // The threads use the two expected strings by reference, so they must end before this scope
    // does.
    for (auto& th : threads) th.join();
}

}  // namespace
