/*
 * Checks the memory, file and handle streams, first as classes that throw an int on failure and
 * then through the VRQ_Stream functions, which answer with -1, false or null instead. Two small
 * fakes stand at the ends of a copy: a source that gives short reads or misstates its size, and a
 * destination that runs out of room. Patterned bytes go in at one end and are compared whole at
 * the other, so a lost, repeated or misplaced block shows up. Streams made through the VRQ_Stream
 * functions are released by the test with VRQ_StreamFree.
 */
#include "textio/stream_classes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/text/temp_dir.h"

namespace {

// The i / 251 term keeps the bytes from repeating every 256: index 0 gives 0, while index 256
// gives 1792 + 1, which is 1 as a byte. A block copied to the wrong place therefore differs from
// the right one.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// Writes at the current position and leaves it after the new bytes, so tests that need another
// position set it afterwards.
void Fill(TMemoryStream& m, const std::string& bytes) {
    m.Write(bytes.data(), static_cast<int>(bytes.size()));
}

// Reads the buffer directly, so the stream's position does not move.
std::string Content(TMemoryStream& m) {
    return std::string(static_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.GetSize()));
}

// Gives the thrown int, or 0 if nothing was thrown. Exceptions of other types pass through and
// fail the test.
int Thrown(const std::function<void()>& fn) {
    try {
        fn();
    } catch (int e) {
        return e;
    }
    return 0;
}

// A source over fixed bytes that gives at most `most` bytes per read and
// may claim a size other than its content; it records each read.
class ChoppySource : public TAbsStream {
public:
    // A negative claim means the true size; 0 is a real claim of an empty source. The size is
    // taken from bytes_, which is declared before claimed_ and so is already filled, while the
    // parameter has been moved from.
    ChoppySource(std::string bytes, int most, i64 claimedSize = -1)
        : bytes_(std::move(bytes)), most_(most), claimed_(claimedSize < 0 ? static_cast<i64>(bytes_.size()) : claimedSize) {}
    i64 GetSize() override { return claimed_; }
    void SetSize(i64) override { throw 255; }
    i64 GetPosition() override { return pos_; }
    void SetPosition(i64 p) override { pos_ = p; }
    int Read(void* buf, int n) override {
        // Recorded before the end check, so requests that give nothing are listed too.
        reads.push_back(n);
        if (n <= 0 || pos_ >= static_cast<i64>(bytes_.size())) return 0;
        const int k = static_cast<int>(std::min<i64>({n, most_, static_cast<i64>(bytes_.size()) - pos_}));
        std::memcpy(buf, bytes_.data() + pos_, static_cast<std::size_t>(k));
        pos_ += k;
        return k;
    }
    int Write(const void*, int) override { return 0; }
    i64 Seek(i64 offset, int origin) override {
        // Seeking from the end uses the claimed size, so the position can land beyond the real
        // bytes, where Read gives 0.
        pos_ = (origin == 0 ? 0 : origin == 1 ? pos_ : claimed_) + offset;
        return pos_;
    }
    std::vector<int> reads;

private:
    std::string bytes_;
    int most_;
    i64 claimed_;
    i64 pos_ = 0;
};

// A destination that takes at most `room` bytes in all, as a disk that
// fills up: a write past it takes what fits, the next one nothing.
class FillingDisk : public TAbsStream {
public:
    explicit FillingDisk(std::size_t room) : room_(room) {}
    i64 GetSize() override { return static_cast<i64>(bytes.size()); }
    void SetSize(i64 n) override { bytes.resize(static_cast<std::size_t>(n)); }
    i64 GetPosition() override { return static_cast<i64>(bytes.size()); }
    void SetPosition(i64) override {}
    int Read(void*, int) override { return 0; }
    int Write(const void* buf, int n) override {
        // The subtraction is unsigned, so bytes must not be longer than room_; writing alone keeps
        // it so. With room for 4096, a first write of 7000 takes 4096 and the next takes 0.
        const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), room_ - bytes.size());
        bytes.append(static_cast<const char*>(buf), k);
        return static_cast<int>(k);
    }
    i64 Seek(i64, int) override { return GetPosition(); }
    std::string bytes;

private:
    std::size_t room_;
};

