// The cache environments through the C functions: references and copies,
// replacement and deletion, expiry, info lists, the memory check and its
// settings, meminfo parsing and size estimates.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fixed_matrix.h"
#include "runtime/lmatrix.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "services/global_cache.h"
#include "services/global_cache_memory.h"
#include "text/date_clock.h"

namespace {

// Cache times count in days, so a second is 1/86400 and 3600 * kSecond is one hour.
constexpr double kSecond = 1.0 / 86400;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Names unique to one test, so that tests sharing the process-wide
// environment do not meet.
std::string Unique(const char* base) {
    // The counter also keeps names apart when a test runs again in the same process.
    static std::atomic<int> n{0};
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/" + base + "/" +
           std::to_string(n++);
}

// Host callbacks of the test states: code 42 is counted per state, code 35
// answers the state's user name.
std::mutex gStopsMutex;
// Keyed by the state's address. Entries stay after a test, so one that counts stops on a local
// state erases that address first.
std::map<VRQ_State*, int> gStops;
std::map<VRQ_State*, const char*> gUsers;

// Installed as a state's callback. The user name travels as a pointer inside the integer result; a
// state without a name gives null, which is 0.
int64_t RecordingHost(VRQ_State* L, int code, void*, void*) {
    std::lock_guard<std::mutex> hold(gStopsMutex);
    if (code == VRQ_CB_STOP_FOR_CACHE) ++gStops[L];
    if (code == VRQ_CB_USER_ID) return reinterpret_cast<intptr_t>(gUsers[L]);
    return 0;
}

// A state that was never asked has no entry, and the lookup creates one with 0.
int StopsOf(VRQ_State* L) {
    std::lock_guard<std::mutex> hold(gStopsMutex);
    return gStops[L];
}

// Two states, so that a value can be stored by one (mostly M) and read by the other (mostly L).
// TearDown checks that both gave back their memory and that no entry is left over.
class CacheEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (VRQ_State* s : {&L, &M}) VRQ_SInit(s);
        // The live count covers the whole process, so tests compare against the count at their
        // start and not against 0.
        live0 = VRGlobalCache::LiveCount();
    }
    // A test must free its references and delete the names it stored in the shared environments
    // before it ends. Otherwise an entry is still alive here and the last check fails.
    void TearDown() override {
        for (VRQ_State* s : {&L, &M}) {
            VRQ_GCCollect(s, 0);
            VRQ_SFreeAll(s);
            EXPECT_EQ(s->memBytes, 0);
        }
        EXPECT_EQ(VRGlobalCache::LiveCount(), live0) << "an entry outlived its references";
    }

    // A table of L: {0: "row 0", 1: "row 1", ...}.
    void MakeTable(VRQ_State* S, TObject* cell, int rows) {
        VRQ_ForceTable(S, cell, rows);
        for (int i = 0; i < rows; ++i)
            VRQ_SetString(S, VRQ_HashSetInt(S, cell->value.h, i), ("row " + std::to_string(i)).c_str());
    }

    // "refs" of the info table of entry.
    int RefsOf(VRGlobalCache* e) {
        // The info table is built in L and freed here. The number is copied out of it first, so
        // the returned value does not depend on the table.
        TObject info;
        VRQ_GlobalCacheInfo(&L, e, &info);
        auto n = As<int>(VRQ_HashGetSZString(&L, info.value.h, "refs"));
        VRQ_FreeObjectContent(&L, &info);
        return n.value_or(-1);
    }

    // (name, refs, expired) of each row of an info list of L.
    struct Row {
        std::string name;
        int refs;
        int expired;
        // Lets whole vectors of rows be compared in one expectation.
        bool operator==(const Row&) const = default;
    };
    // Walks the keys 0, 1, 2 and so on until one holds no table. A missing field turns into "?" or
    // -1, so a wrong layout shows up as a failed comparison.
    std::vector<Row> Rows(TObject* list) {
        std::vector<Row> out;
        for (int i = 0;; ++i) {
            TObject* info = VRQ_HashGetInt(list->value.h, i);
            if (!info || info->tag != VT_TABLE) break;
            Hash* t = info->value.h;
            out.push_back({As<std::string>(VRQ_HashGetSZString(&L, t, "name")).value_or("?"),
                           As<int>(VRQ_HashGetSZString(&L, t, "refs")).value_or(-1),
                           As<int>(VRQ_HashGetSZString(&L, t, "expired")).value_or(-1)});
        }
        return out;
    }

    // The rows of the process-wide lists that belong to this test.
    std::vector<Row> Listed(bool removed, const std::string& prefix) {
        // The shared lists may hold entries of other tests, so rows are filtered by name. The rows
        // copy their strings, which lets the list be freed before they are returned.
        TObject list;
        if (removed)
            VRQ_GlobalCacheRemovedList(&L, &list);
        else
            VRQ_GlobalCacheInfoList(&L, &list);
        std::vector<Row> mine;
        for (Row& r : Rows(&list))
            if (r.name.starts_with(prefix)) mine.push_back(r);
        VRQ_FreeObjectContent(&L, &list);
        return mine;
    }

    VRQ_State L{};
    VRQ_State M{};
    int64_t live0 = 0;
};

