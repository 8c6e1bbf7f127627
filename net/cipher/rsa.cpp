/*
 * Generates RSA key pairs and runs the raw block cipher over CBigInt numbers. Both cipher
 * directions load the key through ReadRsaKey, take the block sizes from the modulus with geometry,
 * and convert between bytes and numbers around PowerMod. They must agree on the block order: full
 * blocks, tail, length. Key numbers stay in the CRSA object's members until its destructor wipes
 * them, so one object serves one call at a time.
 */
#include "net/cipher/rsa.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <initializer_list>

#include "net/cipher/secure_random.h"

namespace {

constexpr int kExponentAt = 0;
constexpr int kModulusAt = static_cast<int>(CBigInt::kImageSize);
// Draws before key generation gives up (a round almost always succeeds).
constexpr int kKeyPairAttempts = 1000;

// L = 32 gives 128-byte cipher blocks and 127-byte plain blocks. With one byte fewer, a plain
// block is below 256^P, which a modulus with a nonzero top byte always reaches.
struct Geometry {
    unsigned words;  // L
    int cipher;      // B = 4 L
    int plain;       // P = B - 1
};

Geometry geometry(const CBigInt& modulus) {
    const unsigned l = modulus.length;
    return {l, static_cast<int>(4 * l), static_cast<int>(4 * l - 1)};
}

// The number formed by `n` little-endian bytes.
CBigInt from_bytes(const unsigned char* p, int n) {
    CBigInt x;
    for (int i = 0; i < n; ++i) x.words[i / 4] |= static_cast<std::uint32_t>(p[i]) << (8 * (i % 4));
    unsigned len = static_cast<unsigned>((n + 3) / 4);
    while (len > 1 && x.words[len - 1] == 0) --len;
    // Zero input bytes, as in the tail of an empty message, still give length 1, so the result is
    // a proper zero.
    x.length = len == 0 ? 1 : len;
    return x;
}

// The low `n` bytes of x, little-endian.
void to_bytes(const CBigInt& x, unsigned char* out, int n) {
    // Words are picked by n and not by x.length, so those above the length must be zero.
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(x.words[i / 4] >> (8 * (i % 4)));
}

bool top_byte_nonzero(const CBigInt& n) { return (n.words[n.length - 1] >> 24) != 0; }

// Clears a number on every way out of the scope, be it continue, an early return or an exception.
// Declare it after the number it refers to, so that it is destroyed first.
class Wipe {
public:
    explicit Wipe(CBigInt& x) : x_(x) {}
    ~Wipe() { explicit_bzero(&x_, sizeof x_); }
    Wipe(const Wipe&) = delete;
    Wipe& operator=(const Wipe&) = delete;

private:
    CBigInt& x_;
};

}  // namespace

bool ReadRsaKey(const unsigned char* key, CBigInt& exponent, CBigInt& modulus) {
    if (!key) return false;
    // Loading into locals keeps the caller's numbers unchanged when either half is refused.
    CBigInt x, m;
    if (!x.load(key + kExponentAt) || !m.load(key + kModulusAt, kRsaMaxModulusWords)) return false;
    if (!(x > 1u) || !(m > 1u)) return false;
    exponent = x;
    modulus = m;
    return true;
}

CRSA::~CRSA() {
    for (CBigInt* x : {&p, &q, &phi, &d, &n, &e}) explicit_bzero(x, sizeof *x);
}

