/*
 * Checks how a key name taken from a packet becomes the list of private key files to try, without
 * reading any real key. The first three tests call the naming functions directly. The last one
 * installs fake_reader, which logs each path it is asked for in the vector behind g_paths, so
 * receiving a packet or calling Get_Private_RsaKey shows which files were tried and in what order.
 */
#include "net/key_name.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net_test_support.h"
#include "net/packet.h"
#include "runtime/alloc.h"

namespace {

using namespace nettest;

TEST(KeyName, OnlyPlainNamesAreSafe) {
    // The limit is the width of the header field: 40 bytes pass, 41 do not. The name with an
    // embedded NUL needs its explicit length of 3, since a plain literal would end at "a".
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"server1", true},
        {"_SECURE_", true},
        {std::string(40, 'k'), true},
        {std::string(41, 'k'), false},
        {"", false},
        {"..", false},
        {"../etc/passwd", false},
        {"a..b", false},
        {"keys/x", false},
        {"/abs", false},
        {"a\\b", false},
        {"c:x", false},
        {std::string("a\0b", 3), false},
        {"tab\tname", false},
        {"\x7f", false},
        {"\xc4\xe3\xba\xc3", true},  // GBK text
    };
    for (const Case& c : cases) EXPECT_EQ(IsSafeKeyName(c.name), c.safe) << c.name;
}

TEST(KeyName, FieldIsReadToItsNulAndNeverBeyond40Bytes) {
    char field[48];
    // All 48 bytes are non-zero, so only the 40-byte bound can end the first read.
    std::memset(field, 'z', sizeof field);
    EXPECT_EQ(KeyNameFromField(field), std::string(40, 'z'));
    std::memcpy(field, "abc\0def", 8);
    EXPECT_EQ(KeyNameFromField(field), "abc");
    EXPECT_EQ(KeyNameFromField(nullptr), "");
}

TEST(KeyName, CandidatesStayInTheKeyDirectory) {
    EXPECT_EQ(PrivateKeyFileCandidates("srv", false),
              (std::vector<std::string>{"keys/srv.pri", "keys/_SECURE_.pri"}));
    EXPECT_EQ(PrivateKeyFileCandidates("srv", true),
              (std::vector<std::string>{"keys/srv.pri2", "keys/_SECURE_.pri2"}));
    for (const char* bad : {"", "../../etc/shadow", "..", "sub/key"})
        EXPECT_EQ(PrivateKeyFileCandidates(bad, false), (std::vector<std::string>{"keys/_SECURE_.pri"})) << bad;
}

std::vector<std::string>* g_paths = nullptr;

// Returning 0 means no key here, which sends the caller on to its next candidate: "srv" logs
// keys/srv.pri, then the default.
std::size_t fake_reader(const char* path, bool, unsigned char* out) {
    g_paths->push_back(path);
    if (std::string(path) != "keys/_SECURE_.pri") return 0;
    std::memset(out, 0xAB, kPrivateKeySize);
    return kPrivateKeySize;
}

// The key name of a received mode-7 packet reaches the reader only when it
// is safe; an unsafe one falls back to the default file. A key that does
// not decipher the body leaves it encoded.
TEST(KeyName, PacketKeyNameSelectsOnlySafeFiles) {
    std::vector<std::string> paths;
    g_paths = &paths;
    PrivateKeyReader previous = SetPrivateKeyReader(fake_reader);

    struct Case {
        const char* key_name;
        std::vector<std::string> tried;
    } cases[] = {
        {"", {"keys/_SECURE_.pri"}},
        {"srv", {"keys/srv.pri", "keys/_SECURE_.pri"}},
        {"../../../etc/passwd", {"keys/_SECURE_.pri"}},
    };
    for (const Case& c : cases) {
        paths.clear();
        // The 84-byte header and 16 bytes of body make the 100 that receive returns.
        Bytes p = header(1, kModeRsa, 16) + Bytes(16, '\x11');
        std::memcpy(p.data() + 20, c.key_name, std::strlen(c.key_name));
        VRQ_Protocol view;
        ASSERT_EQ(view.receive(p.data(), p.size(), nullptr, false), 100);
        EXPECT_EQ(paths, c.tried) << c.key_name;
        EXPECT_EQ(+view.GetProtocolHeader()->mode, kModeRsa);
    }

    char out[kPrivateKeySize];
    char name[] = "../x";
    paths.clear();
    EXPECT_EQ(Get_Private_RsaKey(name, out, false), out);
    EXPECT_EQ(paths, (std::vector<std::string>{"keys/_SECURE_.pri"}));
    EXPECT_EQ(static_cast<unsigned char>(out[1023]), 0xAB);
    paths.clear();
    // The sole candidate is now the .pri2 default, which fake_reader refuses, so no key is left to
    // return.
    EXPECT_EQ(Get_Private_RsaKey(name, out, true), nullptr);
    EXPECT_EQ(paths, (std::vector<std::string>{"keys/_SECURE_.pri2"}));

    SetPrivateKeyReader(nullptr);
    EXPECT_EQ(Get_Private_RsaKey(name, out, false), nullptr);
    // fake_reader dereferences g_paths, so it is uninstalled before the pointer is cleared.
    SetPrivateKeyReader(previous);
    g_paths = nullptr;
}

}  // namespace
