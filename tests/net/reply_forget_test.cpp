// Requests sent with AfterReply::forget: the connection itself tells the
// server to forget each reply, exactly once, and before anything the woken
// waiter sends next; requests that did not ask, or whose waiter gave up
// before the reply, get no forget packet from it.
#include <climits>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_bed.h"

namespace {

using namespace nettest;

// What the peer read, in order: requests and forget packets by id.
struct Seen {
    bool forget;
    std::int32_t vid;
};

// Reads every packet the client sends until the stream ends, answering
// each request with "ok" unless told not to.
class AnsweringPeer {
public:
    explicit AnsweringPeer(ClientBed& bed, std::function<bool(std::int32_t)> answers = {})
        : thread_([this, &bed, answers] {
              for (;;) {
                  const auto p = bed.read_packet();
                  if (!p) return;
                  const auto vid = static_cast<std::int32_t>(get_u32(*p, 8));
                  const bool forget = static_cast<std::int32_t>(get_u32(*p, 12)) == INT32_MIN;
                  {
                      std::lock_guard<std::mutex> lock(m_);
                      seen_.push_back({forget, vid});
                      forgets_ += forget ? 1 : 0;
                  }
                  cv_.notify_all();
                  if (!forget && (!answers || answers(vid)) && !bed.peer->write_all(packet(513, "ok", vid))) return;
              }
          }) {}
    bool wait_forgets(std::size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return forgets_ >= n; });
    }
    // After the client's side closed: waits for the end of the stream.
    std::vector<Seen> all() {
        thread_.join();
        return seen_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
    std::size_t forgets_ = 0;
    std::thread thread_;
};

TEST(ReplyForget, EveryReplyIsForgottenOnceBeforeTheWaitersNextRequest) {
    ClientBed bed;
    AnsweringPeer peer(bed);
    constexpr int kThreads = 4;
    constexpr int kEach = 60;
    std::vector<std::vector<std::int32_t>> sent(kThreads);
    std::mutex keep_mutex;
    std::set<std::int32_t> kept;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Every fifth request leaves the forget to its caller, who
                // sends none here.
                const AfterReply after = i % 5 == 4 ? AfterReply::keep : AfterReply::forget;
                int id = 0;
                auto f = bed.conn->send_zip(513, "q", 1, nullptr, &id, nullptr, after);
                sent[t].push_back(id);
                if (after == AfterReply::keep) {
                    std::lock_guard<std::mutex> lock(keep_mutex);
                    kept.insert(id);
                }
                ASSERT_TRUE(ready(f));
                EXPECT_EQ(f.get().data, "ok");
            }
        });
    for (auto& s : senders) s.join();
    // The last forget packets may still be on their way: the connection
    // closes once the peer has seen them all.
    const std::size_t forgets = kThreads * kEach - kept.size();
    ASSERT_TRUE(peer.wait_forgets(forgets));
    bed.conn->close();
    std::map<std::int32_t, int> forgotten;
    const std::vector<Seen> seen = peer.all();
    std::map<std::int32_t, std::size_t> request_at, forget_at;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].forget) {
            ++forgotten[seen[i].vid];
            forget_at[seen[i].vid] = i;
        } else {
            request_at[seen[i].vid] = i;
        }
    }
    EXPECT_EQ(request_at.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(forgotten.size(), forgets);
    for (const auto& [vid, count] : forgotten) {
        EXPECT_EQ(count, 1) << "id " << vid;
        EXPECT_EQ(kept.count(vid), 0u) << "id " << vid;
        EXPECT_LT(request_at[vid], forget_at[vid]) << "id " << vid;
    }
    for (const auto& ids : sent) {
        for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
            if (kept.count(ids[i]) != 0) continue;
            EXPECT_LT(forget_at[ids[i]], request_at[ids[i + 1]]) << "id " << ids[i];
        }
    }
}

