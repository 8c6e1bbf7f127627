/*
 * Checks the allocation functions on success and on failure: what they return, what they log,
 * whether the out-of-memory callback runs, and who owns the block afterwards. Failures are
 * provoked with sizes no system can supply; LogWatch collects the log text, and NoMemCallbackScope
 * routes the callback into two global counters. The functions that take a VRQ_State report failure
 * by throwing an int instead, and ask the state's host callback about errors and memory allowance.
 * The out-of-memory flag belongs to the process and stays set, so tests can check that it is
 * raised but not that it is clear.
 */
#include "runtime/alloc.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/runtime_log.h"
#include "tests/runtime/log_watch.h"
#include "value_state_fixture.h"

namespace {

// The callback receives only a size and no context pointer, so what it saw has to travel through
// globals.
std::atomic<int> g_noMemCalls{0};
std::atomic<size_t> g_noMemSize{0};

void CountNoMem(size_t n) {
    g_noMemCalls.fetch_add(1);
    g_noMemSize.store(n);
}

// Installs the counting out-of-memory callback for one test.
class NoMemCallbackScope {
public:
    // Only the call count is reset. g_noMemSize keeps the value of an earlier test until the
    // callback runs again, so compare it only after an expected failure.
    NoMemCallbackScope() : previous_(VRQ_SetNoMemCallBack(CountNoMem)) { g_noMemCalls = 0; }
    ~NoMemCallbackScope() { VRQ_SetNoMemCallBack(previous_); }

private:
    VRQ_NoMemCallBack previous_;
};

// 2^62 is 4611686018427387904: still positive as a signed 64-bit size, so it reaches the real
// allocator, yet larger than any address space.
constexpr int64_t kHuge = int64_t{1} << 62;

TEST(AllocLog, WriteToLogPrefixesProcessThreadAndTime) {
    LogWatch watch;
    WriteToLog("plain record");
    std::string added = watch.Added();
    std::regex line("pid:" + std::to_string(getpid()) +
                    R"( tid:\d+ utid:-?\d+ tm:\d\d:\d\d:\d\d plain record\n)");
    // regex_match must cover the whole text, so this also proves that one call adds exactly one
    // record ending in a newline.
    EXPECT_TRUE(std::regex_match(added, line)) << added;
}

TEST(AllocLog, FormatReturnsLongResultsWhole) {
    std::string s = fmtstring::format("%s|%d", std::string(2000, 'x').c_str(), 7);
    // 2000 letters, the bar and the digit make 2002, so the last four characters start at 1998.
    EXPECT_EQ(s.size(), 2002u);
    EXPECT_EQ(s.substr(1998), "xx|7");
    EXPECT_EQ(fmtstring::format("%zu,%d", size_t{123}, 12), "123,12");
}

TEST(AllocFailure, HugeMallocLogsSetsFlagAndCallsBack) {
    NoMemCallbackScope scope;
    LogWatch watch;
    EXPECT_EQ(VRQ_Malloc(kHuge), nullptr);
    EXPECT_TRUE(VRQ_GetNoMem());
    EXPECT_EQ(g_noMemCalls.load(), 1);
    EXPECT_EQ(g_noMemSize.load(), static_cast<size_t>(kHuge));
    std::string added = watch.Added();
    // Err:12 is ENOMEM on Linux.
    EXPECT_NE(added.find("Malloc Error,Size:4611686018427387904,Err:12"), std::string::npos) << added;
    EXPECT_EQ(added.rfind("pid:" + std::to_string(getpid()) + " tid:", 0), 0u) << added;
    // The flag is never cleared.
    void* p = VRQ_Malloc(16);
    VRQ_Free(p);
    EXPECT_TRUE(VRQ_GetNoMem());
}

TEST(AllocFailure, NegativeMallocIsOnlyLogged) {
    NoMemCallbackScope scope;
    LogWatch watch;
    EXPECT_EQ(VRQ_Malloc(-5), nullptr);
    EXPECT_EQ(g_noMemCalls.load(), 0);
    std::string added = watch.Added();
    // As an unsigned 64-bit number -5 is 2^64 - 5, or 18446744073709551611. The record carries no
    // Err part and the callback stays silent. The flag is not checked, as an earlier test may have
    // raised it.
    EXPECT_NE(added.find("Malloc Error,Size:18446744073709551611"), std::string::npos) << added;
    EXPECT_EQ(added.find(",Err:"), std::string::npos) << added;
}

TEST(AllocFailure, ZeroSizesNeitherAllocateNorLog) {
    NoMemCallbackScope scope;
    LogWatch watch;
    EXPECT_EQ(VRQ_Malloc(0), nullptr);
    EXPECT_EQ(VRQ_Realloc2(nullptr, 0), nullptr);
    void* p = VRQ_Malloc(32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VRQ_Realloc2(p, 0), nullptr);  // frees p
    void* q = VRQ_Malloc(32);
    EXPECT_EQ(VRQ_ReallocNoLeak(q, 0), nullptr);  // frees q once
    // A null result for size zero is not a failure: nothing is logged and no callback runs, so
    // callers cannot treat null alone as out of memory.
    EXPECT_EQ(watch.Added(), "");
    EXPECT_EQ(g_noMemCalls.load(), 0);
}

TEST(AllocFailure, FailedReallocKeepsTheOldBlock) {
    NoMemCallbackScope scope;
    LogWatch watch;
    auto* p = static_cast<char*>(VRQ_Malloc(8));
    // Seven letters and the terminator fill the 8 bytes exactly. After the failed resize the
    // caller still owns p and has to free it.
    std::memcpy(p, "abcdefg", 8);
    EXPECT_EQ(VRQ_Realloc2(p, static_cast<size_t>(kHuge)), nullptr);
    EXPECT_STREQ(p, "abcdefg");
    EXPECT_EQ(g_noMemCalls.load(), 1);
    EXPECT_NE(watch.Added().find("Realloc Error,Size:4611686018427387904,Err:12"), std::string::npos);
    VRQ_Free(p);

    // The no-leak form frees the old block instead (the leak checker of the
    // sanitizer build would report it otherwise).
    void* q = VRQ_Malloc(8);
    EXPECT_EQ(VRQ_ReallocNoLeak(q, static_cast<size_t>(kHuge)), nullptr);
}

TEST(AllocFailure, StrdupOfAnUnallocatableLengthLogsBothLayers) {
    LogWatch watch;
    const char text[] = "abc";
    // The given length is not checked against the text. One is added for the terminator, hence the
    // size ending in 905, and the allocation fails before anything is copied.
    EXPECT_EQ(VRQ_StrdupEx(text, static_cast<size_t>(kHuge)), nullptr);
    std::string added = watch.Added();
    EXPECT_NE(added.find("Malloc Error,Size:4611686018427387905,Err:12"), std::string::npos) << added;
    EXPECT_NE(added.find("StrDup Error,Size:4611686018427387905,Err:12"), std::string::npos) << added;
    // The wide record counts char16_t units, not bytes, so it shows the same 2^62 + 1.
    EXPECT_EQ(VRQ_WStrdupEx(u"ab", static_cast<size_t>(kHuge)), nullptr);
    EXPECT_NE(watch.Added().find("WStrDup Error,Size:4611686018427387905,Err:12"), std::string::npos);
}

TEST(AllocFailure, CallNoMemRaisesTheFlag) {
    NoMemCallbackScope scope;
    VRQ_CallNoMem(77);
    EXPECT_TRUE(VRQ_GetNoMem());
    EXPECT_EQ(g_noMemSize.load(), 77u);
    // The setter returns the callback it replaces, so installing the same one again shows that it
    // was active. The scope still restores the earlier one.
    EXPECT_EQ(VRQ_SetNoMemCallBack(CountNoMem), CountNoMem);
}

TEST(AllocDuplicate, StringsAreCopiedWithTheirTerminator) {
    char* a = VRQ_StrdupEx("abcdef", 3);
    EXPECT_STREQ(a, "abc");
    char* b = VRQ_Strdup("hello");
    EXPECT_STREQ(b, "hello");
    char16_t* w = VRQ_WStrdup(u"wide");
    EXPECT_EQ(std::u16string(w), u"wide");
    char16_t* we = VRQ_WStrdupEx(u"wide", 2);
    EXPECT_EQ(std::u16string(we), u"wi");
    EXPECT_EQ(VRQ_Strdup(nullptr), nullptr);
    EXPECT_EQ(VRQ_StrdupEx(nullptr, 3), nullptr);
    EXPECT_EQ(VRQ_WStrdup(nullptr), nullptr);
    EXPECT_EQ(VRQ_WStrdupEx(nullptr, 3), nullptr);
    for (void* p : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(w), static_cast<void*>(we)})
        VRQ_Free(p);
}

