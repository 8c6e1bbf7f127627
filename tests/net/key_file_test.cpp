#include "net/cipher/key_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "cipher_keys.h"
#include "net/body_cipher.h"
#include "net/key_name.h"
#include "net/packet.h"
#include "net/vr_connection.h"
#include "runtime/alloc.h"

namespace {

using namespace nettest;

TEST(KeyFile, ReadsRegularFilesOnlyAndWritesPrivateOnes) {
    const ScratchWorkingDirectory dir;
    unsigned char buf[64];
    dir.write("ten", Bytes(10, 't'));
    EXPECT_EQ(ReadKeyFile("ten", buf, 10, sizeof buf), 10u);
    EXPECT_EQ(ReadKeyFile("ten", buf, 11, sizeof buf), 0u);
    EXPECT_EQ(ReadKeyFile("ten", buf, 4, 4), 4u);
    EXPECT_EQ(ReadKeyFile("missing", buf, 1, sizeof buf), 0u);
    EXPECT_EQ(ReadKeyFile("keys", buf, 0, sizeof buf), 0u);
    // A FIFO with no writer would block a plain open or read.
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    EXPECT_EQ(ReadKeyFile("fifo", buf, 1, sizeof buf), 0u);

    struct stat st {};
    ASSERT_EQ(::stat("ten", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(WriteKeyFile("ten", "x", 1));
    ASSERT_EQ(::symlink("elsewhere", "link"), 0);
    EXPECT_FALSE(WriteKeyFile("link", "x", 1));
    EXPECT_NE(::access("elsewhere", F_OK), 0);
}

// A region enciphered with the public half of a pair, in a packet whose
// header names `keyName`.
Bytes enciphered_packet(int mode, const Bytes& pub, const Bytes& plain, const Bytes& keyName = "") {
    void* out = nullptr;
    u64 n = 0;
    EXPECT_EQ(EncodeRegion(mode, pub.data(), plain.data(), plain.size(), out, n), RegionStatus::Converted);
    Bytes p = packet_with_region(7, mode, Bytes(static_cast<char*>(out), n));
    VRQ_Free(out);
    std::memcpy(p.data() + 20, keyName.data(), std::min<std::size_t>(keyName.size(), 40));
    return p;
}

// Whether the packet view and the string decoder both decode the packet to
// `plain` (true) or both leave it encoded in its mode (false).
bool decodes(Bytes packet, int mode, const Bytes& plain) {
    Bytes copy = packet;
    VRQ_Protocol view;
    EXPECT_EQ(view.receive(packet.data(), packet.size(), nullptr, false), static_cast<int>(packet.size()));
    const bool viewDecoded = view.GetProtocolHeader()->mode == kModePlain;
    if (viewDecoded) {
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(view.GetDataHeader()), plain.size()), plain);
    } else {
        EXPECT_EQ(+view.GetProtocolHeader()->mode, mode);
    }
    EXPECT_EQ(VRConnection::preprocess(&copy), 1);
    const bool stringDecoded = reinterpret_cast<const tagPROTOCOLHEADER*>(copy.data())->mode == kModePlain;
    EXPECT_EQ(viewDecoded, stringDecoded);
    if (stringDecoded) {
        EXPECT_EQ(copy.substr(84), plain);
    }
    return viewDecoded && stringDecoded;
}

// Received mode-7 and mode-10 bodies are deciphered with the key files of
// the working directory: the header's name when it is safe and its file
// holds a usable key, else "_SECURE_"; anything else leaves them encoded.
TEST(KeyFile, ReceivedBodiesUseTheKeyFilesOfTheWorkingDirectory) {
    const Bytes plain = data_header(513) + Bytes(300, 'r');
    const Bytes name40(40, 'k');
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> files;
        Bytes keyName;
        bool decoded;
    } cases[] = {
        {"default files", {{"keys/_SECURE_.pri", own_keys().pri}, {"keys/_SECURE_.pri2", openssl_keys().pri}}, "", true},
        {"named files", {{"keys/srv.pri", own_keys().pri}, {"keys/srv.pri2", openssl_keys().pri}}, "srv", true},
        {"named files missing, default there",
         {{"keys/_SECURE_.pri", own_keys().pri}, {"keys/_SECURE_.pri2", openssl_keys().pri}}, "srv", true},
        {"a name of 40 bytes, no NUL",
         {{"keys/" + name40 + ".pri", own_keys().pri}, {"keys/" + name40 + ".pri2", openssl_keys().pri}}, name40, true},
        {"no key files", {}, "", false},
        {"wrong keys",
         {{"keys/_SECURE_.pri", other_own_keys().pri}, {"keys/_SECURE_.pri2", other_openssl_keys().pri}}, "", false},
        {"a name leaving the key folder", {{"x.pri", own_keys().pri}, {"x.pri2", openssl_keys().pri}}, "../x", false},
        {"an absolute name", {}, "/etc/x", false},
        {"files one byte short",
         {{"keys/_SECURE_.pri", own_keys().pri.substr(0, 1023)}, {"keys/_SECURE_.pri2", openssl_keys().pri.substr(0, 1023)}},
         "", false},
    };
    for (const Case& c : cases) {
        const ScratchWorkingDirectory dir;
        for (const auto& [path, bytes] : c.files) dir.write(path, bytes);
        EXPECT_EQ(decodes(enciphered_packet(kModeRsa, own_keys().pub, plain, c.keyName), kModeRsa, plain), c.decoded)
            << c.what;
        EXPECT_EQ(decodes(enciphered_packet(kModeOpenSslRsa, openssl_keys().pub, plain, c.keyName), kModeOpenSslRsa,
                          plain),
                  c.decoded)
            << c.what;
    }
}

