// The block cache behind the runtime's tables: blocks come back zeroed,
// keep their bytes through a resize, and may be freed on another thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/block_cache.h"
#include "runtime/lobject.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "tests/runtime/value_state_fixture.h"

namespace {

bool AllZero(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

TEST(BlockCache, ReusedAndFreshBlocksAreZeroed) {
    // Sizes at class edges, inside a class, beyond the cached sizes, and
    // large enough for huge pages with an end off a page boundary.
    for (const std::size_t n : {std::size_t{1}, std::size_t{32}, std::size_t{33}, std::size_t{640},
                                vrq_blocks::kLargestCached, vrq_blocks::kLargestCached + 1, std::size_t{1} << 20,
                                (std::size_t{9} << 20) + 3}) {
        for (int round = 0; round < 3; ++round) {
            void* p = vrq_blocks::Alloc(n);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(AllZero(p, n)) << n;
            std::memset(p, 0xA5, n);
            vrq_blocks::Free(p);
        }
    }
}

TEST(BlockCache, ResizeKeepsTheBytes) {
    struct Case {
        std::size_t from, to;
    };
    const Case cases[] = {{16, 24}, {24, 16}, {40, 4000}, {4000, 40}, {100, 10000}, {10000, 100}, {5000, 9000},
                          {std::size_t{1} << 20, (std::size_t{9} << 20) + 5}};
    for (const Case& c : cases) {
        auto* p = static_cast<unsigned char*>(vrq_blocks::Alloc(c.from));
        for (std::size_t i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
        auto* q = static_cast<unsigned char*>(vrq_blocks::Realloc(p, c.to));
        ASSERT_NE(q, nullptr);
        for (std::size_t i = 0; i < std::min(c.from, c.to); ++i)
            ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1)) << c.from << " -> " << c.to << " at " << i;
        vrq_blocks::Free(q);
    }
    void* fresh = vrq_blocks::Realloc(nullptr, 48);
    EXPECT_TRUE(AllZero(fresh, 48));
    vrq_blocks::Free(fresh);
    vrq_blocks::Free(nullptr);
}

TEST(BlockCache, BlocksFreedOnAnotherThreadAndThreadsThatEnd) {
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(vrq_blocks::Alloc(static_cast<std::size_t>(16 + i % 300)));
    std::thread other([&] {
        for (void* p : blocks) vrq_blocks::Free(p);
        // Blocks this thread keeps are given back when it ends.
        for (int i = 0; i < 100; ++i) vrq_blocks::Free(vrq_blocks::Alloc(64));
    });
    other.join();
    for (int i = 0; i < 1000; ++i) vrq_blocks::Free(vrq_blocks::Alloc(static_cast<std::size_t>(16 + i % 300)));
}

class BlockCacheTables : public ValueStateTest {};

TEST_F(BlockCacheTables, TablesMadeAgainFromKeptBlocksCountTheSameMemory) {
    // The interned key stays until the state collects; the tables' bytes
    // are counted alike in every round and given back in full.
    int64_t first = 0, afterFree = 0;
    for (int round = 0; round < 3; ++round) {
        TObject rows;
        VRQ_ForceTable(&L, &rows, 0);
        for (int r = 0; r < 2000; ++r) {
            TObject* row = VRQ_HashSetInt(&L, rows.value.h, r);
            VRQ_ForceTable(&L, row, 0);
            for (int f = 0; f < 12; ++f) VRQ_SetInt(&L, VRQ_HashSetInt(&L, row->value.h, f), r + f);
            VRQ_SetInt(&L, VRQ_HashSetSZString(&L, row->value.h, "name"), r);
        }
        if (round == 0) first = L.memBytes;
        EXPECT_EQ(L.memBytes, first);
        for (int r = 0; r < 2000; r += 97) {
            TObject* row = VRQ_HashGetInt(rows.value.h, r);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(+VRQ_HashGetInt(row->value.h, 11)->value.i, r + 11);
            EXPECT_EQ(+VRQ_HashGetSZString(&L, row->value.h, "name")->value.i, r);
        }
        VRQ_FreeObjectContent(&L, &rows);
        if (round == 0) afterFree = L.memBytes;
        EXPECT_EQ(L.memBytes, afterFree);
        EXPECT_LT(L.memBytes, first / 100);
    }
}

}  // namespace
