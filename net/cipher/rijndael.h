// Rijndael: the own AES block cipher (FIPS-197), 128-bit blocks with keys
// of 128, 192 or 256 bits, table-driven, decrypting with the equivalent
// inverse cipher. Modes: ECB, CBC and CFB with 1-bit feedback over whole
// blocks, and ECB or CBC with PKCS#7 padding over byte strings. Body mode 6
// and vr_Encrypt/vr_Decrypt use CBC with padding and a zero IV.
//
// An object is initialised once (init) and may then encrypt or decrypt any
// number of times; the IV is never advanced, so every call starts its chain
// from the IV given to init. Failures are the negative codes below, never
// exceptions; a failed check leaves the output untouched (padDecrypt writes
// the blocks before the padding it then refuses).
//
// One thread at a time per object; objects share only constant tables.
#pragma once

#include <cstdint>

class Rijndael {
public:
    // Fixed underlying types: a caller may pass any value, which init checks.
    enum Mode : int { ECB = 0, CBC = 1, CFB1 = 2 };
    enum Direction : int { Encrypt = 0, Decrypt = 1 };

    static constexpr int kBadMode = -1;
    static constexpr int kBadDirection = -2;
    static constexpr int kBadKeyLength = -3;
    static constexpr int kNoKey = -4;
    static constexpr int kNotInitialised = -5;
    static constexpr int kWrongDirection = -6;
    static constexpr int kBadData = -7;

    Rijndael() = default;
    ~Rijndael();
    Rijndael(const Rijndael&) = delete;
    Rijndael& operator=(const Rijndael&) = delete;

    // 0, or kBadMode (mode above 2), kBadDirection (direction above 1),
    // kBadKeyLength (keyLen not 16, 24 or 32), kNoKey; the checks run in
    // that order. A null iv is 16 zero bytes. In CFB mode both directions
    // keep the forward key schedule, which CFB uses either way.
    int init(Mode mode, Direction dir, const unsigned char* key, int keyLen, const unsigned char* iv = nullptr);

    // inputBits / 128 whole blocks: 128 times that count, 0 for null input
    // or inputBits < 1, kNotInitialised, kWrongDirection, kBadMode.
    int blockEncrypt(const unsigned char* in, int inputBits, unsigned char* out);
    // The inverse; in CFB mode either direction decrypts.
    int blockDecrypt(const unsigned char* in, int inputBits, unsigned char* out);
    // ECB or CBC with PKCS#7 padding: 16 (inputOctets / 16 + 1) bytes
    // written and returned; 0 for null input or inputOctets <= 0;
    // kNotInitialised when not ready or set up for decryption; kBadMode in
    // CFB mode.
    int padEncrypt(const unsigned char* in, int inputOctets, unsigned char* out);
    // The plain length (at most inputOctets - 1 bytes written); 0 for null
    // input or inputOctets < 1; kNotInitialised, kWrongDirection, kBadMode;
    // kBadData for a length off the 16-byte grid or wrong padding.
    int padDecrypt(const unsigned char* in, int inputOctets, unsigned char* out);

protected:
    void keySched(const unsigned char* key);
    void keyEncToDec();
    void encrypt(const unsigned char in[16], unsigned char out[16]) const;
    void decrypt(const unsigned char in[16], unsigned char out[16]) const;

private:
    void cfb1(const unsigned char* in, int blocks, unsigned char* out, bool decrypting) const;

    int state_ = 1;  // 0 ready, 1 not initialised
    Mode mode_ = ECB;
    Direction direction_ = Encrypt;
    unsigned char iv_[16] = {};
    unsigned rounds_ = 0;
    int key_length_ = 0;
    // Round keys as big-endian words, four per round.
    std::uint32_t schedule_[4 * 15] = {};
};