// Many requests in flight from one thread: they reach the peer in the order
// sent, the replies, written back in bulk so that many arrive in one read,
// each reach their own waiter, and every reply is forgotten exactly once,
// after its request.
TEST(ReplyForget, ManyInFlightAreAnsweredAndEachForgottenOnce) {
    ClientBed bed;
    constexpr int kRequests = 300;
    std::vector<std::int32_t> order;
    std::map<std::int32_t, int> forgotten;
    std::map<std::int32_t, std::size_t> request_at, forget_at;
    std::size_t position = 0;
    std::thread peer([&] {
        Bytes replies;
        while (forgotten.size() < static_cast<std::size_t>(kRequests)) {
            const auto p = bed.read_packet();
            if (!p) return;
            const auto vid = static_cast<std::int32_t>(get_u32(*p, 8));
            if (static_cast<std::int32_t>(get_u32(*p, 12)) == INT32_MIN) {
                ++forgotten[vid];
                forget_at[vid] = position++;
                continue;
            }
            order.push_back(vid);
            request_at[vid] = position++;
            replies += packet(513, Bytes("r") + std::to_string(vid), vid);
            // Answers in runs of 50 in one write.
            if (order.size() % 50 == 0) {
                if (!bed.peer->write_all(replies)) return;
                replies.clear();
            }
        }
    });
    std::vector<std::int32_t> ids(kRequests);
    std::vector<std::future<Result>> replies;
    for (int i = 0; i < kRequests; ++i)
        replies.push_back(bed.conn->send_zip(513, "q", 1, nullptr, &ids[i], nullptr, AfterReply::forget));
    for (int i = 0; i < kRequests; ++i) {
        const bool came = ready(replies[i]);
        EXPECT_TRUE(came) << i;
        if (!came) {
            bed.conn->close();  // ends the peer's reading
            break;
        }
        EXPECT_EQ(replies[i].get().data, "r" + std::to_string(ids[i]));
    }
    peer.join();
    EXPECT_EQ(order, ids);
    ASSERT_EQ(forgotten.size(), static_cast<std::size_t>(kRequests));
    for (const auto& [vid, count] : forgotten) {
        EXPECT_EQ(count, 1) << "id " << vid;
        EXPECT_LT(request_at[vid], forget_at[vid]) << "id " << vid;
    }
    EXPECT_EQ(bed.conn->waiting_count(), 0u);
}

// A request cancelled before its reply came, or failed with the connection,
// is not forgotten: the late reply finds no waiter.
TEST(ReplyForget, NoForgetForARequestThatEndedBeforeItsReply) {
    ClientBed bed;
    int cancelled = 0;
    auto f1 = bed.conn->send_zip(513, "a", 1, nullptr, &cancelled, nullptr, AfterReply::forget);
    ASSERT_TRUE(bed.read_packet());
    EXPECT_EQ(bed.conn->cancel(cancelled), 1);
    EXPECT_EQ(bed.read_packet(), header(cancelled, 0, 8) + data_header(514));
    ASSERT_TRUE(ready(f1));
    EXPECT_EQ(f1.get().state, kResultIgnored);
    ASSERT_TRUE(bed.peer->write_all(packet(513, "late", cancelled)));
    ASSERT_TRUE(bed.conn->wait_hooks(1));

    int answered = 0;
    auto f2 = bed.conn->send_zip(513, "b", 1, nullptr, &answered, nullptr, AfterReply::forget);
    ASSERT_TRUE(bed.read_packet());
    ASSERT_TRUE(bed.peer->write_all(packet(513, "ok", answered)));
    ASSERT_TRUE(ready(f2));
    EXPECT_EQ(f2.get().data, "ok");
    // The first packet after the request is its forget packet: none went
    // out for the cancelled one.
    EXPECT_EQ(bed.read_packet(), header(answered, INT32_MIN, 0));

    int lost = 0;
    auto f3 = bed.conn->send_zip(513, "c", 1, nullptr, &lost, nullptr, AfterReply::forget);
    ASSERT_TRUE(bed.read_packet());
    bed.peer->close();
    ASSERT_TRUE(ready(f3));
    EXPECT_EQ(f3.get().error, kResultConnectionFailed);
    EXPECT_EQ(bed.conn->waiting_count(), 0u);
}

}  // namespace