int CRSA::GetKeyPair(int bits, unsigned char* pubKey, int& pubLen, unsigned char* priKey, int& priLen) {
    // 1087 / 64 is 16, so the factors are asked for with sizes 17 and 15, 32 together, matching
    // kRsaMaxModulusWords; 1088 would make it 34.
    if (bits < 128 || bits > 1087 || !pubKey || !priKey) return -1;
    const int w = bits / 64;
    for (int attempt = 0; attempt < kKeyPairAttempts; ++attempt) {
        p.GetPrime(w + 1);
        q.GetPrime(w - 1);
        n = p * q;
        if (!top_byte_nonzero(n)) continue;
        phi = (p - 1u) * (q - 1u);
        e.GetPrime(w - 1);
        // An inverse d exists only when e shares no factor with phi.
        if (!(Gcd(e, phi) == 1u)) continue;
        d = e.Reversion(phi);
        if (!(d > 1u)) continue;
        // A random plain block must come back.
        const Geometry g = geometry(n);
        unsigned char block[4 * CBigInt::kCapacity];
        SecureRandom(block, static_cast<std::size_t>(g.plain));
        CBigInt m = from_bytes(block, g.plain);
        const Wipe wipe(m);
        explicit_bzero(block, sizeof block);
        if (!(m.PowerMod(e, n).PowerMod(d, n) == m)) continue;

        // The caller's buffers are written only after every check has passed, so running out of
        // attempts or a throwing random source leaves them alone.
        unsigned char pub[kRsaKeyBlobSize], pri[kRsaKeyBlobSize];
        e.store(pub + kExponentAt);
        n.store(pub + kModulusAt);
        d.store(pri + kExponentAt);
        n.store(pri + kModulusAt);
        std::memcpy(pubKey, pub, sizeof pub);
        std::memcpy(priKey, pri, sizeof pri);
        explicit_bzero(pri, sizeof pri);
        pubLen = kRsaKeyBlobSize;
        priLen = kRsaKeyBlobSize;
        return 0;
    }
    return -1;
}

int CRSA::Rsa_Encrypt(const unsigned char* key, const unsigned char* in, int inLen, unsigned char* out) {
    if (!out || inLen < 0 || (!in && inLen > 0)) return -1;
    if (!ReadRsaKey(key, e, n)) return -1;
    const Geometry g = geometry(n);
    // k full blocks while more than P bytes remain.
    const long long k = inLen > g.plain ? (inLen - 1) / g.plain : 0;
    // With P = 127, 300 input bytes give k = 299 / 127 = 2, a 46-byte tail and 4 * 128 = 512
    // output bytes; 254 bytes give k = 1 and a full tail.
    if ((k + 2) * g.cipher > INT_MAX) return -1;
    CBigInt m;
    const Wipe wipe(m);
    auto encrypt = [&](unsigned char* at) {
        // A modulus with a zero top byte can fail here; the blocks before the failing one are
        // already in out.
        if (!(m < n)) return false;
        const CBigInt c = m.PowerMod(e, n);
        to_bytes(c, at, g.cipher);
        return true;
    };
    int rem = inLen, pos = 0;
    const unsigned char* src = in;
    while (rem > g.plain) {
        m = from_bytes(src, g.plain);
        if (!encrypt(out + pos)) return -1;
        src += g.plain;
        rem -= g.plain;
        pos += g.cipher;
    }
    m = from_bytes(src, rem);
    if (!encrypt(out + pos)) return -1;
    m = static_cast<unsigned>(rem);
    if (!encrypt(out + pos + g.cipher)) return -1;
    return pos + 2 * g.cipher;
}

int CRSA::Rsa_Decrypt(const unsigned char* key, const unsigned char* in, int inLen, unsigned char* out) {
    if (!in || !out || inLen < 0) return -1;
    if (!ReadRsaKey(key, d, n)) return -1;
    const Geometry g = geometry(n);
    if (inLen < 2 * g.cipher || inLen % g.cipher != 0) return -1;
    const int k = inLen / g.cipher - 2;
    CBigInt m;
    const Wipe wipe(m);
    auto decrypt = [&](const unsigned char* at) { m = from_bytes(at, g.cipher).PowerMod(d, n); };
    // The length block first: nothing is written for a refused input.
    decrypt(in + static_cast<std::ptrdiff_t>(k + 1) * g.cipher);
    if (!(m < static_cast<unsigned>(g.plain) + 1u)) return -1;
    const int t = static_cast<int>(m.words[0]);
    for (int i = 0; i < k; ++i) {
        decrypt(in + static_cast<std::ptrdiff_t>(i) * g.cipher);
        to_bytes(m, out + static_cast<std::ptrdiff_t>(i) * g.plain, g.plain);
    }
    decrypt(in + static_cast<std::ptrdiff_t>(k) * g.cipher);
    // Only the low t bytes are stored; with k = 2 and t = 46 the total is 2 * 127 + 46 = 300.
    to_bytes(m, out + static_cast<std::ptrdiff_t>(k) * g.plain, t);
    return k * g.plain + t;
}