TEST(ValueRealloc, FreshBlocksAreZeroedAndGrowthKeepsContent) {
    VRQ_State L{};
    auto* p = static_cast<unsigned char*>(VRQ_Realloc(&L, nullptr, 64));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0) << i;
    p[63] = 0xAB;
    // Growing may move the block, so p is replaced by the result. Byte 63, the last of the old
    // block, shows that the full old length was copied.
    p = static_cast<unsigned char*>(VRQ_Realloc(&L, p, 4096));
    EXPECT_EQ(p[63], 0xAB);
    EXPECT_EQ(VRQ_Realloc(&L, p, 0), nullptr);
    EXPECT_EQ(L.memBytes, 0);  // counts nothing itself
}

TEST(ValueRealloc, FailureThrowsOne) {
    VRQ_State L{};
    EXPECT_THROW(
        {
            try {
                VRQ_Realloc(&L, nullptr, static_cast<size_t>(kHuge));
            } catch (int e) {
                EXPECT_EQ(e, VRQ_EXC_ALLOC);
                // The inner catch checks the value; throwing again lets EXPECT_THROW check the
                // type.
                throw;
            }
        },
        int);
}

std::string g_lastError;
// Returning 0 to every code also answers an allowance query with "no limit".
int64_t RecordError(VRQ_State*, int code, void* p, void*) {
    if (code == VRQ_CB_ERROR) g_lastError = static_cast<const char*>(p);
    return 0;
}