// A FIFO in place of a key file is skipped without blocking the reader.
TEST(KeyFile, AFifoIsNoKeyFile) {
    const ScratchWorkingDirectory dir;
    ASSERT_EQ(::mkfifo("keys/_SECURE_.pri", 0600), 0);
    ASSERT_EQ(::mkfifo("keys/_SECURE_.pri2", 0600), 0);
    const Bytes plain = data_header(513) + Bytes(50, 'f');
    EXPECT_FALSE(decodes(enciphered_packet(kModeRsa, own_keys().pub, plain), kModeRsa, plain));
    EXPECT_FALSE(decodes(enciphered_packet(kModeOpenSslRsa, openssl_keys().pub, plain), kModeOpenSslRsa, plain));
}

// ".pri2" files hold up to 2048 bytes, so keys above 1024 bits work; a file
// whose DER does not lie within the bytes it holds is no key.
TEST(KeyFile, SecondKeysOfTwoThousandBits) {
    const Bytes plain = data_header(513) + Bytes(700, 'b');
    const Bytes& pri = openssl_keys_2048().pri;
    {
        const ScratchWorkingDirectory dir;
        dir.write("keys/_SECURE_.pri2", pri);
        EXPECT_TRUE(decodes(enciphered_packet(kModeOpenSslRsa, openssl_keys_2048().pub, plain), kModeOpenSslRsa, plain));
        // Too long for the 1024 bytes Get_Private_RsaKey fills.
        char out[1024];
        char name[] = "";
        EXPECT_EQ(Get_Private_RsaKey(name, out, true), nullptr);
    }
    {
        const ScratchWorkingDirectory dir;
        dir.write("keys/_SECURE_.pri2", pri.substr(0, 1024));
        EXPECT_FALSE(decodes(enciphered_packet(kModeOpenSslRsa, openssl_keys_2048().pub, plain), kModeOpenSslRsa, plain));
    }
    {
        const ScratchWorkingDirectory dir;
        dir.write("keys/_SECURE_.pri2", openssl_keys().pri);
        dir.write("keys/_SECURE_.pri", own_keys().pri);
        char out[1024];
        char name[] = "";
        ASSERT_EQ(Get_Private_RsaKey(name, out, true), out);
        EXPECT_EQ(Bytes(out, 1024), openssl_keys().pri);
        ASSERT_EQ(Get_Private_RsaKey(name, out, false), out);
        EXPECT_EQ(Bytes(out, 1024), own_keys().pri);
    }
}

}  // namespace
