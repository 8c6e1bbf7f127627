/*
 * Checks the base of the runtime: the value cell, state setup, the lock guard, error reporting and
 * conversion out of cells. A cell pairs a tag with an ownership mark, and release works by both:
 * owned blocks are freed and taken off the state's byte counter, while borrowed and constant
 * content is left alone. States start private, and guards take real locks only once
 * VRQ_SetLockForL has run. Tests that set up a state themselves must free it, and those with locks
 * run a collection first.
 */
#include "runtime/lobject.h"

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "value_state_fixture.h"

namespace {

TEST(ValueCell, FreshCellIsOwningNil) {
    TObject c;
    EXPECT_EQ(c.tag, VT_NIL);
    EXPECT_EQ(+c.aux.len, 0);
    EXPECT_EQ(c.own, OWN_OWNED);
    TObject* nil = VRQ_GetGlobalNilObj();
    EXPECT_EQ(nil, get_vrqO_nilobj());
    EXPECT_EQ(nil->tag, VT_NIL);
    EXPECT_EQ(nil->own, OWN_OWNED);
    // Cells of an array follow each other without padding.
    TObject cells[3];
    // The first and third cell are two cells apart, so each takes 18 bytes.
    EXPECT_EQ(reinterpret_cast<char*>(&cells[2]) - reinterpret_cast<char*>(&cells[0]), 36);
}

TEST(StateSetup, InitAndFreeBalanceTheCounter) {
    VRQ_State L{};
    EXPECT_EQ(VRQ_SInit(&L), 0);
    // The string table is the one thing charged: 64 bucket pointers of 8 bytes.
    EXPECT_EQ(L.memBytes, 512);
    EXPECT_EQ(L.strSize, 64u);
    EXPECT_EQ(L.strUsed, 0u);
    ASSERT_NE(L.strBuckets, nullptr);
    for (uint32_t i = 0; i < L.strSize; ++i) EXPECT_EQ(L.strBuckets[i], nullptr);
    EXPECT_EQ(L.mutex, nullptr);
    EXPECT_EQ(L.rwlock, nullptr);
    VRQ_SFreeAll(&L);
    EXPECT_EQ(L.memBytes, 0);
}

TEST(StateSetup, LocksAreCreatedOnceAndFreed) {
    VRQ_State L{};
    VRQ_SInit(&L);
    VRQ_SetLockForL(&L);
    pthread_mutex_t* mutex = L.mutex;
    pthread_rwlock_t* rwlock = L.rwlock;
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(rwlock, nullptr);
    // A second call must keep the existing locks, since another thread could be holding them.
    VRQ_SetLockForL(&L);
    EXPECT_EQ(L.mutex, mutex);
    EXPECT_EQ(L.rwlock, rwlock);
    VRQ_GCCollect(&L, 0);
    VRQ_SFreeAll(&L);
    EXPECT_EQ(L.memBytes, 0);
    EXPECT_EQ(L.mutex, nullptr);
    EXPECT_EQ(L.rwlock, nullptr);
}

TEST(StateGuard, PrivateStateTakesNothingInAnyMode) {
    VRQ_State L{};
    // Nested write, read and mutex guards would deadlock or fail if anything
    // were taken.
    TGuardForL w(&L, lgsWrite);
    TGuardForL w2(&L, lgsWrite);
    TGuardForL r(&L, lgsRead);
    TGuardForL m(&L, lgsMutex);
    TGuardForL m2(&L, lgsMutex);
    SUCCEED();
}

class SharedStateGuard : public ::testing::Test {
protected:
    void SetUp() override {
        VRQ_SInit(&L);
        VRQ_SetLockForL(&L);
    }
    void TearDown() override {
        VRQ_GCCollect(&L, 0);
        VRQ_SFreeAll(&L);
    }

