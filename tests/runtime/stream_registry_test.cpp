/*
 * Tests the registry that tracks live stream handles and the calls that read a handle's data
 * pointer and size. A handle is filled, added to the registry, queried through plain or
 * caller-owned info records, and released by a delete that also ends its registration. Handles
 * that are null or not registered must yield a null pointer and zero size. The last test runs the
 * same cycle from several threads at once against the one shared registry.
 */
#include "runtime/stream_registry.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/alloc.h"

namespace {

// The length leaves out the terminator, so "hello" gives a stream of 5 bytes. The caller releases
// the result with VRQ_DelStrm, which also deletes the record.
TStream* new_handle(const char* text) {
    auto* h = new TStream;
    h->Write(text, std::char_traits<char>::length(text));
    VRQ_AddStrm(h);
    return h;
}

TEST(StreamRegistry, HandleLivesFromAddUntilDel) {
    TStream* h = new_handle("hello");
    EXPECT_TRUE(VRQ_CheckStrm(h));
    VRQ_AddStrm(h);  // a second add changes nothing
    EXPECT_TRUE(VRQ_CheckStrm(h));

    VRQ_StreamInfo info{};
    VRQ_StrmInfo(h, &info);
    EXPECT_EQ(info.data, h->data);
    EXPECT_EQ(info.size, 5u);

    VRQ_DelStrm(h);
    EXPECT_FALSE(VRQ_CheckStrm(h));
    VRQ_DelStrm(h);  // second release finds nothing and frees nothing
    VRQ_StrmInfo(h, &info);
    EXPECT_EQ(info.data, nullptr);
    EXPECT_EQ(info.size, 0u);
}

TEST(StreamRegistry, NullAndUnknownHandlesAreHarmless) {
    TStream local;  // never registered: deleting it would be fatal
    local.Write("abc", 3);

    VRQ_AddStrm(nullptr);
    VRQ_DelStrm(nullptr);
    VRQ_DelStrm(&local);
    EXPECT_FALSE(VRQ_CheckStrm(nullptr));
    EXPECT_FALSE(VRQ_CheckStrm(&local));

    for (TStream* h : {static_cast<TStream*>(nullptr), &local}) {
        // Starting from nonzero fields proves that the call itself clears the record for a handle
        // it does not know.
        VRQ_StreamInfo info{reinterpret_cast<void*>(1), 99};
        VRQ_StrmInfo(h, &info);
        EXPECT_EQ(info.data, nullptr);
        EXPECT_EQ(info.size, 0u);

        VRQ_StreamInfoEx ex{reinterpret_cast<void*>(1), 99};
        EXPECT_EQ(VRQ_StrmInfoEx(h, &ex), nullptr);
        EXPECT_EQ(ex.data, nullptr);
        EXPECT_EQ(ex.size, 0u);
    }
    EXPECT_EQ(local.size, 3u);
}

TEST(StreamRegistry, InfoReportsLow32BitsAndExReportsFullSize) {
    // A 5 GiB size, stood up over a small borrowed block.
    static unsigned char bytes[8] = {};
    auto* h = new TStream;
    h->data = bytes;
    // Keeps the release of the record from freeing the static array.
    h->ownsData = 0;
    h->size = (u64{5} << 30) + 7;
    VRQ_AddStrm(h);

    VRQ_StreamInfo info{};
    VRQ_StrmInfo(h, &info);
    EXPECT_EQ(info.data, bytes);
    // 5 GiB is 4 GiB plus 1 GiB; the 4 GiB part is 2 to the 32nd and drops out, leaving 1 GiB plus
    // 7.
    EXPECT_EQ(info.size, static_cast<u32>((u64{1} << 30) + 7));

    VRQ_StreamInfoEx ex{};
    EXPECT_EQ(VRQ_StrmInfoEx(h, &ex), bytes);
    EXPECT_EQ(ex.size, (u64{5} << 30) + 7);

    VRQ_DelStrm(h);  // deletes the record, leaves the borrowed bytes
    EXPECT_FALSE(VRQ_CheckStrm(h));
}

TEST(StreamRegistry, InfoRecordsRoundTrip) {
    VRQ_StreamInfo* r = VRQ_NewStreamInfo();
    VRQ_StreamInfoEx* rx = VRQ_NewStreamInfoEx();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(rx, nullptr);

    TStream* h = new_handle("payload");
    VRQ_StrmInfo(h, r);
    VRQ_StrmInfoEx(h, rx);
    u32 len = 0;
    u64 lenEx = 0;
    EXPECT_EQ(VRQ_GetStreamInfo(r, &len), h->data);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(VRQ_GetStreamInfoEx(rx, &lenEx), h->data);
    EXPECT_EQ(lenEx, 7u);

    len = 5;
    EXPECT_EQ(VRQ_GetStreamInfo(nullptr, &len), nullptr);
    EXPECT_EQ(len, 0u);

    VRQ_DelStrm(h);
    VRQ_Free(r);
    VRQ_Free(rx);
}

TEST(StreamRegistry, ConcurrentThreadsKeepTheSetConsistent) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Threads report through the atomic counter, which is checked after the joins. Each thread
        // releases every third handle at once, 667 of its 2000, so adds and removals interleave
        // while the other 1333 stay registered until the second loop.
        threads.emplace_back([&] {
            std::vector<TStream*> mine;
            for (int i = 0; i < kRounds; ++i) {
                TStream* h = new_handle("x");
                if (!VRQ_CheckStrm(h)) failures.fetch_add(1);
                mine.push_back(h);
                if (i % 3 == 0) {
                    VRQ_DelStrm(mine.back());
                    mine.pop_back();
                }
            }
            for (TStream* h : mine) {
                VRQ_StreamInfoEx ex{};
                if (VRQ_StrmInfoEx(h, &ex) != h->data || ex.size != 1) failures.fetch_add(1);
                VRQ_DelStrm(h);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
