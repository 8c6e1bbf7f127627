// Fuzz target of the enciphered body modes' decoding, with keys made once
// per run. The first input byte chooses the mode (bits 0-1: 6, 7, 9, 10)
// and how the rest is used (bits 2-3):
//   0: the rest is a received region, deciphered with the private key;
//   1: the rest is a region enciphered with the public key, one byte of the
//      cipher text is changed (at a place and to a value taken from the
//      input), and the result deciphered: well-formed but damaged blocks;
//   2: the first 2048 bytes of the rest are a key blob (zero-padded, as a
//      key file is read), the others a region deciphered with it;
//   3: the rest round-trips through both directions and must come back.
// Whatever deciphers is read to its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/body_codec.h"
#include "net/cipher/vrcrypt.h"
#include "net/key_name.h"
#include "runtime/alloc.h"

namespace {

constexpr u64 kCap = 1 << 20;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "cipher_body_fuzz: %s\n", what);
    std::abort();
}

struct Keys {
    // Public and private blobs for modes 7 and 10, in key-file rooms.
    unsigned char own_pub[kPrivateKeyRoom]{}, own_pri[kPrivateKeyRoom]{};
    unsigned char ssl_pub[kPrivateKeyRoom]{}, ssl_pri[kPrivateKeyRoom]{};
    unsigned char aes[32]{};

    Keys() {
        int a = 0, b = 0;
        if (vr_GenKey_rsa(own_pub, &a, own_pri, &b, 512, "fuzz") != 0) fail("own key pair");
        if (OpenSSL_GenKey_rsa(reinterpret_cast<char*>(ssl_pub), &a, reinterpret_cast<char*>(ssl_pri), &b, 1024,
                               "fuzz") != 0)
            fail("OpenSSL key pair");
        for (int i = 0; i < 32; ++i) aes[i] = static_cast<unsigned char>(0x31 * i + 7);
    }
    const void* pub(int mode) const { return mode == kModeRsa ? own_pub : mode == kModeOpenSslRsa ? ssl_pub : aes; }
    const void* pri(int mode) const { return mode == kModeRsa ? own_pri : mode == kModeOpenSslRsa ? ssl_pri : aes; }
};

const Keys& keys() {
    static const Keys k;
    return k;
}

unsigned touch(const void* p, u64 n) {
    unsigned sum = 0;
    for (u64 i = 0; i < n; ++i) sum += static_cast<const unsigned char*>(p)[i];
    return sum;
}

// Deciphers; what comes out is read and released. Whether it converted.
bool decode(int mode, const void* key, const void* region, u64 n, std::string* plain = nullptr) {
    void* out = nullptr;
    u64 outLength = 0;
    const RegionStatus st = DecodeRegion(mode, key, region, n, kCap, out, outLength);
    if (st != RegionStatus::Converted) {
        if (out) fail("a failed decoding left a block");
        return false;
    }
    if (outLength > kCap) fail("decoded past the cap");
    // Every byte of the block is read: the sanitizer catches a block
    // shorter than its length.
    [[maybe_unused]] static volatile unsigned sink;
    sink = touch(out, outLength);
    if (plain) plain->assign(static_cast<const char*>(out), outLength);
    VRQ_Free(out);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const int kModes[] = {kModeRijndael, kModeRsa, kModeAes, kModeOpenSslRsa};
    const int mode = kModes[data[0] & 3];
    const int use = (data[0] >> 2) & 3;
    const std::uint8_t* rest = data + 1;
    const std::size_t n = size - 1;
    const Keys& k = keys();

    switch (use) {
        case 0:
            decode(mode, k.pri(mode), rest, n);
            break;
        case 1:
        case 3: {
            if (n < 3) return 0;
            void* enc = nullptr;
            u64 encLength = 0;
            if (EncodeRegion(mode, k.pub(mode), rest + 2, n - 2, enc, encLength) != RegionStatus::Converted) {
                if (enc) fail("a failed encoding left a block");
                return 0;
            }
            std::string plain;
            if (use == 1) {
                auto* bytes = static_cast<unsigned char*>(enc);
                bytes[(static_cast<u64>(rest[0]) * 257 + rest[1]) % encLength] ^= static_cast<unsigned char>(rest[1] | 1);
                decode(mode, k.pri(mode), enc, encLength);
            } else {
                if (!decode(mode, k.pri(mode), enc, encLength, &plain)) fail("a region did not come back");
                if (plain.size() != n - 2 || std::memcmp(plain.data(), rest + 2, n - 2) != 0)
                    fail("a region came back changed");
            }
            VRQ_Free(enc);
            break;
        }
        case 2: {
            unsigned char key[kPrivateKeyRoom]{};
            const std::size_t held = n < sizeof key ? n : sizeof key;
            std::memcpy(key, rest, held);
            decode(mode, key, rest + held, n - held);
            break;
        }
    }
    return 0;
}
