/*
 * Checks the state's table of interned strings: one record per distinct byte sequence, found
 * through a hash and an array of chained buckets. The tests intern with VRQ_SNewLstr or VRQ_SNew
 * and look up with VRQ_SGetLstr, which adds nothing, to see whether the same record comes back.
 * L.strUsed and L.memBytes back this up by showing whether a record or memory was added. The
 * collection and threading tests build a state of their own, because they run VRQ_SFreeAll
 * themselves and then expect memBytes to be zero.
 */
#include "runtime/lstring.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "value_state_fixture.h"

namespace {

using Interning = ValueStateTest;

TEST_F(Interning, SameBytesGiveTheSameRecordOnce) {
    int64_t before = L.memBytes;
    TLstr* a = VRQ_SNewLstr(&L, "key", 3);
    TLstr* b = VRQ_SNew(&L, "key");
    EXPECT_EQ(a, b);
    EXPECT_EQ(L.strUsed, 1u);
    // A record costs its text length plus 37 bytes, so "key" adds 40, and the second call for the
    // same bytes must add nothing.
    EXPECT_EQ(L.memBytes, before + 3 + 37);
    EXPECT_EQ(a->L, &L);
    EXPECT_EQ(a->len, 3u);
    EXPECT_STREQ(a->str, "key");
    EXPECT_EQ(a->reserved, 0u);
    EXPECT_EQ(VRQ_SGetLstr(&L, "key", 3, nullptr), a);
    VRQ_SFree(&L, a);  // records live on
    EXPECT_EQ(VRQ_SGetLstr(&L, "key", 3, nullptr), a);
}

TEST_F(Interning, HashValues) {
    struct Case {
        std::string text;
        uint32_t hash;
    };
    const Case cases[] = {
        {"", 0u},
        {"a", 128u},
        {"ab", 5217u},
        {"hello", 286121959u},
        {"\xff\x80", 10525u},  // bytes count as unsigned
        {std::string(100, 'x'), 3228u},
    };
    for (const Case& c : cases) {
        // Starts at 1 because the empty text hashes to 0: a lookup that missed without writing the
        // hash would be noticed there too.
        uint32_t h = 1;
        EXPECT_EQ(VRQ_SGetLstr(&L, c.text.data(), c.text.size(), &h), nullptr);
        EXPECT_EQ(h, c.hash) << c.text.substr(0, 8);
        EXPECT_EQ(VRQ_SNewLstr(&L, c.text.data(), c.text.size())->hash, c.hash);
    }
}

TEST_F(Interning, LongTextsDifferingAfterTheHashedPrefixStayApart) {
    // 100 bytes hash only their first 33.
    std::string a(100, 'q'), b(100, 'q');
    // Byte 99 lies past the hashed prefix, so both texts share a bucket and only a comparison of
    // their bytes can tell them apart.
    b[99] = 'z';
    uint32_t ha = 0, hb = 0;
    VRQ_SGetLstr(&L, a.data(), a.size(), &ha);
    VRQ_SGetLstr(&L, b.data(), b.size(), &hb);
    EXPECT_EQ(ha, hb);
    TLstr* ra = VRQ_SNewLstr(&L, a.data(), a.size());
    TLstr* rb = VRQ_SNewLstr(&L, b.data(), b.size());
    EXPECT_NE(ra, rb);
    EXPECT_EQ(VRQ_SNewLstr(&L, b.data(), b.size()), rb);
    EXPECT_EQ(VRQ_SGetLstr(&L, a.data(), 99, nullptr), nullptr);  // a prefix is another string
    EXPECT_EQ(L.strUsed, 2u);
}

TEST_F(Interning, EmbeddedNulBytes) {
    TLstr* full = VRQ_SNewLstr(&L, "a\0b", 3);
    // Without a length the text ends at its first NUL, so this interns just "a".
    TLstr* cut = VRQ_SNew(&L, "a\0b");
    EXPECT_NE(full, cut);
    EXPECT_EQ(full->len, 3u);
    EXPECT_EQ(std::string(full->str, 4), std::string("a\0b\0", 4));
    EXPECT_EQ(cut->len, 1u);
    EXPECT_EQ(VRQ_SNew(&L, nullptr), VRQ_SNewLstr(&L, "", 0));
}

TEST_F(Interning, BucketArrayDoublesOnThe65thString) {
    std::vector<TLstr*> records;
    for (int i = 0; i < 64; ++i) records.push_back(VRQ_SNew(&L, ("s" + std::to_string(i)).c_str()));
    EXPECT_EQ(L.strSize, 64u);
    int64_t before = L.memBytes;
    records.push_back(VRQ_SNew(&L, "s64"));
    EXPECT_EQ(L.strSize, 128u);
    // The 64 added bucket pointers take 8 bytes each, 512 together; the rest is the record of
    // "s64".
    EXPECT_EQ(L.memBytes, before + 512 + 3 + 37);
    for (int i = 0; i < 65; ++i) {
        std::string text = "s" + std::to_string(i);
        TLstr* r = VRQ_SGetLstr(&L, text.data(), text.size(), nullptr);
        EXPECT_EQ(r, records[i]) << text;
        // Every record sits in the bucket of its hash.
        bool found = false;
        // The bucket count is a power of two, so the mask picks the bucket. A record left in its
        // old bucket by the resize would be missed by lookups, and its text could then be interned
        // twice.
        for (TLstr* s = L.strBuckets[r->hash & (L.strSize - 1)]; s; s = s->next) found |= s == r;
        EXPECT_TRUE(found) << text;
    }
}

TEST_F(Interning, ExplicitResize) {
    TLstr* r = VRQ_SNew(&L, "x");
    int64_t before = L.memBytes;
    VRQ_SResize(&L, &L.strSize, 16);
    EXPECT_EQ(L.strSize, 16u);
    // Going from 64 to 16 buckets gives back 48 pointers, 384 bytes; the record of "x" must still
    // be reachable in the smaller array.
    EXPECT_EQ(L.memBytes, before - 48 * 8);
    EXPECT_EQ(VRQ_SGetLstr(&L, "x", 1, nullptr), r);
    // Only the state's own table fields are accepted.
    uint32_t other = 0;
    VRQ_SResize(&L, &other, 256);
    EXPECT_EQ(L.strSize, 16u);
}

TEST_F(Interning, TextsTooLongForARecordAreRefused) {
    // The hash reads at most 63 bytes and nothing matches the length, so the
    // refusal comes before any byte beyond them is touched.
    char head[64] = {};
    int64_t before = L.memBytes;
    try {
        VRQ_SNewLstr(&L, head, VRQ_MAX_LSTR_LEN + 1);
        ADD_FAILURE() << "interned";
    } catch (int e) {
        EXPECT_EQ(e, VRQ_EXC_ALLOC);
    }
    EXPECT_EQ(L.memBytes, before);
    EXPECT_EQ(L.strUsed, 0u);
}

TEST(InterningCollect, EmptyTableHalvesAndCountersReturnToZero) {
    VRQ_State L{};
    VRQ_SInit(&L);
    // One collection halves the 64 empty buckets to 32, which leaves 32 * 8 = 256 bytes for
    // VRQ_SFreeAll to give back.
    VRQ_GCCollect(&L, 0);
    EXPECT_EQ(L.strSize, 32u);
    EXPECT_EQ(L.memBytes, 256);
    VRQ_SFreeAll(&L);
    EXPECT_EQ(L.memBytes, 0);
}

TEST(InterningCollect, StringsAndLeftoverTablesAreFreed) {
    VRQ_State L{};
    VRQ_SInit(&L);
    // The count passes 64 and then 128, so the array doubles twice, to 256.
    for (int i = 0; i < 200; ++i) VRQ_SNew(&L, ("k" + std::to_string(i)).c_str());
    EXPECT_EQ(L.strSize, 256u);
    // A table still on the state's list, holding a text value.
    Hash* t = VRQ_NewHash(&L, 8);
    SetText(&L, VRQ_HashSetSZString(&L, t, "name"), "value");
    VRQ_GCCollect(&L, 0);
    EXPECT_EQ(L.strUsed, 0u);
    EXPECT_EQ(L.strSize, 128u);
    EXPECT_EQ(L.tables, nullptr);
    // The array shrinks by one step per collection, 256 to 128, even when no string is left; the
    // remaining 1024 bytes are the buckets alone.
    EXPECT_EQ(L.memBytes, 128 * 8);
    VRQ_SFreeAll(&L);
    EXPECT_EQ(L.memBytes, 0);
}

TEST(InterningShared, ConcurrentInterningKeepsOneRecordPerText) {
    VRQ_State L{};
    VRQ_SInit(&L);
    // Done before the threads start, since they intern in L at the same time without any locking
    // of their own.
    VRQ_SetLockForL(&L);

    constexpr int kThreads = 8;
    constexpr int kTexts = 500;  // enough to resize the bucket array several times
    std::vector<std::vector<TLstr*>> seen(kThreads, std::vector<TLstr*>(kTexts));
    // Holds the threads back until all are created, so that their calls overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kTexts; ++i) {
                // 7 and 500 share no factor, so each thread meets each text exactly once: thread 0
                // goes 0, 7, 14 and thread 1 goes 13, 20, 27. Each writes its own row of seen, so
                // the results need no lock.
                int k = (i * 7 + t * 13) % kTexts;  // each thread in its own order
                std::string text = "shared-" + std::to_string(k);
                seen[t][k] = VRQ_SNewLstr(&L, text.data(), text.size());
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();

    EXPECT_EQ(L.strUsed, static_cast<uint32_t>(kTexts));
    int64_t textBytes = 0;
    for (int k = 0; k < kTexts; ++k) {
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][k], seen[0][k]) << k;
        textBytes += static_cast<int64_t>(vrqLstrBytes(seen[0][k]->len));
    }
    // A text interned twice or a resize counted twice would show here as extra bytes.
    EXPECT_EQ(L.memBytes, static_cast<int64_t>(L.strSize) * 8 + textBytes);

    VRQ_GCCollect(&L, 0);
    VRQ_SFreeAll(&L);
    EXPECT_EQ(L.memBytes, 0);
}

}  // namespace
