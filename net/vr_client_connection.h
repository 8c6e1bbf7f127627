// VRClientConnection: the client side of the wire protocol on one TCP
// connection. It numbers requests, builds their packets, keeps every
// request that waits for a reply with its promise and optional callback,
// completes them when the reply with their id arrives, and fails them all
// with error 1 when the connection ends. Replies that match no waiting
// request, and the server's own echo (1025) and client-request (1026)
// packets, go to overridable hooks.
//
// A request may ask the connection to send its forget packet itself
// (AfterReply::forget): the reply's handler puts it in line before waking
// the waiter, so it goes out before whatever the waiter sends next, in the
// same write as that (a woken caller's next request then pays no wait for
// a write of the io thread, and the server reads both at once). When
// nothing else is written within kForgetFlushDelay of the reply, a timer
// on the strand writes what waits in line.
//
// Threads: send, send_zip, the login calls, ignore, cancel, remove, logout
// and close may be called from any thread; replies, failures and the
// connect hooks run on the connection's strand (those of a connect the host
// makes itself, where its completion runs). Promises are completed and
// callbacks run while vid_mutex is held (it is not recursive): a callback
// must post follow-up work on this connection to the io_context. A
// callback that runs Python code (an AfterLockCallback) is the exception:
// it is taken off under the lock and run, with its promise, on the same
// thread once the lock is released, since no Python code runs under a lock
// of the module (runtime/held_locks.h). A reply
// put into a waiter's slot (net/reply_slot.h) is there before the lock is
// released; a waiter asleep is woken right after, so that the sending
// threads do not wait for the lock through the wake-up's system call.
//
// Writes: a request sent while no other waits is built and written by the
// sending thread at once (the single round trip pays no hop through the io
// thread); one sent while others wait is handed to the io thread with its
// body, which builds (compresses) it and writes it in its gathered write:
// the sending thread spends nothing on compression, and many requests go
// out in one system call and reach the server together. Control packets
// (cancel, forget, logout) sent by a caller go after every request handed
// over before them.
//
// A request on a connection that has already ended completes at once with
// error 1 instead of waiting for a reply that cannot come.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/client_result.h"
#include "net/connector/future_connector.h"
#include "net/packet.h"
#include "net/vr_client_config.h"
#include "net/vr_connection.h"
#include "runtime/fork_safe_mutex.h"
#include "runtime/spinning_mutex.h"

class VRClientHandler;

class VRClientConnection : public VRConnection, public FutureConnector<VRClientConnection> {
public:
    using ResultPromise = std::promise<Result>;
    using ResultPromisePtr = std::shared_ptr<ResultPromise>;

    VRClientConnection(boost::asio::io_context& io, VRClientHandler& handler, const VRClientConfig& config);
    ~VRClientConnection() override;

    // Packets with a fresh request id appended to `out` (the id is returned):
    // plain, or with the data header and body compressed when that makes
    // them smaller.
    static int MakeProtocol(std::string* out, int type, const void* body, std::size_t length,
                            const char* event_name);
    static int MakeProtocol_zip(std::string* out, int type, const void* body, std::size_t length,
                                const char* event_name);

    using VRConnection::send;
    // Registers the request's id (with the callback, when given), then
    // writes its packet. The id goes to *id_out when given.
    virtual std::future<Result> send(int type, const void* body, std::size_t length, const char* event_name,
                                     int* id_out, ResultCallback callback);
    std::future<Result> send_zip(int type, const void* body, std::size_t length, const char* event_name,
                                 int* id_out, ResultCallback callback) {
        return send_zip(type, body, length, event_name, id_out, std::move(callback), AfterReply::keep);
    }
    virtual std::future<Result> send_zip(int type, const void* body, std::size_t length, const char* event_name,
                                         int* id_out, ResultCallback callback, AfterReply after);
    // send_zip for a caller that hears of the reply through its callback
    // alone: no promise is made, so completing the request wakes no thread
    // but the one the callback itself wakes. The request's id, or 0 when it
    // was never sent (the callback has run with error 1 then).
    virtual int post_zip(int type, const void* body, std::size_t length, const char* event_name,
                         ResultCallback callback, AfterReply after);

    // Sends a login request (type 1) for user and password; an empty user or
    // password of the settings is filled from them first.
    virtual std::future<Result> login_use_future(const char* user, const char* password, ResultCallback callback);
    virtual std::future<Result> login_use_future();
    virtual std::future<Result> login_op(ResultCallback callback);

