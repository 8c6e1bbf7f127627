/*
 * Pins down the growable byte buffer: how capacity grows and shrinks, how reads and writes move
 * the shared position, and what happens on failure. The tests look straight at the public fields,
 * because size, capacity and position change by different rules. A buffer may own its memory or
 * borrow it from the caller, and borrowed memory must refuse changes. Errors arrive as a thrown
 * int, which thrown_code turns into a value to compare.
 */
#include "runtime/tstream.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Goes by size, as the bytes have no terminator; a stream without memory reads as empty text.
std::string content(const TStream& s) {
    return s.data ? std::string(reinterpret_cast<const char*>(s.data), s.size) : std::string();
}

void write_text(TStream& s, const std::string& t) { s.Write(t.data(), t.size()); }

TEST(TStream, FreshBufferIsEmptyAndOwned) {
    TStream s;
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.capacity, 0u);
    EXPECT_EQ(s.position, 0u);
    EXPECT_EQ(s.lastObjType, 0);
    EXPECT_EQ(s.ownsData, 1);
}

TEST(TStream, CapacityStartsAt256AndDoubles) {
    struct Case {
        std::vector<unsigned long> writes;
        u64 capacity;
    };
    // Capacity doubles until the content fits: 5000 bytes pass 256, 512, 1024, 2048 and 4096 and
    // stop at 8192. Exactly 256 still fits the first block, while three writes of 100 need 300 and
    // so 512.
    const Case cases[] = {
        {{1}, 256},       {{256}, 256},     {{257}, 512},         {{1000}, 1024},
        {{256, 1}, 512},  {{100, 100, 100}, 512}, {{5000}, 8192}, {{0}, 0},
    };
    for (const Case& c : cases) {
        TStream s;
        u64 total = 0;
        for (unsigned long n : c.writes) {
            std::string bytes(n, 'x');
            s.Write(bytes.data(), n);
            total += n;
        }
        EXPECT_EQ(s.capacity, c.capacity) << "after " << c.writes.size() << " writes, " << total << " bytes";
        EXPECT_EQ(s.size, total);
        EXPECT_EQ(s.position, total);
    }
}

TEST(TStream, ZeroLengthOperationsNeverAllocate) {
    TStream s;
    s.Write("abc", 0);
    s.Append(0);
    s.ExpandSize(0);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.capacity, 0u);
    EXPECT_EQ(s.size, 0u);
}

TEST(TStream, WriteInsideOverwritesAndPastEndExtends) {
    TStream s;
    write_text(s, "abcdef");
    s.position = 2;
    write_text(s, "XY");
    EXPECT_EQ(content(s), "abXYef");
    EXPECT_EQ(s.position, 4u);
    EXPECT_EQ(s.size, 6u);

    // Three bytes from 5 overwrite the f and end at 8, so the size grows from 6 to 8; the single
    // byte then makes it 9.
    s.position = 5;
    write_text(s, "123");
    s.Write('!');
    EXPECT_EQ(content(s), "abXYe123!");
    EXPECT_EQ(s.position, 9u);
}

TEST(TStream, AppendReservesAndExpandSizeOnlyMakesRoom) {
    TStream s;
    write_text(s, "hd");
    s.Append(4);
    EXPECT_EQ(s.size, 6u);
    EXPECT_EQ(s.position, 6u);
    // The bytes are filled in afterwards at offset 2, the size before Append. The pointer is read
    // from the stream anew because growing may move the memory.
    std::memcpy(s.data + 2, "BODY", 4);
    EXPECT_EQ(content(s), "hdBODY");

    // Room for 1000 more bytes after the 6 present makes 1006, hence 1024.
    s.ExpandSize(1000);
    EXPECT_EQ(s.capacity, 1024u);
    EXPECT_EQ(s.size, 6u);
    EXPECT_EQ(s.position, 6u);
    EXPECT_EQ(content(s), "hdBODY");
}

