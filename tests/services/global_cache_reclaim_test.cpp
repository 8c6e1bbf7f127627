// The reclaim thread, and the cache under eight threads that set, reference,
// copy, free and delete the same sixteen names while reclaim runs (the run
// that ThreadSanitizer checks: configure with -DPYVRQ_TSAN=ON).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "services/global_cache.h"
#include "services/global_cache_memory.h"
#include "services/kernel_registries.h"
#include "tests/runtime/in_child.h"
#include "tests/services/fresh_process.h"
#include "text/date_clock.h"

namespace {

constexpr double kReclaimSecond = 1.0 / 86400;

// Waits until pred holds; fails after a minute of no progress (a hang, not
// a slow machine).
template <class Pred>
bool Eventually(Pred pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the thread of a /proc/self/task entry has begun to exit: a thread
// just joined has run its last instruction, but the kernel lists it for a
// moment longer while it takes it down. The flags are the seventh field
// after the name, which ends at the last ')'.
bool Exiting(const std::filesystem::path& task) {
    constexpr unsigned long kExitingFlag = 0x4;
    std::ifstream in(task / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return true;  // ended meanwhile
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    for (int i = 0; i < 7; ++i) fields >> field;
    return !fields || (std::stoul(field) & kExitingFlag) != 0;
}

// The live threads of this process of that name.
int ThreadsNamed(const std::string& name) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name && !Exiting(task.path())) ++n;
    }
    return n;
}

std::atomic<int> gStopCalls{0};

