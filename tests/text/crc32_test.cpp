/*
 * Compares the checksum functions with zlib's crc32, over memory, over files with a skipped
 * prefix, and over a name combined with data. Expected values are built by handing zlib the exact
 * byte sequence the function should have consumed. The file tests share a fixture that makes a
 * temporary file, which Write fills and TearDown deletes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "text/crc32.h"

namespace {

// The pointer borrows the string's storage, so it is good only while the string lives unchanged.
const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned int ZlibCrc(const std::string& s) {
    return static_cast<unsigned int>(::crc32(0L, Bytes(s), static_cast<uInt>(s.size())));
}

// The checksum starts from a junk value to show that Crc32 overwrites it and does not continue
// from it; an empty buffer must therefore give 0, not 0x12345678.
unsigned int BufferCrc(const std::string& s) {
    std::vector<unsigned char> copy(s.begin(), s.end());
    unsigned int crc = 0x12345678;
    EXPECT_EQ(Crc32(copy.data(), static_cast<unsigned int>(copy.size()), crc), 0);
    return crc;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    // A fixed seed makes mt19937 yield the same bytes on each run, so a failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

TEST(Crc32Buffer, CheckValueAndEmpty) {
    EXPECT_EQ(BufferCrc("123456789"), 0xCBF43926u);
    EXPECT_EQ(BufferCrc(""), 0u);
    unsigned int crc = 7;
    // A null buffer is not read even with a length of 10, and the old 7 is still replaced by 0.
    Crc32(nullptr, 10, crc);
    EXPECT_EQ(crc, 0u);
}

TEST(Crc32Buffer, AgreesWithZlib) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const std::vector<std::string> buffers = {
        "a", std::string(1, '\0'), "The quick brown fox jumps over the lazy dog", all, std::string(1000, '\xFF'),
        RandomBytes(3 * 0x80000 + 17, 1)};
    for (const auto& b : buffers) EXPECT_EQ(BufferCrc(b), ZlibCrc(b)) << "size " << b.size();
}

// The name counts by its first byte and its length: that byte is fed length + 1 times, then the
// data. "abc" becomes "aaaa", so "axy" matches it while "abcd", with five, does not. An empty name
// feeds a single NUL.
TEST(FunCrc32, RepeatsTheFirstByteOfTheName) {
    const std::string data = "123";
    const unsigned int abc = FunCrc32("abc", Bytes(data), 3);
    EXPECT_EQ(abc, 0x23C4308Bu);
    EXPECT_EQ(abc, ZlibCrc("aaaa123"));
    EXPECT_EQ(FunCrc32("axy", Bytes(data), 3), abc);
    EXPECT_NE(FunCrc32("abcd", Bytes(data), 3), abc);
    EXPECT_EQ(FunCrc32("", nullptr, 0), 0xD202EF8Du);
    EXPECT_EQ(FunCrc32("", nullptr, 0), ZlibCrc(std::string(1, '\0')));
}

TEST(FunCrc32, LengthBelowOneFeedsNoData) {
    const std::string data = "xyz";
    const unsigned int nameOnly = ZlibCrc("kkk");
    EXPECT_EQ(FunCrc32("kk", Bytes(data), 0), nameOnly);
    EXPECT_EQ(FunCrc32("kk", Bytes(data), -5), nameOnly);
    EXPECT_EQ(FunCrc32("kk", nullptr, 3), nameOnly);
}

TEST(FunCrc32, HighFirstByteAndLongData) {
    // A GBK name starts with a lead byte above 0x7F.
    const std::string name = "\xD6\xD0\xCE\xC4";
    const std::string data = RandomBytes(100000, 2);
    // Four name bytes give five copies of 0xD6.
    EXPECT_EQ(FunCrc32(name.c_str(), Bytes(data), static_cast<int>(data.size())),
              ZlibCrc(std::string(5, '\xD6') + data));
}

class Crc32File : public ::testing::Test {
protected:
    void SetUp() override {
        // mkstemp writes the chosen name over the X's, so this must be a writable array. The
        // descriptor is closed at once because Write opens the file by its path.
        char tmpl[] = "/tmp/crc32_test_XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    void Write(const std::string& content) {
        // Opening with "wb" empties the file first, so a later Write in the same test replaces the
        // earlier content.
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
        std::fclose(f);
    }

    std::string path_;
};

TEST_F(Crc32File, SkipsAPrefixAcrossBlocks) {
    // Longer than two read blocks, so skips land inside, on and past block
    // boundaries.
    const std::string content = RandomBytes(2 * 0x80000 + 1234, 3);
    Write(content);
    // Zero and negative skips read the whole file. The largest skip leaves exactly one byte of the
    // 2 * 0x80000 + 1234.
    const int skips[] = {0, -1, -100000, 1, 1000, 0x80000 - 1, 0x80000, 0x80000 + 1, 2 * 0x80000 + 1233};
    for (const int skip : skips) {
        const std::string tail = content.substr(skip > 0 ? static_cast<std::size_t>(skip) : 0);
        EXPECT_EQ(static_cast<unsigned int>(Crc32(path_.c_str(), skip)), ZlibCrc(tail)) << "skip " << skip;
    }
    EXPECT_EQ(Crc32(path_.c_str(), static_cast<int>(content.size())), 0);
    EXPECT_EQ(Crc32(path_.c_str(), static_cast<int>(content.size()) + 10), 0);
}

TEST_F(Crc32File, SmallEmptyMissingAndDirectory) {
    Write("123456789");
    EXPECT_EQ(static_cast<unsigned int>(Crc32(path_.c_str(), 0)), 0xCBF43926u);
    Write("");
    EXPECT_EQ(Crc32(path_.c_str(), 0), 0);
    // A missing file, a directory and a null path give 0, the same answer as an empty file, so a
    // caller cannot tell them apart by the result.
    EXPECT_EQ(Crc32((path_ + ".missing").c_str(), 0), 0);
    EXPECT_EQ(Crc32("/tmp", 0), 0);
    EXPECT_EQ(Crc32(static_cast<const char*>(nullptr), 0), 0);
}

}  // namespace
