/*
 * Encrypts and decrypts 16-byte blocks with AES in ECB, CBC and 1-bit CFB mode, using lookup
 * tables computed at compile time. A successful init() must come first: it stores mode, direction
 * and IV and expands the key into schedule_, which it converts in place when decryption needs the
 * inverse cipher. Until then state_ is nonzero and the block and pad methods refuse to work. Those
 * methods do the chaining and padding and pass single blocks to encrypt() and decrypt(), which
 * share run_rounds. They work on copies of iv_, so each call starts again from the IV given to
 * init().
 */
#include "net/cipher/rijndael.h"

#include <strings.h>

#include <array>
#include <cstring>

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

// ---------------------------------------------------------------- tables

constexpr u8 xtime(u8 x) { return static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication in GF(2^8): a is doubled at each step and XORed in for each set bit
// of b. For example, gmul(0x63, 3) = 0x63 ^ 0xC6 = 0xA5.
constexpr u8 gmul(u8 a, u8 b) {
    u8 p = 0;
    while (b) {
        if (b & 1) p ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return p;
}

constexpr u8 rotl8(u8 x, int n) { return static_cast<u8>((x << n) | (x >> (8 - n))); }

// The S-box: the multiplicative inverse in GF(2^8), then the affine map.
constexpr std::array<u8, 256> make_sbox() {
    std::array<u8, 256> s{};
    for (int x = 0; x < 256; ++x) {
        u8 inv = 0;
        if (x) {
            // x^254 = x^-1
            u8 r = 1, base = static_cast<u8>(x);
            // Square-and-multiply over the bits of 254. Zero has no inverse and keeps inv = 0, so
            // its entry is the bare affine constant 0x63.
            for (int e = 254; e; e >>= 1) {
                if (e & 1) r = gmul(r, base);
                base = gmul(base, base);
            }
            inv = r;
        }
        s[x] = static_cast<u8>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<u8, 256> make_inverse(const std::array<u8, 256>& s) {
    std::array<u8, 256> inv{};
    // The S-box is a permutation, so this loop fills every entry of inv.
    for (int x = 0; x < 256; ++x) inv[s[x]] = static_cast<u8>(x);
    return inv;
}

// n must lie between 1 and 31, since a shift by 32 is undefined; make_tables therefore skips the
// call for k = 0.
constexpr u32 ror(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr auto kS = make_sbox();
constexpr auto kSi = make_inverse(kS);
static_assert(kS[0x00] == 0x63 && kS[0x53] == 0xED && kSi[0x63] == 0x00);

// Encryption tables: S[x] times the MixColumns column (02, 01, 01, 03),
// rotated a byte further in each of the four.
struct Tables {
    u32 te[4][256];
    u32 td[4][256];
};

constexpr Tables make_tables() {
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        const u8 s = kS[x];
        // For x = 0, s is 0x63, its double 0xC6 and its triple 0xA5, which gives the 0xC66363A5
        // asserted below.
        const u32 e = u32{gmul(s, 2)} << 24 | u32{s} << 16 | u32{s} << 8 | gmul(s, 3);
        const u8 si = kSi[x];
        // The decryption counterpart: the inverse S-box value times the InvMixColumns column (14,
        // 9, 13, 11).
        const u32 d = u32{gmul(si, 14)} << 24 | u32{gmul(si, 9)} << 16 | u32{gmul(si, 13)} << 8 | gmul(si, 11);
        for (int k = 0; k < 4; ++k) {
            t.te[k][x] = k ? ror(e, 8 * k) : e;
            t.td[k][x] = k ? ror(d, 8 * k) : d;
        }
    }
    return t;
}

constexpr Tables kT = make_tables();
static_assert(kT.te[0][0] == 0xC66363A5u && kT.td[0][0] == 0x51F4A750u);

// Successive doublings in GF(2^8), kept in the top byte: after 0x80 the reduction gives 0x1B. Ten
// are enough, as a 16-byte key uses the most: i / nk reaches 40 / 4 = 10.
constexpr u32 kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                           0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

u32 load_be(const unsigned char* p) { return u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | p[3]; }

void store_be(unsigned char* p, u32 v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

u32 sub_word(u32 w) {
    return u32{kS[w >> 24]} << 24 | u32{kS[(w >> 16) & 0xFF]} << 16 | u32{kS[(w >> 8) & 0xFF]} << 8 | kS[w & 0xFF];
}

// dst may be the same buffer as a or b, as in padDecrypt, because each byte is read before it is
// written.
void xor16(unsigned char* dst, const unsigned char* a, const unsigned char* b) {
    for (int i = 0; i < 16; ++i) dst[i] = a[i] ^ b[i];
}

}  // namespace

Rijndael::~Rijndael() {
    // explicit_bzero is used because a plain memset on an object about to die may be optimised
    // away.
    explicit_bzero(schedule_, sizeof schedule_);
    explicit_bzero(iv_, sizeof iv_);
}

int Rijndael::init(Mode mode, Direction dir, const unsigned char* key, int keyLen, const unsigned char* iv) {
    // Marked unusable first, so a failed init also disables an object that an earlier call had set
    // up.
    state_ = 1;
    // The cast turns a negative value into a large one, so one comparison covers both ends of the
    // range.
    if (static_cast<unsigned>(mode) > 2) return kBadMode;
    mode_ = mode;
    if (static_cast<unsigned>(dir) > 1) return kBadDirection;
    direction_ = dir;
    if (iv)
        std::memcpy(iv_, iv, sizeof iv_);
    else
        std::memset(iv_, 0, sizeof iv_);
    switch (keyLen) {
        case 16: rounds_ = 10; break;
        case 24: rounds_ = 12; break;
        case 32: rounds_ = 14; break;
        default: return kBadKeyLength;
    }
    if (!key) return kNoKey;
    key_length_ = keyLen;
    keySched(key);
    // CFB1 runs the forward cipher in both directions, so its schedule must stay the encryption
    // one.
    if (direction_ == Decrypt && mode_ != CFB1) keyEncToDec();
    state_ = 0;
    return 0;
}

void Rijndael::keySched(const unsigned char* key) {
    const int nk = key_length_ / 4;
    // One four-word round key per round and one more for the start: 44, 52 or 60 words for keys of
    // 16, 24 or 32 bytes.
    const int total = 4 * static_cast<int>(rounds_ + 1);
    for (int i = 0; i < nk; ++i) schedule_[i] = load_be(key + 4 * i);
    for (int i = nk; i < total; ++i) {
        // Every nk-th word is made from its predecessor rotated by a byte, substituted and mixed
        // with a round constant. Keys of 32 bytes (nk = 8) get one more substitution halfway
        // through each group.
        u32 temp = schedule_[i - 1];
        if (i % nk == 0)
            temp = sub_word((temp << 8) | (temp >> 24)) ^ kRcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = sub_word(temp);
        schedule_[i] = schedule_[i - nk] ^ temp;
    }
}

// The equivalent inverse cipher's schedule: round keys in reverse order,
// InvMixColumns applied to all but the first and the last.
void Rijndael::keyEncToDec() {
    u32* rk = schedule_;
    for (unsigned i = 0, j = 4 * rounds_; i < j; i += 4, j -= 4)
        for (unsigned k = 0; k < 4; ++k) {
            // The round count is even, so the swap ends at a middle key that stays in place: with
            // 10 rounds, i and j meet at word 20.
            const u32 t = rk[i + k];
            rk[i + k] = rk[j + k];
            rk[j + k] = t;
        }
    for (unsigned r = 1; r < rounds_; ++r) {
        rk += 4;
        for (int k = 0; k < 4; ++k) {
            const u32 w = rk[k];
            // The td tables include the inverse S-box; looking up kS first cancels it, leaving
            // InvMixColumns alone.
            rk[k] = kT.td[0][kS[w >> 24]] ^ kT.td[1][kS[(w >> 16) & 0xFF]] ^ kT.td[2][kS[(w >> 8) & 0xFF]] ^
                    kT.td[3][kS[w & 0xFF]];
        }
    }
}

namespace {

// The rounds of one block. The forward cipher takes each column's bytes from
// the columns 0, 1, 2 and 3 places on (ShiftRows); the inverse from 0, 3, 2
// and 1 places on, through its own tables and S-box.
template <bool Inverse>
void run_rounds(const u32 (&t)[4][256], const std::array<u8, 256>& sbox, const u32* rk, unsigned rounds,
                const unsigned char in[16], unsigned char out[16]) {
    // Column offsets are taken modulo 4, so 3 places on is the same as 1 back; swapping the two
    // constants reverses ShiftRows.
    constexpr unsigned kOne = Inverse ? 3 : 1, kThree = Inverse ? 1 : 3;
    u32 s[4];
    for (unsigned j = 0; j < 4; ++j) s[j] = load_be(in + 4 * j) ^ rk[j];
    for (unsigned r = 1; r < rounds; ++r) {
        rk += 4;
        // Each new column reads all four old ones, so the results are collected here before s is
        // overwritten.
        u32 next[4];
#pragma GCC unroll 4
        for (unsigned j = 0; j < 4; ++j)
            next[j] = t[0][s[j] >> 24] ^ t[1][(s[(j + kOne) & 3] >> 16) & 0xFF] ^ t[2][(s[(j + 2) & 3] >> 8) & 0xFF] ^
                      t[3][s[(j + kThree) & 3] & 0xFF] ^ rk[j];
#pragma GCC unroll 4
        for (unsigned j = 0; j < 4; ++j) s[j] = next[j];
    }
    rk += 4;
    for (unsigned j = 0; j < 4; ++j) {
        // The last round has no MixColumns step, hence the plain S-box instead of the tables.
        const u32 w = u32{sbox[s[j] >> 24]} << 24 | u32{sbox[(s[(j + kOne) & 3] >> 16) & 0xFF]} << 16 |
                      u32{sbox[(s[(j + 2) & 3] >> 8) & 0xFF]} << 8 | sbox[s[(j + kThree) & 3] & 0xFF];
        // The whole input was loaded into s beforehand, so in and out may be the same block.
        store_be(out + 4 * j, w ^ rk[j]);
    }
}

}  // namespace

// Needs the schedule as keySched leaves it; decrypt() needs the one keyEncToDec has converted.
void Rijndael::encrypt(const unsigned char in[16], unsigned char out[16]) const {
    run_rounds<false>(kT.te, kS, schedule_, rounds_, in, out);
}

void Rijndael::decrypt(const unsigned char in[16], unsigned char out[16]) const {
    run_rounds<true>(kT.td, kSi, schedule_, rounds_, in, out);
}

// CFB with 1-bit feedback: the register starts at the IV; per data bit
// (most significant first) the forward cipher of the register gives the
// bit to XOR, and the cipher-text bit enters the register from below.
void Rijndael::cfb1(const unsigned char* in, int blocks, unsigned char* out, bool decrypting) const {
    unsigned char reg[16], pad[16];
    std::memcpy(reg, iv_, sizeof reg);
    const int bytes = 16 * blocks;
    for (int i = 0; i < bytes; ++i) {
        const unsigned char inByte = in[i];
        unsigned char outByte = 0;
        for (int b = 7; b >= 0; --b) {
            // A full block encryption is spent on each data bit, 128 for every 16 bytes, and only
            // the top bit of pad is used.
            encrypt(reg, pad);
            const unsigned inBit = (inByte >> b) & 1;
            const unsigned outBit = inBit ^ (pad[0] >> 7);
            outByte = static_cast<unsigned char>(outByte | outBit << b);
            // The register must take the cipher-text bit on both sides to stay in step: that is
            // the input when decrypting and the output when encrypting.
            const unsigned cipherBit = decrypting ? inBit : outBit;
            // Moves the whole register left by one bit; going upwards, reg[k + 1] still has its
            // old value when its top bit is taken.
            for (int k = 0; k < 15; ++k) reg[k] = static_cast<unsigned char>(reg[k] << 1 | reg[k + 1] >> 7);
            reg[15] = static_cast<unsigned char>(reg[15] << 1 | cipherBit);
        }
        out[i] = outByte;
    }
}

// Lengths and the result are in bits, and an incomplete last block is ignored: 300 bits process
// two blocks and return 256. A null input or a length below 1 gives 0.
int Rijndael::blockEncrypt(const unsigned char* in, int inputBits, unsigned char* out) {
    if (state_ != 0) return kNotInitialised;
    if (direction_ != Encrypt) return kWrongDirection;
    if (!in || inputBits < 1) return 0;
    const int blocks = inputBits / 128;
    switch (mode_) {
        case ECB:
            for (int i = 0; i < blocks; ++i) encrypt(in + 16 * i, out + 16 * i);
            break;
        case CBC: {
            unsigned char chain[16], block[16];
            std::memcpy(chain, iv_, sizeof chain);
            for (int i = 0; i < blocks; ++i) {
                xor16(block, in + 16 * i, chain);
                // The cipher text lands in chain, ready to be XORed into the next block.
                encrypt(block, chain);
                std::memcpy(out + 16 * i, chain, sizeof chain);
            }
            break;
        }
        case CFB1:
            cfb1(in, blocks, out, false);
            break;
        default:
            return kBadMode;
    }
    return 128 * blocks;
}

int Rijndael::blockDecrypt(const unsigned char* in, int inputBits, unsigned char* out) {
    if (state_ != 0) return kNotInitialised;
    // A CFB1 object may decrypt whatever its direction, since its schedule is the same either way.
    if (mode_ != CFB1 && direction_ != Decrypt) return kWrongDirection;
    if (!in || inputBits < 1) return 0;
    const int blocks = inputBits / 128;
    switch (mode_) {
        case ECB:
            for (int i = 0; i < blocks; ++i) decrypt(in + 16 * i, out + 16 * i);
            break;
        case CBC: {
            unsigned char chain[16], cipher[16], plain[16];
            std::memcpy(chain, iv_, sizeof chain);
            for (int i = 0; i < blocks; ++i) {
                // The cipher text is saved before the output is written, because it is the next
                // chain value and in may be the same buffer as out.
                std::memcpy(cipher, in + 16 * i, sizeof cipher);
                decrypt(cipher, plain);
                xor16(out + 16 * i, plain, chain);
                std::memcpy(chain, cipher, sizeof chain);
            }
            break;
        }
        case CFB1:
            cfb1(in, blocks, out, true);
            break;
        default:
            return kBadMode;
    }
    return 128 * blocks;
}

// Appends 1 to 16 bytes, each holding the number added, so whole input gains a full block. For 20
// octets, 4 remain, 12 bytes of value 12 follow and 32 is returned. `out` needs room for that
// rounded-up length.
int Rijndael::padEncrypt(const unsigned char* in, int inputOctets, unsigned char* out) {
    if (state_ != 0 || direction_ != Encrypt) return kNotInitialised;
    if (!in || inputOctets <= 0) return 0;
    if (mode_ != ECB && mode_ != CBC) return kBadMode;
    const int blocks = inputOctets / 16;
    const int rest = inputOctets % 16;
    unsigned char last[16];
    std::memcpy(last, in + 16 * blocks, static_cast<std::size_t>(rest));
    std::memset(last + rest, 16 - rest, static_cast<std::size_t>(16 - rest));
    if (mode_ == ECB) {
        for (int i = 0; i < blocks; ++i) encrypt(in + 16 * i, out + 16 * i);
        encrypt(last, out + 16 * blocks);
    } else {
        unsigned char chain[16], block[16];
        std::memcpy(chain, iv_, sizeof chain);
        for (int i = 0; i <= blocks; ++i) {
            // The extra pass with i == blocks takes the padded block, which was built before any
            // output was written.
            xor16(block, i < blocks ? in + 16 * i : last, chain);
            encrypt(block, chain);
            std::memcpy(out + 16 * i, chain, sizeof chain);
        }
    }
    return 16 * (blocks + 1);
}

int Rijndael::padDecrypt(const unsigned char* in, int inputOctets, unsigned char* out) {
    if (state_ != 0) return kNotInitialised;
    if (direction_ != Decrypt) return kWrongDirection;
    if (!in || inputOctets < 1) return 0;
    if (mode_ != ECB && mode_ != CBC) return kBadMode;
    if (inputOctets % 16 != 0) return kBadData;
    const int blocks = inputOctets / 16;
    unsigned char chain[16], cipher[16], plain[16];
    std::memcpy(chain, iv_, sizeof chain);
    for (int i = 0; i < blocks; ++i) {
        std::memcpy(cipher, in + 16 * i, sizeof cipher);
        decrypt(cipher, plain);
        if (mode_ == CBC) xor16(plain, plain, chain);
        std::memcpy(chain, cipher, sizeof chain);
        // The final block stays in plain until its padding has been checked; earlier ones are
        // already in out if kBadData follows.
        if (i + 1 < blocks) std::memcpy(out + 16 * i, plain, sizeof plain);
    }
    const int pad = plain[15];
    bool ok = pad >= 1 && pad <= 16;
    // The padding bytes must all equal pad. When pad is out of range the loop does not run, and
    // the 1 merely keeps the start index valid.
    for (int k = 16 - (ok ? pad : 1); ok && k < 16; ++k) ok = plain[k] == pad;
    if (!ok) {
        explicit_bzero(plain, sizeof plain);
        return kBadData;
    }
    // A pad of 16 copies nothing. With 32 octets and a pad of 12, 4 bytes follow the first block
    // and 20 is returned.
    std::memcpy(out + 16 * (blocks - 1), plain, static_cast<std::size_t>(16 - pad));
    explicit_bzero(plain, sizeof plain);
    return inputOctets - pad;
}
