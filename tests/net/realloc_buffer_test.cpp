#include "net/realloc_buffer.h"

#include <cstring>

#include <gtest/gtest.h>

#include "net/send_buffer.h"

namespace {

TEST(ReallocBuffer, GrowsAndShrinksOnlyWhenLargeAndMostlyUnused) {
    struct Step {
        std::size_t from_capacity;
        std::size_t resize_to;
        std::size_t capacity_after;
    } steps[] = {
        {32768, 84, 32768},         // small blocks are kept
        {32768, 40000, 40000},      // growth is exact
        {40000, 100, 40000},        // below the shrink threshold
        {2000000, 100, 100},        // large and mostly unused: exactly the size
        {2000000, 1000000, 1000000},
        {2000000, 1000001, 2000000},  // less than twice: kept
        {0x100000, 0, 0},           // a large block resized to 0 is released
    };
    for (const Step& s : steps) {
        ReallocBuffer b(s.from_capacity);
        std::memset(b.getPtr(), 'h', 84 < s.from_capacity ? 84 : s.from_capacity);
        b.resize(s.resize_to);
        EXPECT_EQ(b.capacity(), s.capacity_after) << s.from_capacity << " -> " << s.resize_to;
        EXPECT_EQ(b.size(), s.resize_to);
        if (s.resize_to >= 84) {
            EXPECT_EQ(b[83], 'h');  // content kept
        }
        if (s.capacity_after == 0) {
            EXPECT_EQ(b.getPtr(), nullptr);
        }
    }
    ReallocBuffer e;
    EXPECT_TRUE(e.empty());
    e.extend(10);
    EXPECT_EQ(e.capacity(), 10u);
    e.extend(5);
    EXPECT_EQ(e.capacity(), 10u);

    // shrink gives memory back whatever the size in use, keeping the bytes
    // that still fit; a block at or below the size asked is left alone.
    ReallocBuffer big(3000000);
    std::memset(big.getPtr(), 'g', 32768);
    big.shrink(32768);
    EXPECT_EQ(big.capacity(), 32768u);
    EXPECT_EQ(big.size(), 32768u);
    EXPECT_EQ(big[32767], 'g');
    big.resize(84);
    big.shrink(40000);
    EXPECT_EQ(big.capacity(), 32768u);
    EXPECT_EQ(big.size(), 84u);
}

TEST(SharedConstBuffer, CopiesShareOneImmutableBlock) {
    shared_const_buffer a(std::string("abc"));
    shared_const_buffer b = a;
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(b.length, 3u);
    EXPECT_EQ(std::string(static_cast<const char*>(b.buffer.data()), b.buffer.size()), "abc");
    EXPECT_EQ(b.end() - b.begin(), 1);
    shared_const_buffer empty(std::string{});
    EXPECT_EQ(empty.buffer.data(), nullptr);
    EXPECT_EQ(empty.length, 0u);
}

}  // namespace