TEST_F(CacheEnvTest, ATableReadWithoutCopyIsAReferenceThatCountsWhileHeld) {
    const std::string name = Unique("t");
    TObject table, ref;
    MakeTable(&M, &table, 3);
    ASSERT_EQ(VRQ_SetGlobalCache(&M, nullptr, name.c_str(), &table, 0), 1);
    // The cache stored a copy of its own; freeing the source here shows that later reads do not
    // depend on it.
    VRQ_FreeObjectContent(&M, &table);

    ASSERT_EQ(VRQ_GetGlobalCache(&L, nullptr, name.c_str(), &ref, 0), 1);
    ASSERT_EQ(ref.tag, VT_GLOBALCACHE);
    VRGlobalCache* e = VRQ_AsGlobalCache(&ref);
    EXPECT_EQ(VRQ_GlobalCacheCheck(&ref), 1);
    // One reference is the environment's and one is the cell's. Freeing the cell brings the count
    // back to 1, and the environment's reference keeps `e` valid for the checks that follow.
    EXPECT_EQ(RefsOf(e), 2);
    EXPECT_EQ(e->UsesBy(&L), 1);
    // The cached value belongs to the environment's own state, neither to M, which stored it, nor
    // to L, which reads it.
    EXPECT_EQ(VRQ_GetLFromGlobalCacheObj(&ref), VRQ_GlobalEnv()->GetL());
    EXPECT_EQ(As<std::string>(VRQ_HashGetInt(VRQ_GetObjectRef(&ref)->value.h, 2)), "row 2");
    EXPECT_GT(e->memsize, 128);
    // The recorded size is the estimate for the stored value.
    EXPECT_EQ(e->memsize, VRQ_CalcMemSize(e->value));
    VRQ_FreeObjectContent(&L, &ref);
    EXPECT_EQ(RefsOf(e), 1);
    EXPECT_EQ(e->UsesBy(&L), 0);

    TObject copy;  // by copy: a private table of L
    ASSERT_EQ(VRQ_GetGlobalCache(&L, nullptr, name.c_str(), &copy, 1), 1);
    ASSERT_EQ(copy.tag, VT_TABLE);
    EXPECT_EQ(copy.value.h->L, &L);
    EXPECT_EQ(RefsOf(e), 1);
    VRQ_FreeObjectContent(&L, &copy);
    // Storing a null value deletes the name and reports 1 when it was there.
    EXPECT_EQ(VRQ_SetGlobalCache(&L, nullptr, name.c_str(), nullptr, 0), 1);
}

TEST_F(CacheEnvTest, ReplacedWhileReferencedStaysListedAsRemovedUntilReleased) {
    const std::string name = Unique("r");
    GSGlobalEnv* env = VRQ_GlobalEnv();
    TObject table, ref, other;
    // A hundred rows make the table large enough for its release to show in the byte count below.
    MakeTable(&M, &table, 100);
    ASSERT_EQ(VRQ_SetGlobalCache(&M, nullptr, name.c_str(), &table, 0), 1);
    ASSERT_EQ(VRQ_GetGlobalCache(&L, nullptr, name.c_str(), &ref, 0), 1);
    VRGlobalCache* old = VRQ_AsGlobalCache(&ref);
    // Taken while the old table is still alive, as the figure the count must fall below.
    const int64_t envBytes = vrqMemBytes(env->GetL());

    VRQ_SetInt(&M, &other, 7);
    ASSERT_EQ(VRQ_SetGlobalCache(&M, nullptr, name.c_str(), &other, 0), 1);
    // The replaced entry keeps the holder's reference alone and is marked expired. The new entry
    // under the same name has the environment's reference and is not expired.
    EXPECT_EQ(Listed(true, name), (std::vector<Row>{{name, 1, 1}}));
    EXPECT_EQ(Listed(false, name), (std::vector<Row>{{name, 1, 0}}));
    EXPECT_EQ(VRQ_GlobalCacheExpired(old), 1);
    EXPECT_EQ(As<std::string>(VRQ_HashGetInt(VRQ_GetObjectRef(&ref)->value.h, 99)), "row 99")
        << "the holder still reads the old value";

    // This was the last reference to the old entry, so it leaves the removed list and its table is
    // freed.
    VRQ_FreeObjectContent(&L, &ref);
    EXPECT_TRUE(Listed(true, name).empty());
    EXPECT_LT(vrqMemBytes(env->GetL()), envBytes) << "the old table was freed";
    TObject got;
    ASSERT_EQ(VRQ_GetGlobalCache(&L, nullptr, name.c_str(), &got, 0), 1);
    EXPECT_EQ(As<int>(&got), 7);
    EXPECT_EQ(VRQ_SetGlobalCache(&L, nullptr, name.c_str(), nullptr, 0), 1);
    VRQ_FreeObjectContent(&M, &table);
}