TEST(TStream, ReadStopsAtTheEnd) {
    TStream s;
    write_text(s, "0123456789");
    s.position = 6;
    char buf[16] = {};
    // Four bytes remain behind position 6, so a request for 10 returns 4.
    EXPECT_EQ(s.Read(buf, 10), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(s.position, 10u);
    EXPECT_EQ(s.Read(buf, 10), 0u);
    EXPECT_EQ(s.position, 10u);

    TStream empty;
    EXPECT_EQ(empty.Read(buf, 10), 0u);
}

// Shrinking halves the capacity at most once per call, and just when the new size is below half:
// 1000 to 100 bytes goes from 1024 to 512, not to 128. 128 of 256 is exactly half and changes
// nothing.
TEST(TStream, SetSizeGrowsOrHalvesCapacityAndClampsPosition) {
    struct Case {
        unsigned long fill;  // bytes written first
        u64 capacityBefore;
        unsigned long newSize;
        u64 capacityAfter;
        u64 positionAfter;
    };
    const Case cases[] = {
        {10, 256, 300, 512, 10},     // grows before the size changes
        {1000, 1024, 100, 512, 100}, // halves once, position clamped
        {10, 256, 0, 128, 0},
        {10, 256, 200, 256, 10},     // at least half: unchanged
        {10, 256, 128, 256, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newSize);
        TStream s;
        std::string bytes(c.fill, 'z');
        write_text(s, bytes);
        // An ASSERT, because the later expectations make sense from this capacity alone.
        ASSERT_EQ(s.capacity, c.capacityBefore);
        s.SetSize(c.newSize);
        EXPECT_EQ(s.capacity, c.capacityAfter);
        EXPECT_EQ(s.size, c.newSize);
        EXPECT_EQ(s.position, c.positionAfter);
        // The kept prefix survives the reallocation.
        const u64 kept = std::min<u64>(c.fill, c.newSize);
        // Growing gives no promise here about the bytes past the old content, so just the shared
        // prefix is compared.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data), kept), bytes.substr(0, kept));
    }
    TStream fresh;
    fresh.SetSize(0);
    EXPECT_EQ(fresh.capacity, 0u);
    EXPECT_EQ(fresh.data, nullptr);
}

// Clear gives up the memory but leaves lastObjType alone, and the stream can be written again.
TEST(TStream, ClearReleasesAndKeepsLastObjType) {
    TStream s;
    write_text(s, "payload");
    s.lastObjType = 7;
    s.Clear();
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.capacity, 0u);
    EXPECT_EQ(s.position, 0u);
    EXPECT_EQ(s.lastObjType, 7);
    write_text(s, "again");
    EXPECT_EQ(content(s), "again");
}

TEST(TStream, BorrowedBufferIsReadOnlyAndClearLeavesCallerBytes) {
    char caller[] = "caller bytes";
    TStream s;
    s.data = reinterpret_cast<unsigned char*>(caller);
    // Covers "caller" without the rest of the array, so a read of 8 must stop at 6.
    s.size = 6;
    s.ownsData = 0;

    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 6u);
    EXPECT_EQ(std::string(buf, 6), "caller");

    s.position = 0;
    EXPECT_THROW(s.Write('x'), int);
    EXPECT_THROW(s.Write("xy", 2), int);
    EXPECT_THROW(s.Append(1), int);
    EXPECT_THROW(s.ExpandSize(1), int);
    EXPECT_THROW(s.SetSize(2), int);
    EXPECT_STREQ(caller, "caller bytes");

    s.Clear();  // must not free the caller's array
    EXPECT_EQ(s.data, nullptr);
    // Clear makes the stream an owner again, so the next write allocates memory of its own.
    EXPECT_EQ(s.ownsData, 1);
    write_text(s, "own");
    EXPECT_EQ(content(s), "own");
    EXPECT_STREQ(caller, "caller bytes");
}

// Gives the thrown int, or 0 when op returns normally. Other exception types pass through and fail
// the test.
int thrown_code(void (*op)(TStream&), TStream& s) {
    try {
        op(s);
    } catch (int code) {
        return code;
    }
    return 0;
}

TEST(TStream, OversizedRequestsThrow255AndLeaveBufferIntact) {
    using Op = void (*)(TStream&);
    // The stream holds 3 bytes when these run. 3 + (ULONG_MAX - 2) wraps to 0, so a check of the
    // sum alone would let it pass. ExpandSize adds to the content and exceeds the limit with
    // kMaxCapacity itself, whereas SetSize takes the whole size and needs one more. The huge Write
    // has to be refused before its short source is read.
    const Op ops[] = {
        [](TStream& s) { s.Append(ULONG_MAX); },
        [](TStream& s) { s.Append(ULONG_MAX - 2); },  // position + n wraps
        [](TStream& s) { s.ExpandSize(TStream::kMaxCapacity); },
        [](TStream& s) { s.SetSize(TStream::kMaxCapacity + 1); },
        [](TStream& s) { s.SetSize(ULONG_MAX); },
        [](TStream& s) { s.Write("x", ULONG_MAX - 1); },
    };
    for (std::size_t i = 0; i < std::size(ops); ++i) {
        SCOPED_TRACE(i);
        TStream s;
        write_text(s, "abc");
        EXPECT_EQ(thrown_code(ops[i], s), 255);
        EXPECT_EQ(content(s), "abc");
        EXPECT_EQ(s.capacity, 256u);
        EXPECT_EQ(s.position, 3u);
    }
}

TEST(TStream, FailedGrowthLosesContentUntilClear) {
    TStream s;
    write_text(s, "abc");
    // Within the buffer's own limit, but larger than any address space.
    const unsigned long huge = 1ul << 47;
    // With the 3 bytes present this asks for exactly 2^47, a power of two, so the doubled capacity
    // equals huge.
    EXPECT_EQ(thrown_code([](TStream& t) { t.ExpandSize((1ul << 47) - 3); }, s), 255);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.capacity, huge);
    // The recorded capacity would have room, but there is no memory behind it, so even one byte
    // must throw.
    EXPECT_EQ(thrown_code([](TStream& t) { t.Write('x'); }, s), 255);
    char buf[4];
    EXPECT_EQ(s.Read(buf, 4), 0u);
    // Resets the capacity along with the rest, after which writing allocates afresh.
    s.Clear();
    write_text(s, "ok");
    EXPECT_EQ(content(s), "ok");
}

}  // namespace
