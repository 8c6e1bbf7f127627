// The completion queue of a batch and its pauses before a resend: what the
// callbacks file, in which order it is taken, a callback that never runs,
// and the waits.
#include "client/batch/batch_completions.h"

#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "client/batch/retry_policy.h"

namespace {

using namespace std::chrono_literals;

Result CompletedReply(int32_t vid, std::string body) {
    Result r;
    r.vid = vid;
    r.data = std::move(body);
    return r;
}

// (sending, vid, error, body) of everything filed, by sending number.
std::vector<std::tuple<uint64_t, int32_t, int32_t, std::string>> TakeAll(BatchCompletions& queue) {
    std::map<uint64_t, Result> filed;
    queue.take_all(filed);
    std::vector<std::tuple<uint64_t, int32_t, int32_t, std::string>> taken;
    for (const auto& [sending, r] : filed) taken.emplace_back(sending, r.vid, r.error, r.data);
    return taken;
}

TEST(BatchCompletions, EverythingFiledIsTakenAtOnceWithItsBodyTakenOver) {
    auto queue = std::make_shared<BatchCompletions>();
    ResultCallback third = queue->callback_for(3);
    ResultCallback first = queue->callback_for(1);
    Result reply = CompletedReply(30, "body of three");
    third(nullptr, &reply);
    EXPECT_TRUE(reply.data.empty());  // held once, by the queue
    Result other = CompletedReply(10, "body of one");
    first(nullptr, &other);
    EXPECT_EQ(TakeAll(*queue), (std::vector<std::tuple<uint64_t, int32_t, int32_t, std::string>>{
                                   {1, 10, 0, "body of one"}, {3, 30, 0, "body of three"}}));
    EXPECT_TRUE(TakeAll(*queue).empty());
}

TEST(BatchCompletions, ASendingEndsOnceWhateverHappensToItsCallback) {
    auto queue = std::make_shared<BatchCompletions>();
    {
        // Run twice through copies: filed once.
        ResultCallback twice = queue->callback_for(1);
        ResultCallback copy = twice;
        Result a = CompletedReply(11, "first");
        Result b = CompletedReply(11, "second");
        twice(nullptr, &a);
        copy(nullptr, &b);
        // Dropped without running: the request's connection let it go
        // unanswered, which counts as a lost connection.
        ResultCallback dropped = queue->callback_for(2);
        ResultCallback dropped_copy = dropped;
    }
    EXPECT_EQ(TakeAll(*queue), (std::vector<std::tuple<uint64_t, int32_t, int32_t, std::string>>{
                                   {1, 11, 0, "first"}, {2, 0, kResultConnectionFailed, ""}}));
}

TEST(BatchCompletions, CallbacksOutliveTheBatchThatMadeThem) {
    auto queue = std::make_shared<BatchCompletions>();
    ResultCallback late = queue->callback_for(1);
    ResultCallback never = queue->callback_for(2);
    queue.reset();
    Result r = CompletedReply(1, "after the batch");
    late(nullptr, &r);
    // Filing into a queue nobody reads; it goes with the last callback.
}

TEST(BatchCompletions, AWaitEndsWhenSomethingIsFiledOrTheStateMoved) {
    auto queue = std::make_shared<BatchCompletions>();
    uint64_t seen = queue->generation();
    EXPECT_FALSE(queue->wait(1ms, seen));

    ResultCallback callback = queue->callback_for(7);
    std::thread io([&] {
        Result r = CompletedReply(70, "x");
        callback(nullptr, &r);
    });
    EXPECT_TRUE(queue->wait(30s, seen));
    io.join();
    ASSERT_EQ(TakeAll(*queue).size(), 1u);

    seen = queue->generation();
    std::thread other([&] { queue->touch(); });
    EXPECT_TRUE(queue->wait(30s, seen));
    other.join();
    EXPECT_NE(queue->generation(), seen);
    EXPECT_TRUE(TakeAll(*queue).empty());
}

TEST(RetryPolicy, PausesDoubleFromTheFirstUpToTheCap) {
    const RetryPolicy standard;
    const std::vector<std::pair<int, int64_t>> rows = {
        {1, 100}, {2, 200}, {3, 400}, {4, 800}, {5, 1600}, {6, 2000}, {9, 2000}, {INT_MAX, 2000},
    };
    for (const auto& [failures, ms] : rows) EXPECT_EQ(standard.pause(failures).count(), ms) << failures;
    EXPECT_EQ(standard.attempts, 10);

    EXPECT_EQ((RetryPolicy{0ms, 5ms, 3}.pause(INT_MAX)), 0ms);
    EXPECT_EQ((RetryPolicy{50ms, 20ms, 3}.pause(1)), 20ms);
    EXPECT_EQ((RetryPolicy{3ms, 1000ms, 3}.pause(4)), 24ms);
}

}  // namespace