TEST_F(CacheEnvTest, DeletingAbsentAndUnreferencedNames) {
    const std::string name = Unique("d");
    GSGlobalEnv env;  // an environment of its own: its byte count is exact
    TObject table;
    // Deleting an unknown name returns 0 and puts nothing into the removed set.
    EXPECT_EQ(env.DeleteCache(name), 0);
    EXPECT_EQ(env.RemovedCount(), 0u);
    const int64_t empty = vrqMemBytes(env.GetL());
    MakeTable(&M, &table, 10);
    ASSERT_EQ(env.SetCache(name, &M, &table, 0), 1);
    EXPECT_GT(vrqMemBytes(env.GetL()), empty);
    // Nobody outside holds the entry, so it is freed directly and never waits in the removed set.
    // The byte count returns to exactly its starting figure.
    EXPECT_EQ(env.DeleteCache(name), 1);
    EXPECT_EQ(vrqMemBytes(env.GetL()), empty) << "the value is freed at once";
    EXPECT_EQ(env.CurrentCount(), 0u);
    EXPECT_EQ(env.RemovedCount(), 0u);
    EXPECT_EQ(env.DeleteCache(name), 0);
    VRQ_FreeObjectContent(&M, &table);
}

TEST_F(CacheEnvTest, PastExpiryIsAbsentAndTheNextPassDropsIt) {
    GSGlobalEnv env;
    TObject v;
    VRQ_SetInt(&M, &v, 5);
    // The expiry is a point in time on the VR_Now scale, and 0 means that the entry never expires.
    ASSERT_EQ(env.SetCache("past", &M, &v, VR_Now() - 10 * kSecond), 1);
    ASSERT_EQ(env.SetCache("future", &M, &v, VR_Now() + 3600 * kSecond), 1);
    ASSERT_EQ(env.SetCache("never", &M, &v, 0), 1);
    // A lookup treats the expired entry as absent but does not remove it, so the count is still 3
    // until RemoveTMExpired runs.
    EXPECT_EQ(env.GetCache("past"), nullptr);
    EXPECT_EQ(env.CurrentCount(), 3u);
    env.RemoveTMExpired();
    EXPECT_EQ(env.CurrentCount(), 2u);
    EXPECT_EQ(env.RemovedCount(), 0u) << "time-expired entries skip the removed set";
    for (const char* n : {"future", "never"}) {
        VRGlobalCache* e = env.GetCache(n);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(VRQ_GlobalCacheTMExpired(e), 0);
        // GetCache returns the entry with a reference taken for the caller, who has to give it
        // back.
        e->DecRef(nullptr, false);
    }
}

TEST_F(CacheEnvTest, NumbersStringsAndReadsByTheCacheItselfAreCopies) {
    const std::string name = Unique("c");
    TObject v, table;
    VRQ_SetString(&M, &v, "text");
    ASSERT_EQ(VRQ_SetGlobalCache(&M, nullptr, (name + "s").c_str(), &v, 0), 1);
    VRQ_FreeObjectContent(&M, &v);
    VRQ_SetReal(&M, &v, 2.5);
    ASSERT_EQ(VRQ_SetGlobalCache(&M, nullptr, (name + "d").c_str(), &v, 0), 1);
    MakeTable(&M, &table, 2);
    ASSERT_EQ(VRQ_SetGlobalCache(&M, nullptr, (name + "t").c_str(), &table, 0), 1);
    VRQ_FreeObjectContent(&M, &table);

    TObject s, d;
    ASSERT_EQ(VRQ_GetGlobalCache(&L, nullptr, (name + "s").c_str(), &s, 0), 1);
    // Reading without the copy flag still yields a plain string here: a reference is made for the
    // table, not for strings or numbers.
    EXPECT_EQ(As<std::string>(&s), "text");
    ASSERT_EQ(VRQ_GetGlobalCache(&L, nullptr, (name + "d").c_str(), &d, 0), 1);
    EXPECT_EQ(d.tag, VT_DOUBLE);
    // An absent name returns 0. The cell held a double before, so nothing in it needs freeing.
    EXPECT_EQ(VRQ_GetGlobalCache(&L, nullptr, (name + "x").c_str(), &d, 0), 0);
    VRQ_FreeObjectContent(&L, &s);

    // The environment's own state owns the cached values, and asking on its behalf is the case
    // where even a table comes back as a copy without the flag.
    VRQ_State* own = VRQ_GlobalEnv()->GetL();
    TObject mine;
    ASSERT_EQ(VRQ_GetGlobalCache(own, nullptr, (name + "t").c_str(), &mine, 0), 1);
    EXPECT_EQ(mine.tag, VT_TABLE) << "the cache's own state gets a copy";
    VRQ_FreeObjectContent(own, &mine);
    for (const char* k : {"s", "d", "t"}) VRQ_SetGlobalCache(&L, nullptr, (name + k).c_str(), nullptr, 0);
}

