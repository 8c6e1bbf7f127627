// The event connection against a Python event service
// (tests/net/event_peer.py): the bytes of each packet as the peer received
// them, the registration reply's parsing, and the replies it refuses.
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "loopback.h"
#include "net/vr_event_connection.h"
#include "net/vrnet_error.h"

namespace {

using boost::system::error_code;

// The event peer in a child process; its report comes once the client has
// closed its end.
class EventPeer {
public:
    // Python runs unbuffered so that its first line, "port N", gets through the pipe at once; the
    // constructor blocks until that line arrives. If the script fails to start, port_ stays 0 and
    // connect() reports it.
    explicit EventPeer(const std::string& scenario) {
        const std::string command = "cd " PYVRQ_SOURCE_DIR " && PYTHONPATH=" PYVRQ_SOURCE_DIR
                                    " python3 -u tests/net/event_peer.py " + scenario;
        pipe_ = ::popen(command.c_str(), "r");
        const std::string first = line();
        if (first.rfind("port ", 0) == 0) port_ = static_cast<unsigned short>(std::stoi(first.substr(5)));
    }
    ~EventPeer() {
        // pclose waits for the child to exit, so the client's socket should be closed before the
        // peer is destroyed.
        if (pipe_) ::pclose(pipe_);
    }
    // A copy would close the same pipe a second time.
    EventPeer(const EventPeer&) = delete;
    EventPeer& operator=(const EventPeer&) = delete;

    void connect(Connection& conn) const {
        ASSERT_NE(port_, 0);
        conn.socket().connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port_));
    }
    // Every byte the peer received.
    std::string received() {
        const std::string report = line();
        std::string out;
        if (report.rfind("got ", 0) != 0) return "(no report)";
        // The report is "got " followed by two hex digits per byte: "got 6442" gives the bytes 'd'
        // and 'B'. Reading it uses up the line, so ask once, after closing the client's socket.
        for (std::size_t i = 4; i + 1 < report.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(report.substr(i, 2), nullptr, 16)));
        return out;
    }

private:
    std::string line() {
        std::string out;
        // The newline is dropped. End of output or a pipe that failed to open ends the loop too,
        // giving the text so far or an empty string.
        for (int c; pipe_ && (c = std::fgetc(pipe_)) != EOF && c != '\n';) out.push_back(static_cast<char>(c));
        return out;
    }

    FILE* pipe_ = nullptr;
    unsigned short port_ = 0;
};

std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    // Lowest byte first: 6602 is 0x19ca and becomes ca 19 00 00.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// An event packet as the service expects it, field by field.
std::string event_packet(std::uint32_t payload, std::uint32_t eventId, std::uint32_t command,
                         const std::string& data) {
    // The head takes 84 bytes and the event fields 24, so a packet without data has 108. The
    // length field counts what follows the head: 36 for a payload of 12. The payload argument must
    // match the size of data, as nothing here checks it.
    std::string header = "dBuG" + u32(0) + u32(0) + u32(0) + u32(24 + payload) + std::string(64, '\0');
    return header + u32(9) + std::string("\x04\x00\x00\x00", 4) + u32(payload) + u32(eventId) + u32(command) +
           u32(0) + data;
}

tagREGISTER_DATA record() {
    tagREGISTER_DATA r;
    // The step of 7 gives each byte of the record a different value, wrapping past 255, so a
    // shifted or swapped byte shows up in the comparison.
    for (std::size_t i = 0; i < sizeof r.bytes; ++i) r.bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return r;
}

std::string record_bytes(const tagREGISTER_DATA& r) { return std::string(reinterpret_cast<const char*>(r.bytes), sizeof r.bytes); }

struct Fixture {
    // The context is never run in the tests that use this fixture, because they make only
    // synchronous calls. It is declared before conn, which is built on it, and so outlives it.
    boost::asio::io_context io;
    VRHandler handler;
    std::shared_ptr<VREventConnection> conn = std::make_shared<VREventConnection>(io, handler, 0);
};

struct RegistrationCase {
    const char* scenario;
    error_code error;
    std::int32_t event_id;
    const char* server_info;
    // The default of 1 MiB lets the ordinary replies through; the oversized case lowers it to
    // 4096.
    u64 max_packet = 1 << 20;
};