    // What another thread gets when it tries the lock of the given kind now.
    int TryFromOtherThread(LGuardState mode) {
        int rc = -1;
        std::thread([&] {
            switch (mode) {
            case lgsRead:
                rc = pthread_rwlock_tryrdlock(L.rwlock);
                if (rc == 0) pthread_rwlock_unlock(L.rwlock);
                break;
            case lgsWrite:
                rc = pthread_rwlock_trywrlock(L.rwlock);
                if (rc == 0) pthread_rwlock_unlock(L.rwlock);
                break;
            case lgsMutex:
                rc = pthread_mutex_trylock(L.mutex);
                if (rc == 0) pthread_mutex_unlock(L.mutex);
                break;
            }
        }).join();
        return rc;
    }

    VRQ_State L{};
};

TEST_F(SharedStateGuard, EachModeHoldsItsLockForTheScope) {
    {
        TGuardForL g(&L, lgsRead);
        EXPECT_EQ(TryFromOtherThread(lgsRead), 0);
        EXPECT_EQ(TryFromOtherThread(lgsWrite), EBUSY);
        // The mutex and the read-write lock are separate: holding one never blocks the other.
        EXPECT_EQ(TryFromOtherThread(lgsMutex), 0);
    }
    {
        TGuardForL g(&L, lgsWrite);
        EXPECT_EQ(TryFromOtherThread(lgsRead), EBUSY);
        EXPECT_EQ(TryFromOtherThread(lgsMutex), 0);
    }
    {
        TGuardForL g(&L, lgsMutex);
        EXPECT_EQ(TryFromOtherThread(lgsMutex), EBUSY);
        EXPECT_EQ(TryFromOtherThread(lgsWrite), 0);
    }
    // With the guards out of scope, both locks must be free again.
    EXPECT_EQ(TryFromOtherThread(lgsWrite), 0);
    EXPECT_EQ(TryFromOtherThread(lgsMutex), 0);
}

TEST_F(SharedStateGuard, RelockingTheWriteLockThrowsAndReleasesOnlyWhatWasTaken) {
    TGuardForL outer(&L, lgsWrite);
    try {
        // Asking again for a write lock this thread holds is reported as EDEADLK, which the
        // constructor throws. A guard whose constructor throws never runs its destructor, so the
        // outer lock is not released by mistake.
        TGuardForL inner(&L, lgsWrite);
        ADD_FAILURE() << "the second write lock was granted";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EDEADLK);
    }
    // The outer guard still holds the lock.
    EXPECT_EQ(TryFromOtherThread(lgsRead), EBUSY);
}

int64_t g_errorCode = 0;
std::string g_errorText;
int64_t ErrorHost(VRQ_State*, int code, void* p, void* q) {
    g_errorCode = code;
    g_errorText = p ? static_cast<const char*>(p) : "(null)";
    EXPECT_EQ(q, nullptr);
    // An arbitrary value, used to show that vrqp_error passes the host's result through.
    return 42;
}

TEST(LanguageError, CallbackReceivesTheTextAndItsResultIsReturned) {
    // The state is only zeroed, not initialised: error reporting needs just the callback field.
    VRQ_State L{};
    L.callback = ErrorHost;
    EXPECT_EQ(vrqp_error(&L, "bad thing"), 42);
    EXPECT_EQ(g_errorCode, VRQ_CB_ERROR);
    EXPECT_EQ(g_errorText, "bad thing");
}

