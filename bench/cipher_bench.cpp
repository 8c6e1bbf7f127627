// The ciphers of the enciphered body modes against OpenSSL, in one run:
//   - the own Rijndael in CBC with a 256-bit key against EVP aes-256-cbc
//     (run once as it is and once with OPENSSL_ia32cap=~0x200000200000000,
//     which turns OpenSSL's AES-NI off; the label says which);
//   - the own big integer's PowerMod against BN_mod_exp, 1024 bits;
//   - decoding 1 MiB of mode 9 (AES through OpenSSL, then inflation)
//     against mode 8 (inflation alone).
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "net/body_codec.h"
#include "net/cipher/big_int.h"
#include "net/cipher/rijndael.h"
#include "runtime/alloc.h"

namespace {

constexpr int kMiB = 1 << 20;

// Refills one static buffer on each call, so the pointer stays valid for the whole run and each
// caller sees the same 32 bytes. The cast keeps the value modulo 256: byte 0 is 5, byte 19 is 252,
// and byte 20 would be 265 and becomes 9.
const unsigned char* key32() {
    static unsigned char k[32];
    for (int i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(i * 13 + 5);
    return k;
}

// The seed fixes the sequence, so both CBC benchmarks, which pass seed 1, encipher identical
// input. Each byte is the low eight bits of one generator output.
std::vector<unsigned char> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(gen());
    return v;
}

void label_aes_ni(benchmark::State& state) {
    // Only the presence of the variable is tested; its value does not change the label.
    state.SetLabel(std::getenv("OPENSSL_ia32cap") ? "OPENSSL_ia32cap set" : "OpenSSL default");
}

void BM_RijndaelCbc256(benchmark::State& state) {
    const auto in = random_bytes(kMiB, 1);
    std::vector<unsigned char> out(in.size());
    Rijndael r;
    if (r.init(Rijndael::CBC, Rijndael::Encrypt, key32(), 32) != 0) state.SkipWithError("init");
    for (auto _ : state) {
        // The length is passed in bits, 1048576 * 8 = 8388608, while the buffers are sized in
        // bytes.
        benchmark::DoNotOptimize(r.blockEncrypt(in.data(), kMiB * 8, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_RijndaelCbc256);

void BM_EvpAes256Cbc(benchmark::State& state) {
    const auto in = random_bytes(kMiB, 1);
    // EVP_EncryptUpdate may in general write up to a block less one byte beyond the input length,
    // hence the 16 spare bytes.
    std::vector<unsigned char> out(in.size() + 16);
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        // Sits inside the timed loop, so key setup is part of this figure and each pass starts its
        // chain from the zero iv again.
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key32(), iv);
        // 1 MiB is a whole number of 16-byte blocks, so without padding the update call yields all
        // the output and no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), kMiB);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    label_aes_ni(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_EvpAes256Cbc);

// A 1024-bit odd modulus, a full-size exponent and a base below the modulus.
struct PowerOperands {
    CBigInt base, exponent, modulus;
    // Seed 7 gives both power benchmarks the same operands. Words are stored least significant
    // first, and 32 words of 32 bits make 1024 bits.
    PowerOperands() {
        std::mt19937 gen(7);
        base.length = exponent.length = modulus.length = 32;
        for (int i = 0; i < 32; ++i) {
            base.words[i] = gen();
            exponent.words[i] = gen();
            modulus.words[i] = gen();
        }
        modulus.words[0] |= 1;
        // With its top bit set the modulus is at least 2^1023, and the base with that bit cleared
        // is below 2^1023, so base < modulus holds whatever the generator yields.
        modulus.words[31] |= 0x80000000u;
        base.words[31] &= 0x7FFFFFFFu;
    }
};

BIGNUM* to_bn(const CBigInt& v) {
    unsigned char be[4 * CBigInt::kCapacity];
    const int n = static_cast<int>(4 * v.length);
    // BN_bin2bn reads the most significant byte first, so the order is reversed. For 32 words n is
    // 128: the low byte of words[0] goes to be[127] and the high byte of words[31] to be[0].
    for (int i = 0; i < n; ++i) be[n - 1 - i] = static_cast<unsigned char>(v.words[i / 4] >> (8 * (i % 4)));
    return BN_bin2bn(be, n, nullptr);
}

void BM_PowerMod1024(benchmark::State& state) {
    const PowerOperands o;
    for (auto _ : state) benchmark::DoNotOptimize(o.base.PowerMod(o.exponent, o.modulus));
}
BENCHMARK(BM_PowerMod1024)->Unit(benchmark::kMicrosecond);

void BM_BnModExp1024(benchmark::State& state) {
    const PowerOperands o;
    BIGNUM *b = to_bn(o.base), *e = to_bn(o.exponent), *m = to_bn(o.modulus), *r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state) benchmark::DoNotOptimize(BN_mod_exp(r, b, e, m, ctx));
    BN_CTX_free(ctx);
    for (BIGNUM* x : {b, e, m, r}) BN_free(x);
}
BENCHMARK(BM_BnModExp1024)->Unit(benchmark::kMicrosecond);

// 1 MiB of a data header and text that compresses about as a reply does.
std::string cipher_plain_region() {
    std::mt19937 gen(3);
    // The explicit length is needed because the literal contains zero bytes; without it the string
    // would end after the first two.
    std::string s("\x01\x04\x00\x00\x00\x00\x00\x00", 8);
    while (s.size() < static_cast<std::size_t>(kMiB))
        s += "row " + std::to_string(gen() % 100000) + ", price " + std::to_string(gen() % 10000) + "\n";
    // The loop may overshoot by part of a row. Cutting to exactly 1 MiB keeps the byte count
    // reported by decode_bench right.
    s.resize(kMiB);
    return s;
}

// Encodes the region once before timing starts, then decodes that same buffer in each pass, so
// only decoding is measured.
void decode_bench(benchmark::State& state, int mode) {
    const std::string plain = cipher_plain_region();
    void* enc = nullptr;
    u64 encLength = 0;
    if (EncodeRegion(mode, key32(), plain.data(), plain.size(), enc, encLength) != RegionStatus::Converted) {
        state.SkipWithError("encode");
        return;
    }
    for (auto _ : state) {
        void* out = nullptr;
        u64 n = 0;
        if (DecodeRegion(mode, key32(), enc, encLength, u64{4} * kMiB, out, n) != RegionStatus::Converted) {
            state.SkipWithError("decode");
            break;
        }
        // Each pass gets a new output buffer, so its release belongs to the measured cost and
        // keeps memory from growing with the iterations.
        VRQ_Free(out);
    }
    VRQ_Free(enc);
    if (mode == kModeAes) label_aes_ni(state);
    // Counts plain bytes rather than encLength, so the rates of the two modes compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}

void BM_DecodeMode8(benchmark::State& state) { decode_bench(state, kModePrefixed); }
void BM_DecodeMode9(benchmark::State& state) { decode_bench(state, kModeAes); }
BENCHMARK(BM_DecodeMode8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMode9)->Unit(benchmark::kMillisecond);

}  // namespace