    // Control packets, never registered. logout: 0. cancel: 1 when the id
    // was waiting (its waiter completes with state 2 and the cancel packet
    // goes out, followed by the forget packet when the request was sent
    // with AfterReply::forget_cancelled), else 0 and nothing is sent.
    // ignore: the same without any packet. remove: tells the server to
    // forget the id; always 0.
    virtual int logout();
    virtual int cancel(int id);
    virtual int ignore(int id);
    virtual int remove(int id);

    // Connect hooks: complete the connect promise; the success hook then
    // starts reading.
    virtual void handle_connect_error_use_future(const boost::system::error_code& ec, ResultPromisePtr promise);
    virtual void handle_connected_use_future(std::shared_ptr<VRClientConnection> self, ResultPromisePtr promise);

    // Result hooks of replies that match no waiting request. A login
    // refusal closes the connection; on_error counts a packet that did not
    // decode. Both write to the runtime's log, never to the standard
    // streams.
    virtual int on_login(int code, char* message);
    virtual int on_logout();
    virtual int on_error(const char* text);
    virtual int on_download_key(int vid, int type, int errorno, char* errormsg, char* keyname);
    virtual int on_download_list(int vid, int type, int errorno, char* errormsg, int count, int* lastmodified,
                                 char** keys, double* datetimes);
    virtual int on_delete_key(int vid, int type, int errorno, char* errormsg, char* keyname);
    virtual int on_upload_key(int vid, int type, int errorno, char* errormsg, int lastmodified, char* keyname,
                              double datetime);
    virtual int handle_login(VRQ_Protocol* packet);
    virtual int handle_logout(VRQ_Protocol* packet);
    virtual int handle_download_key(VRQ_Protocol* packet);
    virtual int handle_download_list(VRQ_Protocol* packet);
    virtual int handle_delete_key(VRQ_Protocol* packet);
    virtual int handle_upload_key(VRQ_Protocol* packet);
    virtual int handle_change_password(VRQ_Protocol* packet);
    virtual int handle_gettime(VRQ_Protocol* packet);
    virtual int handle_hq_order(VRQ_Protocol* packet);
    virtual int handle_run_func(Request& request, VRQ_Protocol* packet);
    virtual int handle_cancel_hq_order(VRQ_Protocol* packet);
    virtual int handle_cancel_func(VRQ_Protocol* packet);
    virtual int handle_stop_bg_func(VRQ_Protocol* packet);
    virtual int handle_list_bg_func(VRQ_Protocol* packet);
    virtual int handle_echo(VRQ_Protocol* packet);
    virtual int handle_client_request(VRQ_Protocol* packet);
    virtual int handle_unknown(VRQ_Protocol* packet);
    // Hooks of a connect the host makes itself. A failure writes a line to
    // the standard error stream. Success sends the login request of the
    // settings' user and password without registering its id, so that the
    // server's answer reaches handle_login, then starts reading.
    virtual void handle_connect_error(const boost::system::error_code& ec);
    virtual void handle_connected(std::shared_ptr<VRClientConnection> self);

    int response(Request& request) override;
    void on_read_error(const boost::system::error_code& error) override;
    void on_write_error(const boost::system::error_code& error) override;
    // Also cancels a pending name lookup of the connector.
    void close() override;

    // Completes every waiting request with error 1, in ascending id order,
    // calling its callback.
    void wakeup_all_wait_vid();

    // A copy of the settings, taken under their lock.
    VRClientConfig connect_settings() const;
    // Requests waiting for their reply.
    std::size_t waiting_count() const;

    // 1 once a login succeeded.
    std::atomic<std::int32_t> logined{0};
    // Unmatched packets that did not decode (on_error).
    std::atomic<std::uint64_t> undecoded_packets{0};
    boost::asio::ip::tcp::resolver resolver;

protected:
    VRClientConfig config;
    mutable ForkSafeMutex config_mutex;
    mutable SpinningMutex vid_mutex;
    // A request waiting for its reply: who hears of it (the promise, when
    // the caller holds its future, and the callback, when given), and
    // whether the connection sends its forget packet itself.
    struct Waiting {
        ResultPromisePtr promise;
        ResultCallback callback;
        AfterReply after = AfterReply::keep;
    };
    std::map<std::int32_t, Waiting> vid_waiting;