TEST(LanguageError, WithoutCallbackPrintsAndThrowsFive) {
    VRQ_State L{};
    struct Case {
        const char* text;
        const char* printed;
    };
    // A null text prints nothing but still throws, so callers can rely on the exception.
    for (const Case& c : {Case{"bad thing", "error: bad thing\n"}, Case{nullptr, ""}}) {
        testing::internal::CaptureStderr();
        int thrown = 0;
        try {
            vrqp_error(&L, c.text);
        } catch (int e) {
            thrown = e;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        EXPECT_EQ(thrown, VRQ_EXC_LANGUAGE);
    }
}

using CellRelease = ValueStateTest;

TEST_F(CellRelease, BorrowedAndConstantContentIsLeftAlone) {
    // A stack array, which would be an invalid block to free if the ownership mark were ignored.
    char text[] = "not ours";
    for (uint8_t own : {uint8_t{OWN_BORROWED}, uint8_t{OWN_CONST}}) {
        TObject c;
        c.tag = VT_STRING;
        c.value.s = text;
        c.aux.len = sizeof text;
        c.own = own;
        int64_t before = L.memBytes;
        VRQ_FreeObjectContent(&L, &c);
        EXPECT_EQ(c.tag, VT_NIL);
        // The cell is reset to a fresh owning nil, so it can be filled again without inheriting
        // the old mark.
        EXPECT_EQ(c.own, OWN_OWNED);
        EXPECT_EQ(+c.value.p, nullptr);
        EXPECT_EQ(L.memBytes, before);
        EXPECT_STREQ(text, "not ours");
    }
}

TEST_F(CellRelease, OwnedBlocksAreFreedAndUncounted) {
    int64_t start = L.memBytes;
    TObject s, b, w;
    SetText(&L, &s, "hello");
    SetBinary(&L, &b, std::string("a\0b", 3));
    SetWide(&L, &w, u"wide");
    // "hello" with its zero is 6 bytes, three binary bytes plus one extra are 4, and four wide
    // characters with their zero are 10.
    EXPECT_EQ(L.memBytes, start + 6 + 4 + 10);
    VRQ_FreeObjectContent(&L, &s);
    VRQ_FreeObjectContent(&L, &b);
    VRQ_FreeObjectContent(&L, &w);
    EXPECT_EQ(L.memBytes, start);
    EXPECT_EQ(+b.aux.ulen, 0u);
}

TEST_F(CellRelease, UnknownLengthStringAndNullBinaryFreeNothing) {
    int64_t start = L.memBytes;
    char* text = VRQ_Strdup("kept");
    TObject s;
    s.tag = VT_STRING;
    s.value.s = text;
    // Length 0 means unknown: the release cannot tell how much to take off the counter, so it
    // leaves the block to whoever allocated it.
    s.aux.len = 0;
    VRQ_FreeObjectContent(&L, &s);
    EXPECT_EQ(L.memBytes, start);
    EXPECT_STREQ(text, "kept");  // still ours to free
    VRQ_Free(text);

    TObject b;
    b.tag = VT_BINARY;
    b.value.p = nullptr;
    // A length without a block. The release must not take these 9 bytes off the counter, but it
    // does reset the length, even in keep mode.
    b.aux.ulen = 9;
    VRQ_FreeObjectContentEx(&L, &b, true);
    EXPECT_EQ(+b.aux.ulen, 0u);
    EXPECT_EQ(b.tag, VT_NIL);
    EXPECT_EQ(L.memBytes, start);
}

TEST_F(CellRelease, KeepLeavesTheDiscardedCellsBytes) {
    TObject c;
    SetText(&L, &c, "x");
    VRQ_FreeObjectContentEx(&L, &c, true);
    EXPECT_EQ(c.tag, VT_NIL);
    // Marked borrowed so that the cell makes no further claim on the freed block. The length still
    // reads 2, for "x" and its zero.
    EXPECT_EQ(c.own, OWN_BORROWED);
    EXPECT_EQ(+c.aux.len, 2);
}

TEST(CellDestructor, FreesOwnedBlocksOfCellsOutsideAState) {
    // Run under the leak checker: the owned blocks must go with their cells,
    // borrowed ones must stay.
    char* borrowed = VRQ_Strdup("borrowed");
    {
        TObject s;
        s.tag = VT_STRING;
        // The destructor has no state to work with: it frees the block without counting, so the
        // block must come from the runtime's own allocator.
        s.value.s = VRQ_Strdup("owned");
        s.aux.len = 6;
        TObject w;
        w.tag = VT_WSTRING;
        w.value.ws = VRQ_WStrdup(u"owned");
        w.aux.len = 6;
        TObject b;
        b.tag = VT_BINARY;
        b.value.p = VRQ_Malloc(4);
        // The length excludes the extra byte: 3 used of the 4 allocated.
        b.aux.ulen = 3;
        TObject nullBinary;
        nullBinary.tag = VT_BINARY;
        nullBinary.aux.ulen = 3;
        TObject notOwned;
        notOwned.tag = VT_STRING;
        notOwned.value.s = borrowed;
        notOwned.aux.len = 9;
        notOwned.own = OWN_BORROWED;
    }
    EXPECT_STREQ(borrowed, "borrowed");
    VRQ_Free(borrowed);
}

TEST(CellAs, IntFromNumberTagsOnly) {
    struct Case {
        uint8_t tag;
        int64_t i64;
        double d;
        std::optional<int> expected;
    };
    // Doubles lose their fraction, so -2.5 gives -2, but a value just under a whole number counts
    // as that number: 2.9999999 gives 3. A double too large for int gives INT_MIN, and an int64
    // keeps its low 32 bits, so 2^32 + 5 gives 5.
    const Case cases[] = {
        {VT_INT, 7, 0, 7},
        {VT_DOUBLE, 0, 2.9999999, 3},
        {VT_DOUBLE, 0, -2.5, -2},
        {VT_DOUBLE, 0, 1e300, INT_MIN},
        {VT_INT64, (int64_t{1} << 32) + 5, 0, 5},
        {VT_NIL, 0, 0, std::nullopt},
        {VT_TABLE, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        TObject cell;
        cell.tag = c.tag;
        if (c.tag == VT_DOUBLE)
            cell.value.d = c.d;
        else if (c.tag == VT_INT)
            cell.value.i = static_cast<int32_t>(c.i64);
        else
            cell.value.i64 = c.i64;
        EXPECT_EQ(As<int>(&cell), c.expected) << int(c.tag) << " " << c.d;
    }
    char digits[] = "42";
    TObject text;
    text.tag = VT_STRING;
    text.value.s = digits;
    text.own = OWN_BORROWED;
    // Text is not parsed, even when it spells a number.
    EXPECT_EQ(As<int>(&text), std::nullopt);
    EXPECT_EQ(As<int>(nullptr), std::nullopt);
}

using CellAsString = ValueStateTest;

TEST_F(CellAsString, StringKindsGiveTheirBytes) {
    TObject s, unknownLength, b, w, l, n;
    SetText(&L, &s, "abc");
    char raw[] = "measured";
    // The length stays 0, so the conversion has to measure the text up to its zero byte.
    unknownLength.tag = VT_STRING;
    unknownLength.value.s = raw;
    unknownLength.own = OWN_BORROWED;
    SetBinary(&L, &b, std::string("x\0y", 3));
    SetWide(&L, &w, u"hi");
    l.tag = VT_LSTR;
    // Interned strings belong to the state's string table, so this cell is not released with the
    // others below.
    l.value.ls = VRQ_SNew(&L, "interned");
    SetInt(&n, 1);

    EXPECT_EQ(As<std::string>(&s), "abc");
    EXPECT_EQ(As<std::string>(&unknownLength), "measured");
    // Binary data goes by its stored length, so the zero in the middle is kept.
    EXPECT_EQ(As<std::string>(&b), std::string("x\0y", 3));
    // The raw UTF-16 units come out, low byte first, with no change of encoding.
    EXPECT_EQ(As<std::string>(&w), std::string("h\0i\0", 4));
    EXPECT_EQ(As<std::string>(&l), "interned");
    EXPECT_EQ(As<std::string>(&n), std::nullopt);
    EXPECT_EQ(As<std::string>(nullptr), std::nullopt);

    // Released through the state, because the cell destructor would free the blocks without
    // lowering its counter.
    VRQ_FreeObjectContent(&L, &s);
    VRQ_FreeObjectContent(&L, &b);
    VRQ_FreeObjectContent(&L, &w);
}

}  // namespace
