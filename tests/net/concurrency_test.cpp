// Many threads sending on shared connections while a peer writes to them and
// another thread closes them. Meant to be run under ThreadSanitizer as well.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loopback.h"
#include "net_test_support.h"
#include "net/vr_connection.h"

namespace {

using namespace nettest;

// Sequence numbers must stay below 100000, or the ids of two senders would overlap in
// numbered_packet.
constexpr int kSenders = 8;
constexpr int kPerSender = 300;

// The id carries both numbers: sender 3 with seq 42 gives 300042, which the reader splits again
// with / and % 100000. It can then rebuild the whole expected packet from the id alone, so bytes
// mixed in from another sender show up.
Bytes numbered_packet(int sender, int seq) {
    const int vid = sender * 100000 + seq;
    return packet(513, std::string(16, static_cast<char>('a' + sender)) + std::to_string(seq), vid, kModePlain);
}

TEST(ConnectionConcurrency, SendersReadersAndCloserRace) {
    IoThreads io(4);
    RecordingHandler handler;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto conn = std::make_shared<TestConnection>(io.io, handler, round % 2);
        auto peer = connect_loopback(*conn);
        conn->start();

        // The peer reads every whole packet until the stream ends.
        std::map<int, std::vector<int>> received;
        // Only the reader thread touches this and the map until it is joined, so neither needs a
        // lock.
        bool well_formed = true;
        std::thread reader([&] {
            for (;;) {
                auto head = peer->read_exact(84);
                if (!head) return;
                const auto length = static_cast<std::int32_t>(get_u32(*head, 16));
                if (head->compare(0, 4, "dBuG") != 0 || length < 0) {
                    well_formed = false;
                    return;
                }
                if (length == 0) continue;  // heartbeat
                auto rest = peer->read_exact(static_cast<std::size_t>(length));
                if (!rest) return;  // cut by the close
                const int vid = static_cast<int>(get_u32(*head, 8));
                if (*head + *rest != numbered_packet(vid / 100000, vid % 100000)) {
                    well_formed = false;
                    return;
                }
                received[vid / 100000].push_back(vid % 100000);
            }
        });
        // The peer writes packets of its own meanwhile.
        std::thread writer([&] {
            // Odd packets are compressed, so decoding runs while other threads send. A failed
            // write just ends the loop, since the close may come first.
            for (int i = 0; i < 500; ++i)
                if (!peer->write_all(packet(1025, "echo", i, i % 2 ? kModeZlib : kModePlain))) return;
        });

        std::atomic<int> accepted{0};
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                for (int i = 0; i < kPerSender; ++i) {
                    const Bytes p = numbered_packet(s, i);
                    if (conn->sendpacket(p.data(), static_cast<int>(p.size())) == 0) ++accepted;
                    if (i % 50 == 0) {
                        // The results don't matter; the calls are here to run against the sends
                        // and the close.
                        conn->write_progressing();
                        conn->ip();
                    }
                }
            });
        }
        std::thread closer([&] {
            // Waits of 2, 5, 8 and 11 ms let the close land at different points of the sending.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + 3 * round));
            conn->close();
        });
        for (auto& t : senders) t.join();
        closer.join();
        writer.join();
        // The reader returns once the stream ends, which the close brings about.
        reader.join();

        EXPECT_TRUE(well_formed);
        EXPECT_TRUE(conn->is_closed());
        EXPECT_EQ(conn->sendpacket("x", 1), -1);
        int total = 0;
        for (const auto& [sender, seqs] : received) {
            // Each sender's packets arrive in the order it sent them.
            for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_LT(seqs[i - 1], seqs[i]);
            total += static_cast<int>(seqs.size());
        }
        // A packet accepted shortly before the close may never reach the peer, so fewer may arrive
        // than were accepted, but not more.
        EXPECT_LE(total, accepted.load());
        // The aborted read reports on an io thread, possibly after the joins above.
        ASSERT_TRUE(conn->events.wait([&] { return !conn->events.read_errors.empty(); }));
    }
}

}  // namespace
