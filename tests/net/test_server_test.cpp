// The client connection against the Python loopback test server.
#include <gtest/gtest.h>

#include "client_bed.h"
#include "net/client_messages.h"
#include "net/thread_state.h"
#include "peer_process.h"
#include "runtime/alloc.h"
#include "runtime/lvalue_access.h"
#include "runtime/stream_registry.h"
#include "runtime/value_stream.h"

namespace {

using namespace nettest;

// Each test gets a fresh server process, io threads and handler, so requests or held answers from
// one test cannot reach the next. Tests call connect() for a client and talk to the server's
// control side through server.command().
class TestServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 marks a server that did not start. A skip raised in SetUp keeps the test body
        // from running, while TearDown still runs and finds no connections.
        if (server.port() == 0) GTEST_SKIP() << "the Python test server did not start";
    }

    // A connected client; logged in when a user is given.
    std::shared_ptr<RecordingClient> connect(const char* user = nullptr, const char* password = nullptr) {
        VRClientConfig config;
        config.port = server.port();
        auto conn = std::make_shared<RecordingClient>(io.io, handler, config);
        auto connected = conn->connect_use_future(conn, std::make_shared<std::promise<Result>>());
        EXPECT_TRUE(ready(connected));
        EXPECT_EQ(connected.get().error, 0);
        connections.push_back(conn);
        if (user) {
            int errorno = -1;
            EXPECT_EQ(login(*conn, user, password, &errorno, nullptr), 0);
            EXPECT_EQ(errorno, 0);
        }
        return conn;
    }

    // The login reply's errorno and message.
    int login(RecordingClient& conn, const char* user, const char* password, int* errorno, std::string* message) {
        // Two results are kept apart: the return value is -1 for no reply, -2 for a reply that
        // does not decode, otherwise the transport error; the server's own verdict goes to
        // errorno. A wrong password therefore returns 0 with errorno 1.
        auto reply = conn.login_use_future(user, password, nullptr);
        if (!ready(reply)) return -1;
        const Result r = reply.get();
        char* text = nullptr;
        if (!c_vrqDecodeProtocolLoginReturn(r.data.data(), static_cast<int>(r.data.size()), errorno, &text)) return -2;
        if (message && text) *message = text;
        // The decoded message is a block of its own, so it is freed here after being copied into
        // the caller's string.
        VRQ_Free(text);
        conn.remove(r.vid);
        return r.error;
    }

    std::string run_body(const char* code) {
        VRQ_State* L = VRQ_GetGlobalL();
        TObject* obj = c_vrqCreateExecuteFuncObjEx(L, code);
        c_vrqAddExecuteFuncSysParam_SZSTREx(L, obj, "stock", "SH600000");
        TStream* s = VRQ_ObjToStrm(L, obj, 0, -1);
        // The length comes from the stream's size, so zero bytes inside the encoding are kept. The
        // copy has to be made before the stream is freed.
        std::string out(reinterpret_cast<const char*>(s->data), static_cast<std::size_t>(s->size));
        VRQ_DelStrm(s);
        VRQ_FreeObj(L, obj);
        return out;
    }

    void TearDown() override {
        for (auto& c : connections) c->close();
    }

    // Members are destroyed in reverse order: the connection pointers go first, then the handler
    // and io threads they were built from, and the server process last.
    PeerProcess server{{"demo:secret"}};
    IoThreads io;
    VRClientHandler handler;
    std::vector<std::shared_ptr<RecordingClient>> connections;
};

TEST_F(TestServer, LoginSucceedsOrIsRefused) {
    auto good = connect();
    int errorno = -1;
    EXPECT_EQ(login(*good, "demo", "secret", &errorno, nullptr), 0);
    EXPECT_EQ(errorno, 0);

    auto bad = connect();
    std::string message;
    EXPECT_EQ(login(*bad, "demo", "wrong", &errorno, &message), 0);
    EXPECT_EQ(errorno, 1);
    EXPECT_EQ(message, "user or password error.");
}

TEST_F(TestServer, RunRoundTripIsFollowedByItsForgetPacket) {
    auto conn = connect("demo", "secret");
    const std::string body = run_body("return 42;");
    int id = 0;
    auto reply = conn->send_zip(513, body.data(), body.size(), nullptr, &id, nullptr);
    ASSERT_TRUE(ready(reply));
    const Result r = reply.get();
    ASSERT_EQ(r.error, 0);
    int errorno = -1;
    TObject* data = nullptr;
    TObject* env = nullptr;
    ASSERT_EQ(c_vrqDecodeProtocolExecuteFuncReturn(r.data.data(), static_cast<int>(r.data.size()), &errorno, nullptr,
                                                   &data, &env),
              1);
    EXPECT_EQ(errorno, 0);
    ASSERT_NE(data, nullptr);
    VRQ_FreeObj(VRQ_GetGlobalL(), data);
    VRQ_FreeObj(VRQ_GetGlobalL(), env);

    conn->remove(id);
    // The id is the one send_zip wrote. The number after it is printed in decimal, so 0x80000000
    // is expected as 2147483648.
    EXPECT_EQ(server.command("wait remove -1 " + std::to_string(id)),
              "found " + std::to_string(id) + " " + std::to_string(0x80000000u) + " 0 None");
}

TEST_F(TestServer, AWaitThatTimesOutSendsTheCancelPacket) {
    // The hold must be in place before the request is sent, or the answer could arrive within the
    // 200 ms and leave nothing to cancel.
    ASSERT_EQ(server.command("hold slow"), "ok");
    auto conn = connect("demo", "secret");
    const std::string body = run_body("return slow();");
    int id = 0;
    auto reply = conn->send_zip(513, body.data(), body.size(), nullptr, &id, nullptr);
    ASSERT_EQ(reply.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(conn->cancel(id), 1);
    // The server is still holding its answer, so it is the cancel that completes the future, with
    // state 2.
    ASSERT_TRUE(ready(reply));
    EXPECT_EQ(reply.get().state, 2);
    EXPECT_EQ(server.command("wait request 514 " + std::to_string(id)), "found " + std::to_string(id) + " 0 8 514");
}

TEST_F(TestServer, PushedEchoReachesItsHook) {
    auto conn = connect("demo", "secret");
    ASSERT_EQ(server.command("echo hello"), "ok");
    // The push arrives on its own time, so the test waits for one hook before it reads the list.
    ASSERT_TRUE(conn->wait_hooks(1));
    EXPECT_EQ(conn->hooks(), std::vector<std::string>{"echo"});
}

}  // namespace
