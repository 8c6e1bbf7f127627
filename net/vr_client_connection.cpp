#include "net/vr_client_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "net/client_messages.h"
#include "net/client_packets.h"
#include "net/request_id.h"
#include "net/wake_later.h"
#include "runtime/stream_registry.h"

namespace {

// Releases an encoded message body.
struct StreamHandle {
    explicit StreamHandle(TStream* s) : stream(s) {}
    ~StreamHandle() { VRQ_DelStrm(stream); }
    StreamHandle(const StreamHandle&) = delete;
    StreamHandle& operator=(const StreamHandle&) = delete;
    TStream* stream;
};

// The body of a login request for user and password; a null stream when
// it cannot be encoded.
StreamHandle login_body(const char* user, const char* password) {
    return StreamHandle(c_vrqEncodeProtocolLogin(user, password));
}

constexpr std::size_t kEventNameSize = sizeof(tagPROTOCOLHEADER::event_name);

Result failed_result(std::int32_t id) {
    Result r;
    r.vid = id;
    r.error = kResultConnectionFailed;
    return r;
}

}  // namespace

VRClientConnection::VRClientConnection(boost::asio::io_context& io, VRClientHandler& handler,
                                       const VRClientConfig& settings)
    : VRConnection(io, handler, settings.heartbeat), resolver(io), config(settings), forget_flush_(io) {
    // A request's packet, and the forget packet after its reply, go out
    // from the requesting thread without a hop through the io thread.
    write_from_caller = true;
}

VRClientConnection::~VRClientConnection() = default;

int VRClientConnection::MakeProtocol(std::string* out, int type, const void* body, std::size_t length,
                                     const char* event_name) {
    return BuildRequestPacket(out, type, body, length, event_name);
}

int VRClientConnection::MakeProtocol_zip(std::string* out, int type, const void* body, std::size_t length,
                                         const char* event_name) {
    return BuildZipRequestPacket(out, type, body, length, event_name);
}

std::future<Result> VRClientConnection::send(int type, const void* body, std::size_t length,
                                             const char* event_name, int* id_out, ResultCallback callback) {
    return send_with(AppendRequestPacket, type, body, length, event_name, id_out, std::move(callback));
}

std::future<Result> VRClientConnection::send_zip(int type, const void* body, std::size_t length,
                                                 const char* event_name, int* id_out, ResultCallback callback,
                                                 AfterReply after) {
    return send_with(AppendZipRequestPacket, type, body, length, event_name, id_out, std::move(callback), after);
}

std::future<Result> VRClientConnection::send_with(PacketBuilder build, int type, const void* body,
                                                  std::size_t length, const char* event_name, int* id_out,
                                                  ResultCallback callback, AfterReply after) {
    auto promise = std::make_shared<ResultPromise>();
    auto future = promise->get_future();
    const int id = register_and_write(build, type, body, length, event_name, promise, std::move(callback), after);
    if (id_out) *id_out = id;
    return future;
}

int VRClientConnection::post_zip(int type, const void* body, std::size_t length, const char* event_name,
                                 ResultCallback callback, AfterReply after) {
    return register_and_write(AppendZipRequestPacket, type, body, length, event_name, nullptr, std::move(callback),
                              after);
}

int VRClientConnection::register_and_write(PacketBuilder build, int type, const void* body, std::size_t length,
                                           const char* event_name, ResultPromisePtr promise,
                                           ResultCallback callback, AfterReply after) {
    // A body the header's length cannot describe is never sent.
    if (length > kPacketLengthCeiling - kDataHeaderSize) {
        Result r = failed_result(0);
        run_callback(callback, r);
        if (promise) promise->set_value(std::move(r));
        return 0;
    }
    const std::int32_t id = NextTaskVid();
    bool others_waiting = false;
    {
        std::lock_guard<SpinningMutex> lock(vid_mutex);
        others_waiting = !vid_waiting.empty() || unbuilt_count_.load() != 0;
        vid_waiting.insert_or_assign(id, Waiting{std::move(promise), std::move(callback), after});
    }
    // Registered before the write, so no reply can find its id missing. A
    // request alone on the connection is built and written by this thread
    // at once; one among others waiting goes to the io thread, which builds
    // it and writes it gathered with the rest. A connection that has ended
    // fails the request at once.
    int written = -1;
    if (others_waiting && builds_on_io_thread()) {
        written = hand_to_io_thread(build, id, type, body, length, event_name);
    } else {
        try {
            std::string packet;
            build(&packet, id, type, body, length, event_name);
            written = write_request(id, std::move(packet));
        } catch (const std::bad_alloc&) {
            written = -1;
        }
        // The reply is at least a network round trip away.
        RenewRequestCompressor();
    }
    if (written != 0) fail_request(id);
    return id;
}

