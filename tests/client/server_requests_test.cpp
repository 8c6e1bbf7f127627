// The desk of a Client's server requests, fed packets built in memory as a
// transport would hand them over: which packets it takes, the bound on its
// queue, and a desk closed by the procedure it is running.
#include "client/server_requests/server_requests.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/server_requests/proc_table.h"
#include "net/packet.h"
#include "python_fixture.h"

namespace {

std::string Packet(std::uint32_t type, std::int32_t vid, const std::string& body) {
    tagPROTOCOLHEADER header{};
    std::memcpy(header.magic, kPacketMagic, sizeof kPacketMagic);
    header.vid = vid;
    header.length = static_cast<std::int32_t>(kDataHeaderSize + body.size());
    tagDATAHEADER data{};
    data.type = type;
    data.version = kProtocolVersion;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) +
           std::string(reinterpret_cast<const char*>(&data), sizeof data) + body;
}

// {"CmdType": "t", "CmdText": "no such procedure"} after a four-byte prefix.
std::string RequestBody() {
    StreamBytes s;
    s.Table(2).Text("CmdType", 6).Text("t").Text("CmdText", 6).Text("server_requests_test: nobody");
    return "PFX1" + std::string(s.bytes.begin(), s.bytes.end());
}

// The replies a desk sent, by request id.
class Sent {
public:
    ServerRequests::ReplySender sender() {
        return [this](const std::string& packet) {
            std::lock_guard<std::mutex> lock(mutex_);
            vids_.push_back(reinterpret_cast<const tagPROTOCOLHEADER*>(packet.data())->vid);
            changed_.notify_all();
        };
    }
    ServerRequests::ReplyRoute route() {
        return [this] { return sender(); };
    }
    // Waits, detached from Python, until count replies came.
    std::vector<std::int32_t> wait_for(std::size_t count) {
        py::gil_scoped_release detached;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return vids_.size() >= count; });
        return vids_;
    }
    std::vector<std::int32_t> now() {
        std::lock_guard<std::mutex> lock(mutex_);
        return vids_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int32_t> vids_;
};

bool Post(ServerRequests& desk, std::string packet) {
    VRQ_Protocol view;
    EXPECT_GT(view.receive(packet.data(), packet.size(), nullptr, false), 0);
    return desk.post(&view);
}

class ServerRequestsTest : public ::testing::Test {
protected:
    void SetUp() override { desk = std::make_shared<ServerRequests>(sent.route()); }
    void TearDown() override {
        desk->close();
        desk.reset();
        // The echo receiver holds nothing of a finished test.
        register_proc("echo", Eval("lambda text: None"));
    }

    Sent sent;
    std::shared_ptr<ServerRequests> desk;
};

TEST_F(ServerRequestsTest, TakesOnlyEchoesAndClientRequests) {
    EXPECT_FALSE(Post(*desk, Packet(513, 1, RequestBody())));
    EXPECT_FALSE(Post(*desk, Packet(1027, 2, RequestBody())));
    // Taken but dropped: no prefix to answer with.
    EXPECT_TRUE(Post(*desk, Packet(1026, 3, "abc")));
    EXPECT_TRUE(Post(*desk, Packet(1026, 4, RequestBody())));
    EXPECT_EQ(sent.wait_for(1), std::vector<std::int32_t>{4});

    desk->close();
    EXPECT_TRUE(Post(*desk, Packet(1026, 5, RequestBody())));
    EXPECT_EQ(sent.now(), std::vector<std::int32_t>{4});
}

TEST_F(ServerRequestsTest, TheQueueIsBoundedWhileTheWorkerIsBusy) {
    py::dict scope;
    scope["threading"] = py::module_::import("threading");
    py::exec(R"(
started, release, done = threading.Event(), threading.Event(), threading.Event()
def receiver(text):
    if text == "block":
        started.set()
        release.wait()
    else:
        done.set()
)",
             scope);
    register_proc("echo", scope["receiver"]);
    ASSERT_TRUE(Post(*desk, Packet(1025, 0, "block")));
    scope["started"].attr("wait")();

    const int flood = static_cast<int>(ServerRequests::kMaxQueued) + 500;
    for (int vid = 1; vid <= flood; ++vid) ASSERT_TRUE(Post(*desk, Packet(1026, vid, RequestBody())));
    scope["release"].attr("set")();
    std::vector<std::int32_t> queued(ServerRequests::kMaxQueued);
    for (std::size_t i = 0; i < queued.size(); ++i) queued[i] = static_cast<std::int32_t>(i + 1);
    EXPECT_EQ(sent.wait_for(queued.size()), queued);

    // Once the queue is drained, packets are taken again; everything before
    // this echo has been handled when it arrives.
    ASSERT_TRUE(Post(*desk, Packet(1025, 0, "done")));
    scope["done"].attr("wait")();
    EXPECT_EQ(sent.now(), queued);
}

// Notes when the desk that holds it (inside its route) is destroyed.
class DeskGone {
public:
    void wait() {
        py::gil_scoped_release detached;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return gone_; });
    }
    std::shared_ptr<int> token() {
        return std::shared_ptr<int>(new int(0), [this](int* p) {
            delete p;
            std::lock_guard<std::mutex> lock(mutex_);
            gone_ = true;
            changed_.notify_all();
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gone_ = false;
};

TEST(ServerRequests, ADeskClosedByItsOwnProcedureSendsNothingMore) {
    Sent sent;
    DeskGone gone;
    auto desk = std::make_shared<ServerRequests>(
        [route = sent.route(), token = gone.token()] { return route(); });
    py::dict scope;
    scope["threading"] = py::module_::import("threading");
    scope["close_desk"] = py::cpp_function([desk] { desk->close(); });
    py::exec(R"(
ran = threading.Event()
def closes():
    close_desk()
    ran.set()
    return "never sent"
)",
             scope);
    register_proc("server_requests_test: closes", scope["closes"]);
    StreamBytes s;
    s.Table(2).Text("CmdType", 6).Text("t").Text("CmdText", 6).Text("server_requests_test: closes");
    ASSERT_TRUE(Post(*desk, Packet(1026, 1, "PFX1" + std::string(s.bytes.begin(), s.bytes.end()))));
    scope["ran"].attr("wait")();
    // Closed: later packets are dropped.
    EXPECT_TRUE(Post(*desk, Packet(1026, 2, RequestBody())));

    // Only the worker holds the desk now; it goes when the worker has left,
    // after a request whose answer it did not send.
    register_proc("server_requests_test: closes", Eval("lambda: None"));
    scope.clear();
    desk.reset();
    gone.wait();
    EXPECT_TRUE(sent.now().empty());
}

}  // namespace