int64_t CountingHost(VRQ_State*, int code, void*, void*) {
    if (code == VRQ_CB_STOP_FOR_CACHE) gStopCalls.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Reads "MemoryLoadLimit" 0 and no grace: every check of the process-wide
// environment finds pressure (when the stale entries hold enough).
int PressingIni(const char*, const char* key, int def) {
    std::string k = key;
    if (k == "MemoryLoadLimit" || k == "ExpiredSecondsCheck" || k == "ExpiredLoadLimit" || k == "ExpiredAvailLimit")
        return 0;
    if (k == "MemoryAvailLimit") return INT32_MAX;
    return def;
}

void StartThenSetExiting() {
    InitReclaimThread();
    const bool seen = Eventually([] { return ThreadsNamed("cache reclaim") == 1; });
    VRQ_SetExiting();
    std::exit(seen && ThreadsNamed("cache reclaim") == 0 ? 0 : 1);
}

// First in the file: the child must be forked before this process started
// the thread (it starts once per process).
TEST(GlobalCacheReclaim, TheRuntimesExitStopsTheThread) {
    EXPECT_EXIT(StartThenSetExiting(), testing::ExitedWithCode(0), "");
}

TEST(GlobalCacheReclaim, AForkedChildExitsWithoutJoiningItsParentsThread) {
    fresh_process::Run([] {
        InitReclaimThread();
        ASSERT_TRUE(Eventually([] { return ThreadsNamed("cache reclaim") == 1; }));
        // Forked while the thread waits between passes: the leak check of a
        // sanitized child cannot read the stack of a thread the child does
        // not have, and would take what a running pass holds for leaked.
        ASSERT_TRUE(Eventually([] { return VRQ_GlobalCacheReclaimPasses() >= 1; }));
        // The child's exit joins no thread of the parent's; a hang fails
        // the test.
        const int status = InChild([] { std::exit(ThreadsNamed("cache reclaim") == 0 ? 0 : 3); });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        StopReclaimThread();
    });
}

TEST(GlobalCacheReclaim, ThreadDropsExpiredEntriesOfUsersAndStops) {
    const std::string user = "reclaim-test-user";
    VRQ_State M{};
    VRQ_SInit(&M);
    TObject v;
    VRQ_SetInt(&M, &v, 1);
    GSGlobalEnv* env = VRGetGlobalCacheForUser(user.c_str());
    ASSERT_EQ(VRQ_SetGlobalCache(&M, user.c_str(), "soon", &v, VR_Now() - kReclaimSecond), 1);

    InitReclaimThread();
    InitReclaimThread();
    EXPECT_TRUE(Eventually([&] { return env->CurrentCount() == 0; })) << "the pass skipped the user's environment";
    EXPECT_EQ(ThreadsNamed("cache reclaim"), 1);

    StopReclaimThread();
    EXPECT_EQ(ThreadsNamed("cache reclaim"), 0);
    const uint64_t passes = VRQ_GlobalCacheReclaimPasses();
    InitReclaimThread();  // once per process: not again
    StopReclaimThread();
    EXPECT_EQ(ThreadsNamed("cache reclaim"), 0);
    EXPECT_EQ(VRQ_GlobalCacheReclaimPasses(), passes);
    VRQ_SFreeAll(&M);
}

TEST(GlobalCacheReclaim, EightThreadsOnSixteenNamesBalance) {
    constexpr int kThreads = 8;
    constexpr int kNames = 16;
    constexpr auto kRun = std::chrono::seconds(2);
    GSGlobalEnv* env = VRQ_GlobalEnv();
    const int64_t live0 = VRGlobalCache::LiveCount();
    const int64_t bytes0 = vrqMemBytes(env->GetL());
    SetGlobalCacheConfigReader(PressingIni);
    InitReclaimThread();

    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) names.push_back("stress/" + std::to_string(i));
    std::vector<VRQ_State> states(kThreads);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            VRQ_State* S = &states[t];
            VRQ_SInit(S);
            S->callback = CountingHost;
            std::mt19937 rng(t);
            std::deque<TObject> held;
            while (!stop.load(std::memory_order_relaxed)) {
                const char* name = names[rng() % kNames].c_str();
                switch (rng() % 6) {
                case 0: {
                    // Tables with number keys only: the cache's state interns
                    // nothing, so its byte count must come back exactly.
                    TObject table;
                    VRQ_ForceTable(S, &table, 8);
                    for (int r = 0; r < 8; ++r) VRQ_SetString(S, VRQ_HashSetInt(S, table.value.h, r), "row");
                    const double expire = rng() % 4 == 0 ? VR_Now() + (rng() % 3) * kReclaimSecond / 4 : 0;
                    VRQ_SetGlobalCache(S, nullptr, name, &table, expire);
                    VRQ_FreeObjectContent(S, &table);
                    break;
                }
                case 1:
                case 2: {
                    held.emplace_back();
                    if (!VRQ_GetGlobalCache(S, nullptr, name, &held.back(), 0)) held.pop_back();
                    if (held.size() > 6) {
                        VRQ_FreeObjectContent(S, &held.front());
                        held.pop_front();
                    }
                    break;
                }
                case 3: {
                    TObject copy;
                    if (VRQ_GetGlobalCache(S, nullptr, name, &copy, 1)) VRQ_FreeObjectContent(S, &copy);
                    break;
                }
                case 4: VRQ_SetGlobalCache(S, nullptr, name, nullptr, 0); break;
                default: {
                    TObject list;
                    if (rng() % 2)
                        VRQ_GlobalCacheInfoList(S, &list);
                    else
                        VRQ_GlobalCacheRemovedList(S, &list);
                    VRQ_FreeObjectContent(S, &list);
                    // The memory check beside the thread's own, with pressure.
                    env->CheckRemoved();
                    break;
                }
                }
            }
            for (TObject& c : held) VRQ_FreeObjectContent(S, &c);
        });
    }
    std::this_thread::sleep_for(kRun);
    stop = true;
    for (auto& th : threads) th.join();

    for (const std::string& n : names) VRQ_SetGlobalCache(&states[0], nullptr, n.c_str(), nullptr, 0);
    SetGlobalCacheConfigReader(nullptr);
    // A reclaim pass under way may still hold the entries it is dropping.
    EXPECT_TRUE(Eventually([&] { return VRGlobalCache::LiveCount() == live0; }))
        << VRGlobalCache::LiveCount() << " values live, " << live0 << " before";
    EXPECT_EQ(env->RemovedCount(), 0u);
    EXPECT_EQ(vrqMemBytes(env->GetL()), bytes0);
    for (VRQ_State& s : states) {
        VRQ_GCCollect(&s, 0);
        EXPECT_EQ(s.tables, nullptr);
        VRQ_SFreeAll(&s);
        EXPECT_EQ(s.memBytes, 0);
    }
    RecordProperty("stop_requests", gStopCalls.load());
}

}  // namespace