int VRClientConnection::write_request(std::int32_t, std::string packet) { return post_packet(std::move(packet)); }

void VRClientConnection::fail_request(std::int32_t id) {
    DueList due;
    {
        std::lock_guard<SpinningMutex> lock(vid_mutex);
        Result r = failed_result(id);
        complete_locked(id, r, due);
    }
    run_due(due);
}

int VRClientConnection::hand_to_io_thread(PacketBuilder build, std::int32_t id, int type, const void* body,
                                          std::size_t length, const char* event_name) {
    bool first = false;
    try {
        Unbuilt request{build,
                        id,
                        type,
                        std::string(static_cast<const char*>(body), length),
                        // No name and an empty one make the same header.
                        event_name ? std::string(event_name, strnlen(event_name, kEventNameSize)) : std::string()};
        std::lock_guard<ForkSafeMutex> lock(unbuilt_mutex_);
        if (is_closed()) return -1;
        first = unbuilt_.empty();
        unbuilt_.push_back(std::move(request));
        unbuilt_count_.fetch_add(1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // The first request of a lot asks the io thread for a build; the rest
    // join it.
    if (!first) return 0;
    try {
        auto self = std::static_pointer_cast<VRClientConnection>(shared_from_this());
        boost::asio::post(strand(), [self] { self->build_handed_over(); });
    } catch (...) {
        // No memory for the hop: built here.
        build_handed_over();
    }
    return 0;
}

void VRClientConnection::build_handed_over() noexcept {
    std::vector<std::int32_t> failed;
    {
        std::lock_guard<ForkSafeMutex> order(build_order_mutex_);
        std::vector<Unbuilt> lot;
        {
            std::lock_guard<ForkSafeMutex> lock(unbuilt_mutex_);
            lot.swap(unbuilt_);
        }
        if (lot.empty()) return;
        for (Unbuilt& request : lot) {
            int queued = -1;
            try {
                std::string packet;
                request.build(&packet, request.id, request.type, request.body.data(), request.body.size(),
                              request.event_name.c_str());
                queued = queue_send(shared_const_buffer(std::move(packet)));
            } catch (...) {
                queued = -1;
            }
            if (queued != 0) {
                try {
                    failed.push_back(request.id);
                } catch (...) {
                    // Without memory the request waits for the connection's end.
                }
            }
            unbuilt_count_.fetch_sub(1);
        }
        RenewRequestCompressor();
    }
    flush_sends();
    // Completed outside the order lock: a callback may send again.
    DueList due;
    {
        std::lock_guard<SpinningMutex> lock(vid_mutex);
        for (const std::int32_t id : failed) {
            Result r = failed_result(id);
            complete_locked(id, r, due);
        }
    }
    run_due(due);
}

int VRClientConnection::post_packet(std::string packet) {
    try {
        return post_send(shared_const_buffer(std::move(packet)));
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

std::future<Result> VRClientConnection::login_use_future(const char* user, const char* password,
                                                         ResultCallback callback) {
    {
        std::lock_guard<ForkSafeMutex> lock(config_mutex);
        if (config.user.empty() && user) config.user = user;
        if (config.password.empty() && password) config.password = password;
    }
    StreamHandle body = login_body(user, password);
    if (!body.stream) {
        std::promise<Result> refused;
        refused.set_value(failed_result(0));
        return refused.get_future();
    }
    return send_zip(1, body.stream->data, static_cast<std::size_t>(body.stream->size), nullptr, nullptr,
                    std::move(callback));
}

std::future<Result> VRClientConnection::login_use_future() { return login_op(nullptr); }

std::future<Result> VRClientConnection::login_op(ResultCallback callback) {
    const VRClientConfig settings = connect_settings();
    return login_use_future(settings.user.c_str(), settings.password.c_str(), std::move(callback));
}

int VRClientConnection::logout() {
    build_handed_over();
    post_packet(BuildControlPacket(0, 3));
    return 0;
}

int VRClientConnection::ignore(int id) { return ignore(id, nullptr); }

int VRClientConnection::ignore(int id, AfterReply* after) {
    DueList due;
    bool waiting = false;
    {
        std::lock_guard<SpinningMutex> lock(vid_mutex);
        Result r;
        r.vid = id;
        r.state = kResultIgnored;
        waiting = complete_locked(id, r, due, after);
    }
    run_due(due);
    return waiting ? 1 : 0;
}

int VRClientConnection::cancel(int id) {
    AfterReply after = AfterReply::keep;
    if (ignore(id, &after) == 0) return 0;
    // The request goes out before its cancel.
    build_handed_over();
    std::string packets = BuildControlPacket(id, 514);
    // Both in one write: a close that follows at once finds neither half
    // unsent.
    if (after == AfterReply::forget_cancelled) packets += BuildRemovePacket(id);
    post_packet(std::move(packets));
    return 1;
}

int VRClientConnection::remove(int id) {
    build_handed_over();
    post_packet(BuildRemovePacket(id));
    return 0;
}

void VRClientConnection::queue_forget(std::int32_t id) {
    try {
        queue_send(shared_const_buffer(BuildRemovePacket(id)));
    } catch (const std::bad_alloc&) {
        // Without memory the server keeps the reply until the connection ends.
    }
}

void VRClientConnection::write_forget(std::int32_t) {
    auto self = std::static_pointer_cast<VRClientConnection>(shared_from_this());
    try {
        boost::asio::dispatch(strand(), [self] { self->arm_forget_flush(); });
    } catch (...) {
        flush_sends();
    }
}

void VRClientConnection::arm_forget_flush() {
    if (forget_flush_armed_) return;
    try {
        forget_flush_.expires_after(kForgetFlushDelay);
        auto self = std::static_pointer_cast<VRClientConnection>(shared_from_this());
        forget_flush_.async_wait(boost::asio::bind_executor(strand(), [self](const boost::system::error_code&) {
            self->forget_flush_armed_ = false;
            self->flush_sends();
        }));
        forget_flush_armed_ = true;
    } catch (...) {
        flush_sends();
    }
}

bool VRClientConnection::complete_locked(std::int32_t id, Result& result, DueList& due, AfterReply* after) {
    const auto found = vid_waiting.find(id);
    if (found == vid_waiting.end()) return false;
    Waiting waiting = std::move(found->second);
    vid_waiting.erase(found);
    if (after) *after = waiting.after;
    if (waiting.callback.target<AfterLockCallback>() != nullptr) {
        try {
            due.push_back(Due{std::move(waiting.callback), std::move(waiting.promise), std::move(result)});
            return true;
        } catch (const std::bad_alloc&) {
            // No memory to put it off: it runs here.
        }
    }
    // The callback runs first, so a waiter woken by the future sees what it
    // did; then the waiter takes the reply over (a large reply is never held
    // twice).
    run_callback(waiting.callback, result);
    if (!waiting.promise) return true;
    try {
        waiting.promise->set_value(std::move(result));
    } catch (...) {
        // Already completed: the waiter is gone.
    }
    return true;
}

void VRClientConnection::run_due(DueList& due) noexcept {
    for (Due& completion : due) {
        run_callback(completion.callback, completion.result);
        if (!completion.promise) continue;
        try {
            completion.promise->set_value(std::move(completion.result));
        } catch (...) {
            // Already completed: the waiter is gone.
        }
    }
    // The callbacks (and what they hold) go here too, outside the lock.
    due.clear();
}

void VRClientConnection::run_callback(const ResultCallback& callback, Result& result) noexcept {
    if (!callback) return;
    try {
        callback(this, &result);
    } catch (...) {
        // A failing callback must not end the io thread or skip other waiters.
    }
}

void VRClientConnection::wakeup_all_wait_vid() {
    DueList due;
    {
        std::lock_guard<SpinningMutex> lock(vid_mutex);
        while (!vid_waiting.empty()) {
            const std::int32_t id = vid_waiting.begin()->first;
            Result r = failed_result(id);
            complete_locked(id, r, due);
        }
    }
    run_due(due);
}

int VRClientConnection::response(Request& request) {
    VRQ_Protocol packet;
    // The body was decoded already, so its length may exceed what arrives.
    const PacketLimits l = limits();
    packet.set_limits({std::max(l.max_packet, l.max_decoded), l.max_decoded});
    char* head = const_cast<char*>(request.data);
    const int parsed = request.body ? packet.ReceiveApart(head, static_cast<unsigned long>(request.length),
                                                          request.body->data(), request.body->size())
                                    : packet.receive(head, static_cast<unsigned long>(request.length), nullptr, true);
    if (parsed <= 0) return 0;
    const tagPROTOCOLHEADER* header = packet.GetProtocolHeader();
    if (header->length == 0) return 0;
    const int type = packet.GetType();
    if (type == 1025) {
        handle_echo(&packet);
        return 0;
    }
    if (type == 1026) {
        handle_client_request(&packet);
        return 0;
    }
    const std::int32_t id = header->vid;
    bool matched = false;
    bool forget = false;
    DueList due;
    {
        // A waiter asleep is woken once the lock is released.
        WakeLater wake_later;
        std::lock_guard<SpinningMutex> lock(vid_mutex);
        if (const auto found = vid_waiting.find(id); found != vid_waiting.end()) {
            matched = true;
            Result r;
            r.vid = id;
            // A body decoded apart is taken over, not copied: a large reply
            // is held once.
            if (request.body)
                r.data = std::move(*request.body);
            else
                r.data.assign(static_cast<const char*>(packet.GetData()),
                              static_cast<std::size_t>(packet.GetDataLength()));
            std::memcpy(r.header.data(), header, r.header.size());
            r.ext = header->ext;
            forget = found->second.after != AfterReply::keep;
            if (forget) queue_forget(id);
            complete_locked(id, r, due);
        }
    }
    if (forget) write_forget(id);
    run_due(due);
    if (matched) return 0;
    dispatch_unmatched(request, &packet, type);
    return 0;
}

void VRClientConnection::on_read_error(const boost::system::error_code& error) {
    wakeup_all_wait_vid();
    VRConnection::on_read_error(error);
}

void VRClientConnection::on_write_error(const boost::system::error_code& error) {
    wakeup_all_wait_vid();
    VRConnection::on_write_error(error);
}

void VRClientConnection::close() {
    // Its strand is the parent's.
    if (abandoned()) return;
    VRConnection::close();
    if (auto self = weak_from_this().lock()) {
        try {
            boost::asio::dispatch(strand(), [self] {
                auto* conn = static_cast<VRClientConnection*>(self.get());
                conn->resolver.cancel();
                conn->forget_flush_.cancel();
            });
        } catch (...) {
            // Without memory for the hop the lookup ends with the connection.
        }
    }
}

void VRClientConnection::handle_connect_error_use_future(const boost::system::error_code& ec,
                                                         ResultPromisePtr promise) {
    Result r;
    if (ec.value() == 0) {
        r.error = -1;
        r.data = "connect error";
    } else {
        r.error = ec.value();
        r.data = ec.message();
    }
    try {
        promise->set_value(std::move(r));
    } catch (...) {
        // The chain reported already.
    }
}

void VRClientConnection::handle_connected_use_future(std::shared_ptr<VRClientConnection> self,
                                                     ResultPromisePtr promise) {
    try {
        promise->set_value(Result{});
    } catch (...) {
        return;
    }
    self->start();
}

void VRClientConnection::handle_connect_error(const boost::system::error_code&) {
    std::fputs("connect error!\n", stderr);
}

void VRClientConnection::handle_connected(std::shared_ptr<VRClientConnection> self) {
    std::string packet;
    try {
        const VRClientConfig settings = connect_settings();
        StreamHandle body = login_body(settings.user.c_str(), settings.password.c_str());
        if (body.stream)
            MakeProtocol_zip(&packet, 1, body.stream->data, static_cast<std::size_t>(body.stream->size), nullptr);
    } catch (const std::exception&) {
        packet.clear();
    }
    // A connection whose login cannot go out ends here rather than wait for
    // an answer that cannot come.
    if (packet.empty() || post_packet(std::move(packet)) != 0) {
        close();
        return;
    }
    self->start();
}

VRClientConfig VRClientConnection::connect_settings() const {
    std::lock_guard<ForkSafeMutex> lock(config_mutex);
    return config;
}

std::size_t VRClientConnection::waiting_count() const {
    std::lock_guard<SpinningMutex> lock(vid_mutex);
    return vid_waiting.size();
}

void VRClientHandler::handle_request(Request& request, ConnectionPtr connection) {
    if (connection) connection->response(request);
}

void VRClientHandler::handle_request_receive(Request& request, ConnectionPtr connection) {
    handle_request(request, std::move(connection));
}

void VRClientHandler::handle_write_completed(std::size_t, ConnectionPtr) {}