TEST(ValueRealloc, BlockTooBigIsALanguageError) {
    VRQ_State L{};
    testing::internal::CaptureStderr();
    try {
        VRQ_Realloc(&L, nullptr, SIZE_MAX - 1);
        // Without this line a call that returned normally would pass the test unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (int e) {
        EXPECT_EQ(e, VRQ_EXC_LANGUAGE);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: memory allocation error: block too big\n");

    // With a host callback the error is reported there, and the allocation
    // then fails as any other.
    L.callback = RecordError;
    g_lastError.clear();
    try {
        VRQ_Realloc(&L, nullptr, SIZE_MAX - 1);
        ADD_FAILURE() << "no exception";
    } catch (int e) {
        EXPECT_EQ(e, VRQ_EXC_ALLOC);
    }
    EXPECT_EQ(g_lastError, "memory allocation error: block too big");
}

// A host with a byte allowance that records what it is told.
struct AllowanceHost {
    // The callback is a plain function without an instance, so its settings and records are static
    // and must be reset for each case.
    static inline int64_t allowance = 0;
    static inline int refusals = 0;
    static inline uint64_t refused = 0;
    static int64_t Callback(VRQ_State*, int code, void* p, void*) {
        if (code == VRQ_CB_MEM_ALLOWANCE) return allowance;
        if (code == VRQ_CB_MEM_REFUSED) {
            ++refusals;
            // The refused size is passed as the pointer's own value; it is a number and must not
            // be dereferenced.
            refused = reinterpret_cast<uintptr_t>(p);
        }
        return 0;
    }
};

TEST(CheckMoreMem, AllowanceFromTheHost) {
    struct Case {
        int64_t allowance;
        int64_t used;
        uint64_t n;
        bool report;
        bool allowed;
        int refusals;
    };
    // A request fits when used plus n stays within the allowance: 900 + 100 = 1000 passes, 900 +
    // 101 = 1001 does not. Once the allowance is used up even n = 0 is refused. An allowance of 0
    // means no limit, and report = false gives the same answer without telling the host.
    const Case cases[] = {
        {1000, 900, 100, true, true, 0},  {1000, 900, 101, true, false, 1},
        {1000, 900, 101, false, false, 0}, {0, 900, UINT64_MAX, true, true, 0},
        {1000, 1000, 0, true, false, 1},  {1000, 1200, 1, true, false, 1},
    };
    for (const Case& c : cases) {
        VRQ_State L{};
        L.callback = AllowanceHost::Callback;
        L.memBytes = c.used;
        AllowanceHost::allowance = c.allowance;
        AllowanceHost::refusals = 0;
        AllowanceHost::refused = 0;
        EXPECT_EQ(VRQ_CheckMoreMem(&L, c.n, c.report), c.allowed) << c.allowance << " " << c.used << " " << c.n;
        EXPECT_EQ(AllowanceHost::refusals, c.refusals) << c.n;
        if (c.refusals) {
            EXPECT_EQ(AllowanceHost::refused, c.n);
        }
    }
    // Without a host callback there is no limit, even at sizes whose sum would overflow.
    VRQ_State none{};
    none.memBytes = INT64_MAX;
    EXPECT_TRUE(VRQ_CheckMoreMem(&none, UINT64_MAX, true));
}

using CheckObjectMemTest = ValueStateTest;

TEST_F(CheckObjectMemTest, EveryValuePassesAndATableGetsAnEmptyReport) {
    TObject table;
    SetNewTable(&L, &table, 16);
    // The entry makes the source table non-empty, so a count of 0 in the report shows that it is a
    // new table and not a copy.
    SetInt(VRQ_HashSetInt(&L, table.value.h, 1), 5);
    TObject report;
    EXPECT_TRUE(VRQ_CheckObjectMem(&L, &table, &report));
    ASSERT_EQ(report.tag, VT_TABLE);
    EXPECT_EQ(report.value.h->size, 16u);
    EXPECT_EQ(report.value.h->count, 0u);

    TObject number;
    SetInt(&number, 3);
    TObject untouched;
    EXPECT_TRUE(VRQ_CheckObjectMem(&L, &number, &untouched));
    EXPECT_EQ(untouched.tag, VT_NIL);
    EXPECT_TRUE(VRQ_CheckMem(&number, nullptr, nullptr));

    // The report is a table of its own and is freed separately from the one checked.
    VRQ_FreeObjectContent(&L, &report);
    VRQ_FreeObjectContent(&L, &table);
}

}  // namespace