TEST_F(CacheEnvTest, UsersHaveEnvironmentsOfTheirOwn) {
    const std::string name = Unique("u");
    const std::string user = Unique("alice");
    TObject one, two, got;
    VRQ_SetInt(&M, &one, 1);
    VRQ_SetInt(&M, &two, 2);
    // The same name is stored once for a user and once in the shared environment. The reads below
    // give 1 and 2, so neither store overwrote the other.
    ASSERT_EQ(VRQ_SetGlobalCache(&M, user.c_str(), name.c_str(), &one, 0), 1);
    ASSERT_EQ(VRQ_SetGlobalCache(&M, nullptr, name.c_str(), &two, 0), 1);
    // Asking twice for one user gives the same environment.
    EXPECT_EQ(VRGetGlobalCacheForUser(user.c_str()), VRGetGlobalCacheForUser(user.c_str()));
    EXPECT_NE(VRGetGlobalCacheForUser(user.c_str()), VRQ_GlobalEnv());
    // Here a null user gives null, although the set and get functions take a null user to mean the
    // shared environment.
    EXPECT_EQ(VRGetGlobalCacheForUser(nullptr), nullptr);
    ASSERT_EQ(VRQ_GetGlobalCache(&L, user.c_str(), name.c_str(), &got, 1), 1);
    EXPECT_EQ(As<int>(&got), 1);
    ASSERT_EQ(VRQ_GetGlobalCache(&L, nullptr, name.c_str(), &got, 1), 1);
    EXPECT_EQ(As<int>(&got), 2);
    // A user who has stored nothing is simply a miss, 0.
    EXPECT_EQ(VRQ_GetGlobalCache(&L, (user + "x").c_str(), name.c_str(), &got, 1), 0);
    VRQ_SetGlobalCache(&L, user.c_str(), name.c_str(), nullptr, 0);
    VRQ_SetGlobalCache(&L, nullptr, name.c_str(), nullptr, 0);
}

TEST_F(CacheEnvTest, StoringAReferenceStoresTheValueItRefersTo) {
    const std::string name = Unique("a");
    TObject table, ref, got;
    MakeTable(&M, &table, 2);
    ASSERT_EQ(VRQ_SetGlobalCache(&M, nullptr, name.c_str(), &table, 0), 1);
    ASSERT_EQ(VRQ_GetGlobalCache(&L, nullptr, name.c_str(), &ref, 0), 1);
    // The source cell is a reference and not a table. The new name must hold the table itself,
    // which the copy read back below confirms through its tag and its second row.
    ASSERT_EQ(VRQ_SetGlobalCache(&L, nullptr, (name + "2").c_str(), &ref, 0), 1);
    ASSERT_EQ(VRQ_GetGlobalCache(&L, nullptr, (name + "2").c_str(), &got, 1), 1);
    ASSERT_EQ(got.tag, VT_TABLE);
    EXPECT_EQ(As<std::string>(VRQ_HashGetInt(got.value.h, 1)), "row 1");
    VRQ_FreeObjectContent(&L, &got);
    VRQ_FreeObjectContent(&L, &ref);
    VRQ_FreeObjectContent(&M, &table);
    VRQ_SetGlobalCache(&L, nullptr, name.c_str(), nullptr, 0);
    VRQ_SetGlobalCache(&L, nullptr, (name + "2").c_str(), nullptr, 0);
}

TEST_F(CacheEnvTest, ListsNameTheHoldersThroughTheirHosts) {
    GSGlobalEnv env;
    int host = 0;
    // The holder's name in the lists comes from its host, so L needs a host and a callback that
    // answers the user query.
    L.host = &host;
    L.callback = RecordingHost;
    {
        std::lock_guard<std::mutex> hold(gStopsMutex);
        gUsers[&L] = "bob";
    }
    TObject table, ref, list;
    MakeTable(&M, &table, 2);
    ASSERT_EQ(env.SetCache("b", &M, &table, 0), 1);
    ASSERT_EQ(env.SetCache("a", &M, &table, 0), 1);
    // The cell takes over the reference that GetCache took, so no DecRef follows. "b" then counts
    // 2: the environment and this cell.
    VRQ_SetTypeGlobalCache(&L, &ref, env.GetCache("b"));
    env.GetCacheInfo(&L, &list);
    // Stored as "b" and then "a" but listed as "a", "b": the rows come in name order.
    EXPECT_EQ(Rows(&list), (std::vector<Row>{{"a", 1, 0}, {"b", 2, 0}}));
    // Row 1 is "b". Its owners list has the single entry "bob", so the environment's own reference
    // is not shown as a holder.
    TObject* owners = VRQ_HashGetSZString(&L, VRQ_HashGetInt(list.value.h, 1)->value.h, "owners");
    ASSERT_NE(owners, nullptr);
    EXPECT_EQ(As<std::string>(VRQ_HashGetInt(owners->value.h, 0)), "bob");
    EXPECT_EQ(VRQ_HashGetN(owners->value.h), 1);
    VRQ_FreeObjectContent(&L, &list);
    VRQ_FreeObjectContent(&L, &ref);
    VRQ_FreeObjectContent(&M, &table);
    env.DeleteCache("a");
    env.DeleteCache("b");
}