TEST(MemoryStream, SeekReadAndWrite) {
    TMemoryStream m;
    Fill(m, "0123456789");
    EXPECT_EQ(m.Seek(0, 2), 10);
    EXPECT_EQ(m.Seek(-4, 1), 6);
    // The four refused seeks are a negative target, an unknown origin, one byte past the end, and
    // a sum that would overflow. None may move the position from 6.
    EXPECT_EQ(Thrown([&] { m.Seek(-1, 0); }), 255);
    EXPECT_EQ(Thrown([&] { m.Seek(5, 3); }), 255);
    EXPECT_EQ(Thrown([&] { m.Seek(11, 0); }), 255);
    EXPECT_EQ(Thrown([&] { m.Seek(INT64_MAX, 2); }), 255);
    EXPECT_EQ(m.GetPosition(), 6);
    char buf[16] = {};
    // A negative count reads nothing and leaves the position.
    EXPECT_EQ(m.Read(buf, -1), 0);
    EXPECT_EQ(m.Read(buf, INT32_MIN), 0);
    EXPECT_EQ(m.GetPosition(), 6);
    EXPECT_EQ(m.Read(buf, 16), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(m.Write("ab", -2), 0);
    EXPECT_EQ(m.Write("ab", 0), 0);
    // Writing four bytes at 8 replaces the last two and adds two, so the size grows from 10 to 12.
    m.SetPosition(8);
    EXPECT_EQ(m.Write("abcd", 4), 4);
    EXPECT_EQ(Content(m), "01234567abcd");
    m.SetSize(3);
    // The position stood at 12 and is pulled back to the new end.
    EXPECT_EQ(m.GetPosition(), 3);
    EXPECT_EQ(Thrown([&] { m.SetSize(-1); }), 255);
}

TEST(MemoryStream, CopyFromGoesInBlocks) {
    const std::string bytes = Pattern(100'000);
    ChoppySource src(bytes, INT32_MAX);
    TMemoryStream dst;
    EXPECT_EQ(dst.CopyFrom(&src, 100'000), 100'000);
    // The second request is only the remainder, 100,000 - 61,440 = 38,560, and no further read
    // follows once the count is reached.
    EXPECT_EQ(src.reads, (std::vector<int>{61'440, 38'560}));
    EXPECT_EQ(Content(dst), bytes);
    // Below 1: the whole source from its start, wherever it stood.
    TMemoryStream again;
    src.SetPosition(99'000);
    EXPECT_EQ(again.CopyFrom(&src, 0), 100'000);
    EXPECT_EQ(Content(again), bytes);
    TMemoryStream empty, none;
    EXPECT_EQ(none.CopyFrom(&empty, -1), 0);
    // A source that ends early gives what it has.
    ChoppySource shortSource("abc", 2, 1000);
    TMemoryStream part;
    // The source gives 2 bytes, then 1, then none. A short read does not end the copy; an empty
    // one does.
    EXPECT_EQ(part.CopyFrom(&shortSource, 0), 3);
    EXPECT_EQ(Content(part), "abc");
}

TEST(MemoryStream, LoadFromStreamKeepsOnlyWhatWasRead) {
    const std::string bytes = Pattern(70'000);
    // A claim larger than the content must not leave padding, and a claim of 0 loads nothing
    // although the source holds bytes.
    struct Case {
        const char* what;
        int most;
        i64 claimed;
        std::string expected;
    } cases[] = {
        {"whole reads", INT32_MAX, -1, bytes},
        {"short reads", 999, -1, bytes},
        {"source smaller than it claims", 4096, 90'000, bytes},
        {"empty", 10, 0, ""},
    };
    for (const auto& c : cases) {
        ChoppySource src(bytes, c.most, c.claimed);
        TMemoryStream m;
        // Longer than any expected result, so old bytes left behind would show.
        Fill(m, std::string(200'000, 'x'));
        m.SetPosition(5);
        m.LoadFromStream(&src);
        EXPECT_EQ(Content(m), c.expected) << c.what;
        // The position is kept if it still fits, and otherwise lowered to the new size: 5 for
        // 70,000 bytes, 0 for none.
        EXPECT_EQ(m.GetPosition(), std::min<i64>(5, static_cast<i64>(c.expected.size()))) << c.what;
    }
}

TEST(MemoryStream, LoadFromStreamRefusesSizesAboveTheCap) {
    // The cap is not tied to one stream, so the test puts it back at the end. The checks in
    // between do not stop the test on failure, so that line is reached.
    const u64 previous = SetStreamLoadCap(1 << 20);
    ChoppySource huge("abc", 3, i64{1} << 40);
    TMemoryStream m;
    Fill(m, "kept");
    EXPECT_EQ(Thrown([&] { m.LoadFromStream(&huge); }), 255);
    EXPECT_EQ(Content(m), "kept");
    // The refusal comes from the claimed size alone, before anything is read or the old content is
    // dropped.
    EXPECT_TRUE(huge.reads.empty());
    SetStreamLoadCap(previous);
    EXPECT_EQ(StreamLoadCap(), previous);
}

TEST(MemoryStream, DiscardHeadAndShrink) {
    const std::string bytes = Pattern(200'000);
    TMemoryStream m;
    Fill(m, bytes);
    m.SetPosition(150'000);
    m.DiscardHead(100'000);
    EXPECT_EQ(m.GetPosition(), 50'000);
    EXPECT_EQ(m.GetSize(), 100'000);
    // Only the bytes before the position are compared, here the old 100,000 to 149,999.
    EXPECT_EQ(Content(m).substr(0, 50'000), bytes.substr(100'000, 50'000));
    // n above the position is lowered to it.
    m.DiscardHead(1'000'000);
    EXPECT_EQ(m.GetPosition(), 0);
    // The sum is 100,000, the size before this call, so the size does not shrink by the 50,000
    // that the position drops.
    EXPECT_EQ(m.GetSize(), 65'536 + 34'464);
    TMemoryStream small;
    Fill(small, "abcdef");
    small.SetPosition(4);
    small.DiscardHead(3);
    EXPECT_EQ(small.GetPosition(), 1);
    EXPECT_EQ(Content(small).substr(0, 1), "d");
}

TEST(FileStreams, OpenCreateAndClose) {
    TempDir dir;
    EXPECT_EQ(Thrown([&] { TFileStream f(dir.File("missing").c_str(), 0); }), 255);
    EXPECT_EQ(VRQ_StreamFileCreate(nullptr, dir.File("missing").c_str(), 0), nullptr);
    EXPECT_EQ(VRQ_StreamFileCreateW(nullptr, u"/no/such/file", 0), nullptr);

    TMemoryStream empty;
    empty.SaveToFile(dir.File("empty").c_str());
    EXPECT_EQ(TempDir::Read(dir.File("empty")), "");

    const std::string bytes = Pattern(150'000);
    TMemoryStream m;
    Fill(m, bytes);
    m.SaveToFile(dir.File("data").c_str());
    EXPECT_EQ(TempDir::Read(dir.File("data")), bytes);
    TMemoryStream back;
    back.LoadFromFile(dir.File("data").c_str());
    EXPECT_EQ(Content(back), bytes);
    const std::string d = dir.Dir();
    TMemoryStream wide;
    // The name is joined without a separator, so this relies on Dir() ending in one.
    wide.LoadFromFileW((std::u16string(d.begin(), d.end()) + u"data").c_str());
    EXPECT_EQ(Content(wide), bytes);

    int fd = -1;
    {
        TFileStream f(dir.File("data").c_str(), 2);
        fd = f.GetHandle();
        EXPECT_EQ(f.GetFileName(), dir.File("data"));
        EXPECT_EQ(f.GetSize(), 150'000);
        f.SetSize(10);
        // The position follows the cut, so "xy" lands at offset 10 and the size becomes 12.
        EXPECT_EQ(f.GetPosition(), 10);
        EXPECT_EQ(f.Write("xy", 2), 2);
        EXPECT_EQ(f.GetSize(), 12);
        char buf[4];
        EXPECT_EQ(f.Read(buf, -3), 0);
        EXPECT_EQ(f.Read(buf, 4), 0);
    }
    // Checked before the next open, which could reuse the same descriptor number and hide a
    // missing close.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the file stream closes its descriptor";
    EXPECT_EQ(TempDir::Read(dir.File("data")), bytes.substr(0, 10) + "xy");

    fd = ::open(dir.File("data").c_str(), O_RDONLY);
    {
        THandleStream h(fd);
        EXPECT_EQ(h.GetSize(), 12);
        TMemoryStream loaded;
        loaded.LoadFromStream(&h);
        EXPECT_EQ(Content(loaded), bytes.substr(0, 10) + "xy");
        EXPECT_EQ(Thrown([&] { h.SetSize(0); }), 255) << "a read-only descriptor cannot be truncated";
    }
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the handle stream leaves its descriptor open";
    ::close(fd);
}

TEST(StreamInterface, CatchesAtTheEdge) {
    VRQ_StreamFree(nullptr);
    EXPECT_EQ(VRQ_StreamGetSize(nullptr), -1);
    TAbsStream* m = VRQ_StreamMemCreate(nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(VRQ_StreamWrite(m, "hello", 5), 5);
    EXPECT_EQ(VRQ_StreamGetSize(m), 5);
    EXPECT_FALSE(VRQ_StreamSetPosition(m, -1));
    EXPECT_FALSE(VRQ_StreamSetPosition(m, 6));
    // Unlike the class method, which throws on an unknown origin, this answers -1.
    EXPECT_EQ(VRQ_StreamSeek(m, 0, 7), -1);
    EXPECT_TRUE(VRQ_StreamSetPosition(m, 1));
    char buf[8] = {};
    EXPECT_EQ(VRQ_StreamRead(m, buf, 8), 4);
    EXPECT_EQ(std::string(static_cast<const char*>(VRQ_StreamMemGetBuf(m)), 5), "hello");
    TAbsStream* copy = VRQ_StreamMemCreate(nullptr);
    // A count of 0 copies from the start, although the read above left m at its end.
    EXPECT_EQ(VRQ_StreamCopyFrom(copy, m, 0), 5);
    EXPECT_TRUE(VRQ_StreamLoadFromStream(copy, m));
    EXPECT_FALSE(VRQ_StreamLoadFromStream(copy, copy));
    EXPECT_FALSE(VRQ_StreamLoadFromStream(copy, nullptr));
    // Still 5, so the load replaced the earlier copy instead of adding to it, and the two refused
    // loads changed nothing.
    EXPECT_EQ(VRQ_StreamGetSize(copy), 5);
    TempDir dir;
    // This mode makes the missing file, where mode 0 gives null.
    TAbsStream* file = VRQ_StreamFileCreate(nullptr, dir.File("f").c_str(), 0xFF00);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(VRQ_StreamMemGetBuf(file), nullptr);
    EXPECT_EQ(VRQ_StreamCopyFrom(file, m, -1), 5);
    VRQ_StreamFree(file);
    EXPECT_EQ(TempDir::Read(dir.File("f")), "hello");
    VRQ_StreamFree(copy);
    VRQ_StreamFree(m);
}

}  // namespace

// A load answers false when its destination took less than the source
// gave, and keeps what it took; a source that ends before the size it
// reported is loaded whole, as a memory stream loads it.
TEST(StreamInterface, ALoadIsWholeOrAnswersFalse) {
    const std::string bytes = Pattern(100'000);
    // Reads give at most 7,000 bytes, so 63,000 is nine full reads: the disk fills exactly as a
    // write ends, and the next one takes nothing.
    struct Case {
        const char* what;
        std::size_t room;
        i64 claimed;
        bool loaded;
        std::size_t kept;
    } cases[] = {
        {"room for all", 100'000, -1, true, 100'000},
        {"a disk that fills within the first block", 4096, -1, false, 4096},
        {"a disk that fills just between two writes", 63'000, -1, false, 63'000},
        {"one byte short", 99'999, -1, false, 99'999},
        {"a source that ends before its size", 200'000, 150'000, true, 100'000},
    };
    for (const auto& c : cases) {
        ChoppySource src(bytes, 7'000, c.claimed);
        FillingDisk disk(c.room);
        EXPECT_EQ(VRQ_StreamLoadFromStream(&disk, &src), c.loaded) << c.what;
        EXPECT_EQ(disk.bytes, bytes.substr(0, c.kept)) << c.what;
    }
    ChoppySource empty("", 10);
    FillingDisk none(0);
    // With nothing to store, a destination without room still counts as a whole load.
    EXPECT_TRUE(VRQ_StreamLoadFromStream(&none, &empty));
    // The copy itself counts what the destination took.
    ChoppySource src(bytes, INT32_MAX);
    FillingDisk disk(4096);
    EXPECT_EQ(VRQ_StreamCopyFrom(&disk, &src, 0), 4096);
}