TEST(EventConnection, RegistrationReplies) {
    // An id of -1 or the text "before" in a row means that the call must leave that field alone.
    // Refused replies change neither, "reply4" sets the id but not the text, and "empty" replaces
    // the text with an empty one.
    const RegistrationCase cases[] = {
        {"reply", {}, 77, "event service 1.0"},
        {"reply4", {}, 5, "before"},
        {"empty", {}, 6, ""},
        {"badmagic", make_vrnet_error(vrnet_errc::invalid_head), -1, "before"},
        {"oversized", make_vrnet_error(vrnet_errc::packet_too_large), -1, "before", 4096},
        {"short", make_vrnet_error(vrnet_errc::invalid_packet), -1, "before"},
        {"eof", boost::asio::error::eof, -1, "before"},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.scenario);
        EventPeer peer(c.scenario);
        Fixture f;
        f.conn->set_limits({c.max_packet, c.max_packet});
        peer.connect(*f.conn);
        f.conn->event_id = -1;
        f.conn->server_info = "before";
        tagREGISTER_DATA r = record();
        // Starting from an error shows that a successful call clears it.
        error_code error = boost::asio::error::fault;
        f.conn->register_server_sync(r, error);
        EXPECT_EQ(error, c.error) << error.message();
        EXPECT_EQ(f.conn->event_id, c.event_id);
        EXPECT_EQ(f.conn->server_info, c.server_info);
        f.conn->socket().close();
        // The request is the same in each case, whatever the reply was, and it carries event id 0
        // rather than the -1 held by the connection.
        EXPECT_EQ(peer.received(), event_packet(116, 0, 0, record_bytes(r)));
    }
}

TEST(EventConnection, SubscribeAndReadyWriteTheirPacketsAndRefuseBadCounts) {
    EventPeer peer("none");
    Fixture f;
    f.conn->set_limits({4096, 4096});
    peer.connect(*f.conn);
    f.conn->event_id = 42;
    int ids[] = {1, -2, 3};
    error_code error;
    // Refused before anything is written.
    f.conn->subscribe_event_sync(ids, -1, error);
    EXPECT_EQ(error, boost::asio::error::invalid_argument);
    f.conn->subscribe_event_sync(nullptr, 2, error);
    EXPECT_EQ(error, boost::asio::error::invalid_argument);
    // This many four-byte ids make 2^32 bytes, which wraps to 0 in 32 bits, so the size has to be
    // checked without wrapping. The array holds three ids, so the refusal must also come before it
    // is read.
    f.conn->subscribe_event_sync(ids, 0x40000000, error);
    EXPECT_EQ(error, make_vrnet_error(vrnet_errc::packet_too_large));

    // error still holds the last refusal, so this call has to clear it.
    f.conn->subscribe_event_sync(ids, 3, error);
    EXPECT_FALSE(error) << error.message();
    f.conn->send_server_ready_sync(error);
    EXPECT_FALSE(error) << error.message();
    f.conn->socket().close();

    const std::string ids_bytes = u32(1) + u32(static_cast<std::uint32_t>(-2)) + u32(3);
    const std::string subscribe = event_packet(12, 42, 2, ids_bytes);
    const std::string ready = event_packet(0, 42, 6602, "");
    // The sizes check the expected packets themselves: 108 bytes plus three ids of four bytes, and
    // 108 with no data.
    EXPECT_EQ(subscribe.size(), 120u);
    EXPECT_EQ(ready.size(), 108u);
    // An exact match also shows that the refused calls above wrote nothing.
    EXPECT_EQ(peer.received(), subscribe + ready);
}

TEST(EventConnection, AClosedSocketGivesBadDescriptor) {
    // The socket of this connection is never opened.
    Fixture f;
    tagREGISTER_DATA r = record();
    int id = 1;
    error_code error;
    f.conn->send_server_ready_sync(error);
    EXPECT_EQ(error, boost::asio::error::bad_descriptor);
    // Cleared so that the next call has to set the error by itself.
    error.clear();
    f.conn->subscribe_event_sync(&id, 1, error);
    EXPECT_EQ(error, boost::asio::error::bad_descriptor);
    error.clear();
    f.conn->register_server_sync(r, error);
    EXPECT_EQ(error, boost::asio::error::bad_descriptor);
    EXPECT_EQ(f.conn->event_id, 0);
}

// Reports each completed write.
class WriteSignal : public VRHandler {
public:
    void handle_write_completed(std::size_t bytes, ConnectionPtr c) override {
        VRHandler::handle_write_completed(bytes, c);
        // The promise takes one value and throws on a second, so this handler suits a connection
        // that completes a single write.
        written.set_value(bytes);
    }
    std::promise<std::size_t> written;
};

TEST(EventConnection, AsynchronousRegistrationGoesThroughTheSendQueue) {
    EventPeer peer("none");
    nettest::IoThreads threads(1);
    WriteSignal handler;
    auto conn = std::make_shared<VREventConnection>(threads.io, handler, 0);
    peer.connect(*conn);
    conn->start();
    tagREGISTER_DATA r = record();
    const error_code untouched = boost::asio::error::fault;
    error_code error = untouched;
    conn->register_server_async(r, error);
    // Queuing the packet leaves the caller's error as it was; the write finishes later on the I/O
    // thread.
    EXPECT_EQ(error, untouched);
    // The write may be complete already, but the promise keeps its value until the future asks.
    std::future<std::size_t> written = handler.written.get_future();
    ASSERT_EQ(written.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // 108 bytes of packet and 116 of record.
    EXPECT_EQ(written.get(), 224u);
    conn->close();
    EXPECT_EQ(peer.received(), event_packet(116, 0, 0, record_bytes(r)));
    // The handler is declared after the threads and is destroyed before them, so they must stop
    // while it still exists.
    threads.stop();
}

}  // namespace