// ---- The memory check --------------------------------------------------------

struct PressureCase {
    const char* what;
    std::vector<uint64_t> gib;  // sizes of the stale removed entries
    std::vector<bool> asked;    // whether each one's holder is asked to stop
};

class PressureTest : public CacheEnvTest, public ::testing::WithParamInterface<PressureCase> {};

// A 64 GiB machine at 95% load with 3 GiB available, default settings;
// each entry is held by a state of its own and stale past its grace.
TEST_P(PressureTest, OnlyTheLargestHoldersNeededAreAsked) {
    // Sets up one removed but still held entry per size, runs a single check and compares who was
    // asked. RecordingHost releases nothing, so the check has to count an asked entry's size as
    // gone by itself; otherwise it would go on asking past the case's expected holders.
    const PressureCase& c = GetParam();
    GSGlobalEnv env;
    // Sized once and never grown: the entries and the stop counter know the states by address, so
    // a reallocation would break both.
    std::vector<VRQ_State> holders(c.gib.size());
    std::vector<TObject> refs(c.gib.size());
    TObject v;
    VRQ_SetInt(&M, &v, 1);
    for (size_t i = 0; i < c.gib.size(); ++i) {
        VRQ_SInit(&holders[i]);
        {
            std::lock_guard<std::mutex> hold(gStopsMutex);
            // A state of an earlier case may have had the same address, and its count would be
            // added to this one.
            gStops.erase(&holders[i]);
        }
        holders[i].callback = RecordingHost;
        const std::string name = "n" + std::to_string(i);
        ASSERT_EQ(env.SetCache(name, &M, &v, 0), 1);
        VRQ_SetTypeGlobalCache(&holders[i], &refs[i], env.GetCache(name));
        VRGlobalCache* e = VRQ_AsGlobalCache(&refs[i]);
        // The value is a single integer; the size is overwritten so that the check sees gigabytes
        // without allocating them.
        e->memsize = static_cast<int64_t>(c.gib[i] * kGiB);
        // Deleting an entry that is still referenced moves it to the removed set, which is what
        // the check examines.
        ASSERT_EQ(env.DeleteCache(name), 1);
        // Moves the removal 1000 s into the past, so the entry counts as stale without any
        // waiting.
        e->versionExpiredTime = e->versionExpiredTime - 1000 * kSecond;  // past the 900 s grace
    }
    ASSERT_EQ(env.RemovedCount(), c.gib.size());

    VRMemoryStatus status{};
    status.totalPhys = 64 * kGiB;
    status.availPhys = 3 * kGiB;
    status.memoryLoad = 95;
    // Holders are asked from the largest down until less than 16 GiB is left. For 7, 10 and 9 the
    // total is 26: after the 10, 16 are left, which is not below the limit, so the 9 is asked too
    // and 7 remain. For 3, 2 and 1 the total of 6 is below from the start.
    VRQ_CheckRemovedWith(&env, VRGlobalCacheConfig{}, status);
    for (size_t i = 0; i < c.gib.size(); ++i)
        EXPECT_EQ(StopsOf(&holders[i]), c.asked[i] ? 1 : 0) << c.what << ": entry of " << c.gib[i] << " GiB";

    for (size_t i = 0; i < c.gib.size(); ++i) {
        // Dropping the reference must come before the state is torn down. It also empties the
        // removed set, as nobody else holds these entries.
        VRQ_FreeObjectContent(&holders[i], &refs[i]);
        VRQ_SFreeAll(&holders[i]);
    }
    EXPECT_EQ(env.RemovedCount(), 0u);
}

