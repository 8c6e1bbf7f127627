// Keys for the tests of the enciphered body modes, made once per test
// program, and a scratch working directory with a "keys" folder.
#pragma once

#include <limits.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "net/cipher/key_file.h"
#include "net/cipher/vrcrypt.h"
#include "net_test_support.h"

namespace nettest {

struct KeyPair {
    Bytes pub, pri;
};

// The own RSA: blobs of 1024 bytes (the size of a key file).
inline KeyPair own_pair(int bits) {
    KeyPair k{Bytes(1024, '\0'), Bytes(1024, '\0')};
    int a = 0, b = 0;
    EXPECT_EQ(vr_GenKey_rsa(reinterpret_cast<unsigned char*>(k.pub.data()), &a,
                            reinterpret_cast<unsigned char*>(k.pri.data()), &b, bits, "test"),
              0);
    return k;
}

// OpenSSL RSA: blobs of 1024 or 2048 bytes.
inline KeyPair openssl_pair(int bits) {
    KeyPair k{Bytes(2048, '\0'), Bytes(2048, '\0')};
    int a = 0, b = 0;
    EXPECT_EQ(OpenSSL_GenKey_rsa(k.pub.data(), &a, k.pri.data(), &b, bits, "test"), 0);
    k.pub.resize(static_cast<std::size_t>(a));
    k.pri.resize(static_cast<std::size_t>(b));
    return k;
}

inline const KeyPair& own_keys() {
    static const KeyPair k = own_pair(512);
    return k;
}
inline const KeyPair& other_own_keys() {
    static const KeyPair k = own_pair(512);
    return k;
}
inline const KeyPair& openssl_keys() {
    static const KeyPair k = openssl_pair(1024);
    return k;
}
inline const KeyPair& other_openssl_keys() {
    static const KeyPair k = openssl_pair(1024);
    return k;
}
inline const KeyPair& openssl_keys_2048() {
    static const KeyPair k = openssl_pair(2048);
    return k;
}

inline const Bytes& aes_key() {
    static const Bytes k = [] {
        Bytes b(32, '\0');
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(0xA0 + i);
        return b;
    }();
    return k;
}

// Works in a new scratch directory with an empty "keys" folder for its
// lifetime; the previous working directory and nothing else come back.
class ScratchWorkingDirectory {
public:
    ScratchWorkingDirectory() {
        char buf[PATH_MAX];
        previous_ = ::getcwd(buf, sizeof buf) ? buf : "/";
        char dir[] = "/tmp/pyvrq-keys-XXXXXX";
        if (::mkdtemp(dir)) dir_ = dir;
        std::filesystem::create_directory(dir_ + "/keys");
        EXPECT_EQ(::chdir(dir_.c_str()), 0);
    }
    ~ScratchWorkingDirectory() {
        if (::chdir(previous_.c_str()) != 0) std::abort();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;
    ScratchWorkingDirectory& operator=(const ScratchWorkingDirectory&) = delete;

    // Writes a key file (relative to the scratch directory), 0600, new.
    void write(const std::string& path, const Bytes& bytes) const {
        ASSERT_TRUE(WriteKeyFile(path.c_str(), bytes.data(), bytes.size())) << path;
    }

private:
    std::string previous_;
    std::string dir_;
};

}  // namespace nettest
