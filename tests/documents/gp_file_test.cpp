// The positional binary file: open modes, block arithmetic, short transfers,
// result texts, and the retry wrappers around a replacing operation.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "documents/files/gp_file.h"
#include "tests/services/todays_log.h"

namespace {

class GpFileTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/gpfile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        for (const char* n : {"a", "b", "moved"}) unlink((dir_ + "/" + n).c_str());
        rmdir(dir_.c_str());
    }
    std::string Path(const char* n) const { return dir_ + "/" + n; }
    void Fill(const char* n, const std::string& bytes) const {
        FILE* f = std::fopen(Path(n).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string dir_;
};

TEST_F(GpFileTest, OpenModes) {
    gpFile f;
    EXPECT_FALSE(f.isopen());
    EXPECT_EQ(f.open(Path("a").c_str(), 1), ENOENT);  // read-only needs the file
    EXPECT_FALSE(f.isopen());
    EXPECT_EQ(f.open(Path("a").c_str(), 3), ENOENT);  // read-only + truncate does not create
    EXPECT_EQ(f.name(), Path("a"));

    ASSERT_EQ(f.open(Path("a").c_str(), 2), 0);  // created, read and write
    struct stat st{};
    ASSERT_EQ(stat(Path("a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);  // nobody else may read it
    EXPECT_EQ(f.write("hello", 5), 0);
    EXPECT_EQ(f.close(), 0);
    EXPECT_EQ(f.close(), 0);  // twice: 0
    EXPECT_EQ(f.name(), Path("a"));  // kept after close

    ASSERT_EQ(f.open(Path("a").c_str(), 0), 0);  // the content stays
    EXPECT_EQ(f.getSize(), 5);
    ASSERT_EQ(f.open(Path("a").c_str(), 3), 0);  // read-only, truncated
    EXPECT_EQ(f.getSize(), 0);
    EXPECT_EQ(f.write("x", 1), EBADF);
}

TEST_F(GpFileTest, BlockPositionsAndShortTransfers) {
    std::string bytes(3000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    Fill("a", bytes);
    gpFile f;
    ASSERT_EQ(f.open(Path("a").c_str(), 0), 0);
    char buf[16];
    struct Case {
        std::uint32_t block;
        int blockSize, offset;
        long at;
    };
    for (const Case& c : {Case{5, 512, 3, 2563}, Case{5, 0, 3, 8}, Case{0, 512, 0, 0}}) {
        ASSERT_EQ(f.read(c.block, buf, 10, c.blockSize, c.offset), 0) << c.at;
        EXPECT_EQ(std::memcmp(buf, bytes.data() + c.at, 10), 0) << c.at;
    }
    EXPECT_EQ(f.read(6, buf, 10, 512, 0), -1);  // past the end
    EXPECT_EQ(f.read(0, buf, 10, 512, -1), -1);  // before the start
    EXPECT_EQ(f.read64(2995, buf, 10), -1);
    EXPECT_EQ(f.readsome(2995, buf, 10), 5);
    EXPECT_EQ(f.readsome(~0ull, buf, 10), -1);

    EXPECT_EQ(f.write(2, "abc", 3, 4), 0);       // at 8
    EXPECT_EQ(f.write64vec2(100, "12", 2, "345", 3), 0);
    EXPECT_EQ(f.read64(8, buf, 3), 0);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(f.read64(100, buf, 5), 0);
    EXPECT_EQ(std::string(buf, 5), "12345");

    // Reads and writes at the current position.
    EXPECT_EQ(f.setPos(2998), 0);
    EXPECT_EQ(f.read(buf, 2), 0);
    EXPECT_EQ(f.read(buf, 1), -1);  // at the end: fewer bytes
    EXPECT_EQ(f.setSize(10), 0);
    EXPECT_EQ(f.getSize(), 10);
    EXPECT_EQ(f.write("Z", 1), 0);  // setSize moved to the new end
    EXPECT_EQ(f.getSize(), 11);
    EXPECT_EQ(f.setEnd(), 0);

    gpFile closed;
    EXPECT_EQ(closed.read(0, buf, 1, 0, 0), -1);
    EXPECT_EQ(closed.write64(0, "x", 1), EBADF);
}

TEST_F(GpFileTest, ErrorTextsAndSizeByName) {
    char buf[64];
    struct Case {
        int code;
        std::size_t size;
        const char* text;
    };
    for (const Case& c : {Case{0, 64, "No error"}, Case{-1, 64, "Transfer less bytes than specified"},
                          Case{2, 64, "unknown error 2"}, Case{2, 8, "unknown"}, Case{-1, 1, ""}}) {
        std::memset(buf, 'x', sizeof buf);
        gpFile::errorText(c.code, buf, c.size);
        EXPECT_STREQ(buf, c.text) << c.code << "/" << c.size;
    }
    gpFile::errorText(0, nullptr, 8);  // no buffer: nothing written

    Fill("a", "12345");
    gpFile f;
    ASSERT_EQ(f.open(Path("a").c_str(), 1), 0);
    EXPECT_EQ(f.getSize(), 5);
    ASSERT_EQ(rename(Path("a").c_str(), Path("moved").c_str()), 0);
    EXPECT_EQ(f.getSize(), -1);  // by name, even with the descriptor open
    EXPECT_TRUE(f.isopen());
}

// A replacing block write and read that answer the transient code a few
// times, then succeed.
class FlakyFile : public gpFile {
public:
    int transient_left = 0;
    int calls = 0;
    int write(std::uint32_t block, const void* buf, std::size_t n, int blockSize) override {
        ++calls;
        if (transient_left > 0) {
            --transient_left;
            return kGpTransient;
        }
        return gpFile::write(block, buf, n, blockSize);
    }
    int read(std::uint32_t, void*, std::size_t, int, int) override {
        ++calls;
        return kGpTransient;
    }
    using gpFile::read;
    using gpFile::write;
};

TEST_F(GpFileTest, RetriesOnlyTheTransientCode) {
    FlakyFile f;
    ASSERT_EQ(f.open(Path("b").c_str(), 2), 0);
    f.transient_left = 2;
    EXPECT_EQ(f.rewrite(0, "ab", 2, 0), 0);
    EXPECT_EQ(f.calls, 3);

    f.calls = 0;
    f.transient_left = 100;  // never clears: ten tries, the last result
    EXPECT_EQ(f.rewrite(0, "ab", 2, 0), kGpTransient);
    EXPECT_EQ(f.calls, 10);

    f.calls = 0;
    char buf[2];
    LogFileWatch watch;
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.reread(0, buf, 2, 0, 0), kGpTransient);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(f.calls, 10);
    EXPECT_NE(watch.Added().find("reread error: "), std::string::npos);

    // The class's own operations are not retried: a short read answers -1 once.
    gpFile plain;
    ASSERT_EQ(plain.open(Path("b").c_str(), 1), 0);
    EXPECT_EQ(plain.reread(9, buf, 2, 0, 0), -1);
}

}  // namespace