// Test names may not contain the spaces and signs of the descriptions, so the cases are named by
// index and the description appears in failure messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, PressureTest,
    ::testing::Values(PressureCase{"12+8+4: 12 left after the largest", {8, 12, 4}, {false, true, false}},
                      PressureCase{"3+2+1 is below 16 GiB", {3, 2, 1}, {false, false, false}},
                      PressureCase{"20+20: 20 left after the first is not below", {20, 20}, {true, true}},
                      PressureCase{"10+9+7: 16 left after 10, 7 after 9", {7, 10, 9}, {false, true, true}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(CacheEnvTest, NoPressureOrFreshEntriesAskNobody) {
    GSGlobalEnv env;
    VRQ_State holder{};
    VRQ_SInit(&holder);
    holder.callback = RecordingHost;
    {
        std::lock_guard<std::mutex> hold(gStopsMutex);
        gStops.erase(&holder);
    }
    TObject v, ref;
    VRQ_SetInt(&M, &v, 1);
    ASSERT_EQ(env.SetCache("x", &M, &v, 0), 1);
    VRQ_SetTypeGlobalCache(&holder, &ref, env.GetCache("x"));
    // 40 GiB is large enough for the holder to be asked once the other conditions are met, as the
    // last check below shows. The two earlier checks therefore stay silent because of memory load
    // and grace, not because of size.
    VRQ_AsGlobalCache(&ref)->memsize = static_cast<int64_t>(40 * kGiB);
    env.DeleteCache("x");

    VRMemoryStatus calm{}, tight{};
    // 30 of 64 GiB available leaves 34 in use, about 53%; with 2 available, 62 are in use, about
    // 96%.
    calm.totalPhys = tight.totalPhys = 64 * kGiB;
    calm.availPhys = 30 * kGiB;  // load 53%
    calm.memoryLoad = 53;
    tight.availPhys = 2 * kGiB;
    tight.memoryLoad = 96;
    VRQ_CheckRemovedWith(&env, VRGlobalCacheConfig{}, calm);
    VRQ_CheckRemovedWith(&env, VRGlobalCacheConfig{}, tight);  // within its 900 s grace
    EXPECT_EQ(StopsOf(&holder), 0);

    VRGlobalCacheConfig noGrace;
    noGrace.expiredSecondsCheck = 0;
    // With the grace set to 0, one second in the past is enough to be stale.
    VRQ_AsGlobalCache(&ref)->versionExpiredTime = VR_Now() - kSecond;
    VRMemoryStatus unreadable{};  // total 0: the memory test is skipped
    VRQ_CheckRemovedWith(&env, noGrace, unreadable);
    // The counter runs over all three checks, so 1 means that the first two asked nobody.
    EXPECT_EQ(StopsOf(&holder), 1);
    VRQ_FreeObjectContent(&holder, &ref);
    VRQ_SFreeAll(&holder);
}

// A host that, asked to stop, lets go of its reference and reads the lists:
// it is called with no cache lock held, so it returns.
TObject* gHeldByHost = nullptr;
// The callback cannot reach the test's locals, so the environment is passed to it through this
// global.
GSGlobalEnv* gHostEnv = nullptr;

int64_t ReleasingHost(VRQ_State* L, int code, void*, void*) {
    if (code != VRQ_CB_STOP_FOR_CACHE || !gHeldByHost) return 0;
    VRQ_FreeObjectContent(L, gHeldByHost);
    // Cleared so that a second request does nothing, and so that the test can tell that the host
    // was asked.
    gHeldByHost = nullptr;
    TObject list;
    gHostEnv->GetRemovedCacheInfo(L, &list);
    // Writes into the same cell as the call before, so a single release afterwards is enough.
    gHostEnv->GetCacheInfo(L, &list);
    VRQ_FreeObjectContent(L, &list);
    TObject v;
    VRQ_SetInt(L, &v, 3);
    // Storing changes the environment while the check is still running. This covers the writing
    // side, after the release and the two list reads.
    gHostEnv->SetCache("other", L, &v, 0);
    return 0;
}

TEST_F(CacheEnvTest, AStopRequestMayReleaseAndTouchTheCache) {
    GSGlobalEnv env;
    TObject v, ref;
    VRQ_SetInt(&M, &v, 1);
    ASSERT_EQ(env.SetCache("x", &M, &v, 0), 1);
    L.callback = ReleasingHost;
    // Again the cell takes over the reference from GetCache; the host frees it through
    // gHeldByHost.
    VRQ_SetTypeGlobalCache(&L, &ref, env.GetCache("x"));
    VRQ_AsGlobalCache(&ref)->memsize = static_cast<int64_t>(40 * kGiB);
    env.DeleteCache("x");
    VRQ_AsGlobalCache(&ref)->versionExpiredTime = VR_Now() - 1000 * kSecond;
    gHeldByHost = &ref;
    gHostEnv = &env;
    // The empty status has a total of 0, which skips the memory test, so age and size alone lead
    // to the request.
    VRQ_CheckRemovedWith(&env, VRGlobalCacheConfig{}, VRMemoryStatus{});
    EXPECT_EQ(gHeldByHost, nullptr) << "the host was asked";
    // The host freed the cell during the check. That was the entry's last reference, so the
    // removed set is empty as well.
    EXPECT_EQ(ref.tag, VT_NIL);
    EXPECT_EQ(env.RemovedCount(), 0u);
    env.DeleteCache("other");
}

// ---- Settings ---------------------------------------------------------------

std::map<std::string, int> gIni;

// Stands in for an INI reader: a key that is not in the map gives back the default it was handed,
// as a missing key in a file would.
int FakeIni(const char* section, const char* key, int def) {
    EXPECT_STREQ(section, "Global Cache");
    auto it = gIni.find(key);
    return it == gIni.end() ? def : it->second;
}

// The same settings object goes through three loads. The first fills it, the second offers invalid
// or missing keys and must leave all five values alone, and the third tries the limits of the
// ranges.
TEST(GlobalCacheConfig, OutOfRangeAndMissingKeysKeepTheValueInForce) {
    VRGlobalCacheConfig c;
    gIni = {{"ExpiredSecondsCheck", 60}, {"MemoryLoadLimit", 80}, {"MemoryAvailLimit", 1000},
            {"ExpiredLoadLimit", 7}, {"ExpiredAvailLimit", 2000}};
    LoadGlobalCacheConfig(c, FakeIni);
    EXPECT_EQ(c.expiredSecondsCheck, 60u);
    EXPECT_EQ(c.memoryLoadLimit, 80u);
    EXPECT_EQ(c.memoryAvailLimit, 1000u);
    EXPECT_EQ(c.expiredLoadLimit, 7u);
    EXPECT_EQ(c.expiredAvailLimit, 2000u);

    // Negative values, percentages above 100 and removed keys change nothing.
    gIni = {{"ExpiredSecondsCheck", -1}, {"MemoryLoadLimit", 101}, {"ExpiredLoadLimit", INT32_MIN},
            {"MemoryAvailLimit", -5}};
    LoadGlobalCacheConfig(c, FakeIni);
    EXPECT_EQ(c.expiredSecondsCheck, 60u);
    EXPECT_EQ(c.memoryLoadLimit, 80u);
    EXPECT_EQ(c.memoryAvailLimit, 1000u);
    EXPECT_EQ(c.expiredLoadLimit, 7u);
    EXPECT_EQ(c.expiredAvailLimit, 2000u);

    // The edges are valid: 100 is still a percentage, 0 is accepted, and the largest int arrives
    // unchanged in the wider field.
    gIni = {{"MemoryLoadLimit", 100}, {"ExpiredAvailLimit", 0}, {"MemoryAvailLimit", INT32_MAX}};
    LoadGlobalCacheConfig(c, FakeIni);
    EXPECT_EQ(c.memoryLoadLimit, 100u);
    EXPECT_EQ(c.expiredAvailLimit, 0u);
    EXPECT_EQ(c.memoryAvailLimit, uint64_t{INT32_MAX});
}

TEST(GlobalCacheConfig, TheProcessSettingsFollowTheReader) {
    gIni = {{"MemoryLoadLimit", 50}};
    // The reader is shared by the whole process, so it must be taken out again before the test
    // ends.
    SetGlobalCacheConfigReader(FakeIni);
    EXPECT_EQ(LoadGlobalCacheConfig().memoryLoadLimit, 50u);
    gIni.clear();
    EXPECT_EQ(LoadGlobalCacheConfig().memoryLoadLimit, 50u) << "a removed key leaves the last value";
    // Removing the reader also brings back the default of 90, so the 50 loaded above does not
    // reach other tests.
    SetGlobalCacheConfigReader(nullptr);
    EXPECT_EQ(CurrentGlobalCacheConfig().memoryLoadLimit, 90u);
}

// ---- meminfo ------------------------------------------------------------------

struct MeminfoCase {
    const char* what;
    const char* text;
    // Expected sizes are in KiB like the text; the test multiplies them by 1024, since the status
    // holds bytes.
    uint64_t totalKiB;
    uint64_t availKiB;
    // Percentage in use: with 4000000 of 16000000 available, 12000000 are used, which gives 75.
    uint32_t load;
};

class MeminfoTest : public ::testing::TestWithParam<MeminfoCase> {};

TEST_P(MeminfoTest, ReadsByKey) {
    const MeminfoCase& c = GetParam();
    // The process id keeps test programs running side by side from writing the same file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("meminfo_" + std::to_string(::getpid()) + "_" + std::to_string(
                          ::testing::UnitTest::GetInstance()->random_seed()) + c.what[0]);
    {
        std::ofstream out(path, std::ios::binary);
        out << c.text;
    }
    VRMemoryStatus s{};
    s.length = sizeof s;
    // A marker value: the reader must leave it, and the length set above, untouched.
    s.totalVirtual = 77;
    GlobalMemoryStatusFrom(path.c_str(), &s);
    // Removed before the checks, so a failed expectation leaves no file behind.
    std::filesystem::remove(path);
    EXPECT_EQ(s.totalPhys, c.totalKiB * 1024) << c.what;
    EXPECT_EQ(s.availPhys, c.availKiB * 1024) << c.what;
    EXPECT_EQ(s.memoryLoad, c.load) << c.what;
    EXPECT_EQ(s.length, sizeof s);
    EXPECT_EQ(s.totalVirtual, 77u) << "fields beyond the first four stay";
}

