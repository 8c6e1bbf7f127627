// The protocol connection's static helpers and its handler, without a socket.
#include "net/vr_connection.h"

#include <string>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "loopback.h"
#include "net/request_id.h"
#include "net/vrnet_error.h"
#include "net_test_support.h"
#include "runtime/alloc.h"

namespace {

using namespace nettest;

// Preprocess rewrites the string in place. Both encoded modes must give exactly the packet that
// would have been built plain with the same code, body and id.
TEST(VRConnectionStatic, PreprocessDecodesAStringPacket) {
    const Bytes body(120, 'r');
    for (int mode : {kModeZlib, kModePrefixed}) {
        std::string p = packet(1026, body, 8, mode);
        ASSERT_EQ(VRConnection::preprocess(&p), 1) << mode;
        EXPECT_EQ(p, packet(1026, body, 8, kModePlain));
    }
    // None of these strings may be changed, whatever the result. A result of 1 does not mean
    // something was decoded: a bare header has nothing to decode, and an AES region passes through
    // as it stands. Damaged, cut or malformed input gives 0.
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"header only", heartbeat_bytes(), 1},
        {"undecipherable", packet_with_region(1, kModeAes, Bytes(32, 'a')), 1},
        {"damaged zlib", packet_with_region(1, kModeZlib, Bytes(32, 'a')), 0},
        {"short string", heartbeat_bytes().substr(0, 83), 0},
        {"cut packet", packet(513, body).substr(0, 100), 0},
        {"bad magic", header(1, 0, 0, "GuBd"), 0},
        {"negative length", header(1, 0, -1), 0},
    };
    for (const Case& c : cases) {
        // The call gets a copy, since it works in place and c.bytes is needed afterwards as the
        // expected value.
        std::string s = c.bytes;
        EXPECT_EQ(VRConnection::preprocess(&s), c.result) << c.name;
        EXPECT_EQ(s, c.bytes) << c.name;
    }
    EXPECT_EQ(VRConnection::preprocess(nullptr), 0);
}

TEST(VRConnectionStatic, AlterDataBuildsAndEncodesTheRegion) {
    Bytes dh = data_header(513);
    Bytes body = "some body text, some body text";
    void* out = nullptr;
    int n = 0;
    VRQFreeFn fn = nullptr;
    ASSERT_EQ(VRConnection::AlterData(reinterpret_cast<tagDATAHEADER*>(dh.data()), kModeZlib, nullptr, body.data(),
                                      static_cast<int>(body.size()), out, n, fn),
              1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fn, &VRQFree);
    void* back = nullptr;
    u64 m = 0;
    // Decoding the region gives the data header followed directly by the body, which shows that
    // both were encoded as one block.
    ASSERT_EQ(DecodeRegion(kModeZlib, nullptr, out, static_cast<u64>(n), 1 << 20, back, m), RegionStatus::Converted);
    EXPECT_EQ(Bytes(static_cast<char*>(back), m), dh + body);
    VRQ_Free(back);
    // An encoded block is released through the function AlterData handed back, while the decoded
    // copy goes to VRQ_Free.
    fn(out, 0);

    // A mode it does not encode leaves the plain block for the caller.
    ASSERT_EQ(VRConnection::AlterData(reinterpret_cast<tagDATAHEADER*>(dh.data()), kModePlain, nullptr, body.data(),
                                      static_cast<int>(body.size()), out, n, fn),
              0);
    EXPECT_EQ(Bytes(static_cast<char*>(out), n), dh + body);
    // A result of 0 still yields a new block here, but with no free function, so the caller
    // releases it with VRQ_Free.
    EXPECT_EQ(fn, nullptr);
    VRQ_Free(out);

    void* data = body.data();
    EXPECT_EQ(VRConnection::AlterData(kModeZlib, nullptr, data, static_cast<int>(body.size()), out, n, fn), 1);
    fn(out, 0);
    EXPECT_EQ(VRConnection::AlterData(3, nullptr, data, static_cast<int>(body.size()), out, n, fn), 0);
    // In the overload without a header, a result of 0 points out at the input itself. That memory
    // belongs to body and must not be freed.
    EXPECT_EQ(out, data);
}

TEST(VRHandlerTest, StreamModeRequestsAreDecodedFirst) {
    // Since the context does not run, everything checked below has to happen inside the
    // handle_request_receive calls themselves.
    boost::asio::io_context io;  // never run
    RecordingHandler handler;
    auto conn = std::make_shared<TestConnection>(io, handler);
    const Bytes body(64, 'd');
    Bytes z = packet(513, body, 3, kModeZlib);
    Request r{z.data(), static_cast<int>(z.size())};
    handler.handle_request_receive(r, conn);
    Bytes damaged = packet_with_region(4, kModeZlib, Bytes(20, 'x'));
    Request bad{damaged.data(), static_cast<int>(damaged.size())};
    handler.handle_request_receive(bad, conn);

    std::lock_guard<std::mutex> lock(conn->events.m);
    // Two packets went in and one came out: the damaged one is reported as invalid_packet and
    // closes the connection instead of being delivered.
    ASSERT_EQ(conn->events.packets.size(), 1u);
    EXPECT_EQ(conn->events.packets[0], packet(513, body, 3, kModePlain));
    ASSERT_EQ(conn->events.reported.size(), 1u);
    EXPECT_EQ(conn->events.reported[0], make_vrnet_error(vrnet_errc::invalid_packet));
    EXPECT_TRUE(conn->is_closed());
}

TEST(RequestIds, CountUpAndWrapThroughTheIntRange) {
    // The counter is shared by the whole process, so its value is put back at the end.
    const std::int32_t saved = task_vid.load();
    const std::int32_t a = NextTaskVid();
    EXPECT_EQ(NextTaskVid(), a + 1);
    task_vid = INT32_MAX;
    // The call returns the current value and then steps it: from INT32_MAX it hands out INT32_MAX,
    // then INT32_MIN. Neither -1 nor 0 is skipped.
    EXPECT_EQ(NextTaskVid(), INT32_MAX);
    EXPECT_EQ(NextTaskVid(), INT32_MIN);
    task_vid = -1;
    EXPECT_EQ(NextTaskVid(), -1);
    EXPECT_EQ(NextTaskVid(), 0);
    task_vid = saved;
}

}  // namespace
