// The enciphered body modes against the test peer's own implementation
// (tests/peer/ciphers.py: pow for the RSA modes, the openssl command for
// AES): what ConvertDataEx enciphers, the peer deciphers, and the other way.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cipher_keys.h"
#include "net/cipher/key_file.h"
#include "net/body_codec.h"
#include "runtime/alloc.h"

namespace {

using namespace nettest;

// A file that cannot be opened reads as empty bytes, not as an error.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary, closed at the end of the statement, so the file is complete before
// the peer starts.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The peer's conversion of `in` ("encode" or "decode"): its output, or
// nothing when it refuses.
std::optional<Bytes> peer(const char* action, int mode, const Bytes& key, const Bytes& in) {
    // mkdtemp writes the final name over the X's, so this must be an array and not a pointer to a
    // literal.
    char dir[] = "/tmp/pyvrq-interop-XXXXXX";
    if (!::mkdtemp(dir)) return std::nullopt;
    const std::string d = dir;
    const bool keyed = WriteKeyFile((d + "/key").c_str(), key.data(), key.size());
    write_file(d + "/in", in);
    // The module path tests.peer.cipher_tool resolves from the source directory, whatever
    // directory the tests run in.
    const std::string command = std::string("cd " PYVRQ_SOURCE_DIR " && PYTHONPATH=" PYVRQ_SOURCE_DIR
                                            " python3 -m tests.peer.cipher_tool ") +
                                action + " " + std::to_string(mode) + " " + d + "/key " + d + "/in " + d + "/out";
    // Without a key file the command is not run, and -1 counts as a refusal.
    const int rc = keyed ? std::system(command.c_str()) : -1;
    std::optional<Bytes> out;
    if (rc == 0) out = read_file(d + "/out");
    std::error_code ignored;
    // The output has been read by now. This overload reports through the error code and does not
    // throw, so a failed cleanup cannot fail a test.
    std::filesystem::remove_all(d, ignored);
    return out;
}

struct Direction {
    const char* what;
    int mode;
    // The keys are static objects that live to the end of the program, so these pointers stay
    // valid.
    const Bytes* enc;  // the key that enciphers
    const Bytes* dec;  // the key that deciphers
};

// The RSA modes appear twice, as either key of a pair may encipher and the other must then
// decipher. AES has one key for both.
std::vector<Direction> directions() {
    return {
        {"mode 6", kModeRijndael, &aes_key(), &aes_key()},
        {"mode 9", kModeAes, &aes_key(), &aes_key()},
        {"mode 7", kModeRsa, &own_keys().pub, &own_keys().pri},
        {"mode 7, private key first", kModeRsa, &own_keys().pri, &own_keys().pub},
        {"mode 10", kModeOpenSslRsa, &openssl_keys().pub, &openssl_keys().pri},
        {"mode 10, private key first", kModeOpenSslRsa, &openssl_keys().pri, &openssl_keys().pub},
    };
}

// Over 3000 bytes, so the RSA modes must cut it into many blocks; the distinct ending shows a lost
// or misplaced tail.
Bytes region() { return data_header(513) + Bytes(3000, 'v') + "the end of the body"; }

TEST(CipherInterop, ThePeerDeciphersWhatConvertDataExEnciphers) {
    const Bytes plain = region();
    for (const Direction& d : directions()) {
        Bytes copy = plain;
        void* data = copy.data();
        int length = static_cast<int>(copy.size());
        VRQFreeFn fn = nullptr;
        // The flag 1 enciphers and 0 deciphers. On success data and length describe a new buffer,
        // which the caller copies and then releases with VRQ_Free.
        ASSERT_NE(ConvertDataEx(d.mode, const_cast<char*>(d.enc->data()), 1, data, length, fn), nullptr) << d.what;
        const Bytes enciphered(static_cast<char*>(data), static_cast<std::size_t>(length));
        VRQ_Free(data);
        const std::optional<Bytes> back = peer("decode", d.mode, *d.dec, enciphered);
        ASSERT_TRUE(back.has_value()) << d.what;
        EXPECT_EQ(*back, plain) << d.what;
    }
}

TEST(CipherInterop, ConvertDataExDeciphersWhatThePeerEnciphers) {
    const Bytes plain = region();
    for (const Direction& d : directions()) {
        const std::optional<Bytes> enciphered = peer("encode", d.mode, *d.enc, plain);
        ASSERT_TRUE(enciphered.has_value()) << d.what;
        Bytes copy = *enciphered;
        void* data = copy.data();
        int length = static_cast<int>(copy.size());
        VRQFreeFn fn = nullptr;
        ASSERT_NE(ConvertDataEx(d.mode, const_cast<char*>(d.dec->data()), 0, data, length, fn), nullptr) << d.what;
        // The buffer is compared before it is released; data no longer points into copy.
        EXPECT_EQ(Bytes(static_cast<char*>(data), static_cast<std::size_t>(length)), plain) << d.what;
        VRQ_Free(data);
    }
}

}  // namespace