    // The forget packet of a reply whose request asked for it: put in line
    // while vid_mutex is held, before the waiter wakes; once vid_mutex is
    // released, write_forget makes sure it goes out within
    // kForgetFlushDelay if nothing else takes it along first.
    virtual void queue_forget(std::int32_t id);
    virtual void write_forget(std::int32_t id);

    // Writes the packet of request `id`, registered already, as post_send
    // does: 0, or -1 when it cannot go (the request then fails with error
    // 1). Called by the sending thread.
    virtual int write_request(std::int32_t id, std::string packet);
    // Completes a waiting request with error 1, as a write that failed
    // does; nothing when the id is not waiting. No lock held.
    void fail_request(std::int32_t id);

private:
    using PacketBuilder = void (*)(std::string*, std::int32_t, int, const void*, std::size_t, const char*);
    std::future<Result> send_with(PacketBuilder build, int type, const void* body, std::size_t length,
                                  const char* event_name, int* id_out, ResultCallback callback,
                                  AfterReply after = AfterReply::keep);
    // Builds the packet, registers the request (with its promise, when
    // not null) and writes it; the id, or 0 when the body was too long.
    // A request that cannot be written completes at once with error 1.
    int register_and_write(PacketBuilder build, int type, const void* body, std::size_t length,
                           const char* event_name, ResultPromisePtr promise, ResultCallback callback,
                           AfterReply after);
    // A completion whose callback is an AfterLockCallback, left for after
    // vid_mutex.
    struct Due {
        ResultCallback callback;
        ResultPromisePtr promise;
        Result result;
    };
    using DueList = std::vector<Due>;
    // Calls the callback of `id` (if any), then completes its promise (if
    // any) with `result`; vid_mutex must be held. An AfterLockCallback goes
    // to `due` instead, with the promise and the result, for run_due once
    // the lock is released. True when the id was waiting; how it was to be
    // forgotten goes to *after when given.
    bool complete_locked(std::int32_t id, Result& result, DueList& due, AfterReply* after = nullptr);
    // Runs what complete_locked left in `due`, in order; no lock held.
    void run_due(DueList& due) noexcept;
    // ignore(), saying how the id was to be forgotten.
    int ignore(int id, AfterReply* after);
    // Calls a callback; what it throws stays here.
    void run_callback(const ResultCallback& callback, Result& result) noexcept;
    // Writes a packet as post_send does: 0, or -1 when the connection has
    // ended or there is no memory.
    int post_packet(std::string packet);
    // A request handed to the io thread to be built and written.
    struct Unbuilt {
        PacketBuilder build;
        std::int32_t id;
        int type;
        std::string body;
        std::string event_name;
    };
    // Hands a registered request to the io thread: 0, or -1 when the
    // connection has ended or there is no memory (nothing handed over).
    int hand_to_io_thread(PacketBuilder build, std::int32_t id, int type, const void* body, std::size_t length,
                          const char* event_name);
    // Builds every request handed over so far, in order, puts their packets
    // in line and starts a write; a request whose packet cannot go fails
    // with error 1. Any thread; a caller's control packet calls it first.
    void build_handed_over() noexcept;
    // False for a transport that writes its own way (the HTTP session):
    // every request is built by its sending thread there.
    virtual bool builds_on_io_thread() const { return true; }

    // Dispatches a reply that matched no waiter to its type's hooks.
    void dispatch_unmatched(Request& request, VRQ_Protocol* packet, int type);
    // Starts the timer that writes queued forget packets, unless it runs;
    // on the strand.
    void arm_forget_flush();

    ForkSafeMutex unbuilt_mutex_;
    std::vector<Unbuilt> unbuilt_;  // guarded by unbuilt_mutex_
    // Requests handed over and not yet in line (any thread reads it).
    std::atomic<std::size_t> unbuilt_count_{0};
    // Held while handed-over requests are built and put in line, so that
    // two builders keep their order.
    ForkSafeMutex build_order_mutex_;

    static constexpr std::chrono::microseconds kForgetFlushDelay{1000};
    boost::asio::steady_timer forget_flush_;
    bool forget_flush_armed_ = false;  // on the strand
};

// Hands every packet of a client connection to its response; the body was
// decoded already.
class VRClientHandler : public VRHandler {
public:
    void handle_request(Request& request, ConnectionPtr connection) override;
    void handle_request_receive(Request& request, ConnectionPtr connection) override;
    void handle_write_completed(std::size_t bytes, ConnectionPtr connection) override;
};