// A line of over 5000 characters between the two keys. The reader has to get past it whole and
// still find the key behind it.
const std::string kLongLine = "Comment: " + std::string(5000, 'x') + "\n";
// Kept at namespace scope because the case stores just the pointer from c_str(), which has to stay
// valid until the test runs.
const std::string kLong = "MemTotal: 1000 kB\n" + kLongLine + "MemAvailable: 250 kB\n";

// Without MemAvailable, free, buffers and cached are added: 100 + 50 + 150 = 300, so the load is
// 70; SwapCached is left out. Where MemAvailable exists it wins, whatever Buffers says. A missing
// or overflowing total makes all three results 0. An available figure above the total is cut down
// to it, 400 to 100, which gives load 0.
INSTANTIATE_TEST_SUITE_P(
    Files, MeminfoTest,
    ::testing::Values(
        MeminfoCase{"usual", "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n",
                    16000000, 4000000, 75},
        MeminfoCase{"old kernel", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 150 kB\nSwapCached: 9 kB\n",
                    1000, 300, 70},
        MeminfoCase{"third line is not the available one",
                    "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 900 kB\nMemAvailable: 400 kB\n", 1000, 400, 60},
        MeminfoCase{"no total", "MemFree: 100 kB\nMemAvailable: 400 kB\n", 0, 0, 0},
        MeminfoCase{"overflowing number", "MemTotal: 99999999999999999999999 kB\nMemAvailable: 1 kB\n", 0, 0, 0},
        MeminfoCase{"available above total", "MemTotal: 100 kB\nMemAvailable: 400 kB\n", 100, 100, 0},
        MeminfoCase{"long line", kLong.c_str(), 1000, 250, 75},
        MeminfoCase{"empty", "", 0, 0, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(GlobalMemoryStatusTest, AMissingFileGivesZero) {
    VRMemoryStatus s{};
    // Non-zero start values show that a failed read writes zeros and does not leave the old
    // figures.
    s.totalPhys = 5;
    s.availPhys = 5;
    s.memoryLoad = 5;
    GlobalMemoryStatusFrom("/nonexistent/meminfo", &s);
    EXPECT_EQ(s.totalPhys, 0u);
    EXPECT_EQ(s.availPhys, 0u);
    EXPECT_EQ(s.memoryLoad, 0u);
    // A null status must be accepted; reaching the end of the test is the check.
    GlobalMemoryStatus(nullptr);
}

// ---- Size estimates ---------------------------------------------------------

TEST_F(CacheEnvTest, SizeEstimates) {
    TObject s, bin, w, table, nested, fm, none;
    VRQ_SetString(&L, &s, "abc");
    // Three characters and the terminator.
    EXPECT_EQ(VRQ_CalcMemSize(&s), 4);
    // The size must not depend on the recorded length: with 0 there the text is measured and gives
    // 4 again. The old length is put back before the string is released.
    s.aux.len = 0;  // unknown length: measured
    EXPECT_EQ(VRQ_CalcMemSize(&s), 4);
    s.aux.len = 4;
    VRQ_SetBin(&L, &bin, "12345", 5);
    EXPECT_EQ(VRQ_CalcMemSize(&bin), 5 + 17);
    VRQ_SetWString(&L, &w, u"ab");
    // Two characters and the terminator, at 2 bytes each: 6.
    EXPECT_EQ(VRQ_CalcMemSize(&w), 2 * 3);
    VRQ_SetInt(&L, &none, 3);
    // A number lives in the cell itself and adds nothing; null arguments count as 0 too.
    EXPECT_EQ(VRQ_CalcMemSize(&none), 0);
    EXPECT_EQ(VRQ_CalcMemSize(nullptr), 0);
    EXPECT_EQ(VRQ_CalcHashMemSize(nullptr), 0);

    VRQ_ForceTable(&L, &table, 4);
    VRQ_SetInt(&L, VRQ_HashSetInt(&L, table.value.h, 0), 1);
    VRQ_SetString(&L, VRQ_HashSetInt(&L, table.value.h, 1), "abc");
    const Hash* h = table.value.h;
    // The table's cost without its contents. Slot and string capacity are read from the table
    // because it may choose other sizes than the 4 asked for.
    const int64_t bare = 128 + 44 * int64_t{h->size} + 8 * int64_t{h->strCapacity};
    // The integer in row 0 adds nothing and "abc" in row 1 adds 4.
    EXPECT_EQ(VRQ_CalcMemSize(&table), bare + 4);
    VRQ_ForceTable(&L, &nested, 4);
    VRQ_DupObject(&L, VRQ_HashSetInt(&L, nested.value.h, 0), &table, true);
    const Hash* n = nested.value.h;
    // An inner table counts in full, its own fixed part and its string included, on top of the
    // outer table's fixed part.
    EXPECT_EQ(VRQ_CalcMemSize(&nested), 128 + 44 * int64_t{n->size} + 8 * int64_t{n->strCapacity} + bare + 4);

    const uint64_t dims[] = {3, 4};
    ASSERT_NE(VRQ_CreateFixedMatrixObj(&L, &fm, 2, dims, FM_DOUBLE), nullptr);
    // 3 by 4 doubles take 96 bytes, so the whole estimate is 80 + 8 + 96 = 184.
    EXPECT_EQ(VRQ_CalcMemSize(&fm), 80 + 8 + 3 * 4 * 8);

    // TearDown expects L to have no bytes left, so the cells that own memory are released; `none`
    // holds an integer and needs nothing.
    for (TObject* c : {&s, &bin, &w, &table, &nested, &fm}) VRQ_FreeObjectContent(&L, c);
}

}  // namespace
