// Many threads sending, cancelling and ignoring requests on one client
// connection (half of them forgotten by the connection after the reply)
// while the peer answers some of them and another thread closes the
// connection. Every request ends exactly once. Meant to be run under
// ThreadSanitizer as well (PYVRQ_TSAN).
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_bed.h"

namespace {

using namespace nettest;

TEST(ClientConcurrency, SendersCancellersAndACloserRace) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ClientBed bed;
        // The peer answers every other request it reads until the stream ends.
        std::thread answerer([&] {
            for (int n = 0;; ++n) {
                auto p = bed.read_packet();
                if (!p) return;
                if (get_u32(*p, 16) == 0 || n % 2) continue;
                if (!bed.peer->write_all(packet(513, "ok", static_cast<int>(get_u32(*p, 8))))) return;
            }
        });
        std::atomic<int> callbacks{0};
        std::vector<std::thread> senders;
        std::vector<std::vector<std::future<Result>>> futures(6);
        for (int s = 0; s < 6; ++s) {
            senders.emplace_back([&, s] {
                for (int i = 0; i < 200; ++i) {
                    int id = 0;
                    // Half leave the forget packet to the connection.
                    futures[s].push_back(bed.conn->send_zip(513, "req", 3, nullptr, &id,
                                                            [&](VRClientConnection*, Result*) { ++callbacks; },
                                                            i % 2 ? AfterReply::forget : AfterReply::keep));
                    if (i % 3 == 0) bed.conn->cancel(id);
                    if (i % 5 == 0) bed.conn->ignore(id);
                    if (i % 7 == 0) bed.conn->remove(id);
                }
            });
        }
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3 + 4 * round));
            bed.conn->close();
        });
        for (auto& t : senders) t.join();
        closer.join();
        int completed = 0;
        for (auto& list : futures)
            for (auto& f : list) {
                ASSERT_TRUE(ready(f));
                const Result r = f.get();
                EXPECT_TRUE(r.error == 1 || (r.error == 0 && (r.state == 2 || r.data == "ok")));
                ++completed;
            }
        EXPECT_EQ(completed, 1200);
        EXPECT_EQ(callbacks.load(), 1200);
        EXPECT_EQ(bed.conn->waiting_count(), 0u);
        bed.peer->close();
        answerer.join();
    }
}

}  // namespace
