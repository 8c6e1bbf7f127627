#include "client/http/http_context.h"

#include <pthread.h>

#include <exception>
#include <utility>

#include "client/connect_time_limit.h"
#include "client/client.h"
#include "client/http/http_channel.h"
#include "client/http/http_sessions.h"
#include "client/network_threads.h"
#include "client/python_detach.h"
#include "client/wire_limits.h"
#include "net/client_packets.h"

namespace {

HttpChannelSettings ChannelSettings(const VRClientConfig& config, std::chrono::milliseconds quiet_limit) {
    HttpChannelSettings s;
    s.proxy_host = config.proxy_host;
    s.proxy_port = config.proxy_port;
    s.proxy_user = config.proxy_user;
    s.proxy_password = config.proxy_password;
    s.connect_limit = ConnectTimeLimit();
    s.quiet_limit = quiet_limit;
    return s;
}

// A pull may be held by the server while it has nothing to send; one that
// brings nothing for this long means the server or the way to it is gone.
std::chrono::milliseconds PullTimeLimit() { return 2 * ConnectTimeLimit(); }

VRClientConfig WithoutHeartbeat(VRClientConfig config) {
    config.heartbeat = 0;
    return config;
}

constexpr std::string_view kTokenPrefix = "token=";

}  // namespace

HttpContext::HttpContext(Client* owner, const VRClientConfig& config)
    : PyClient(owner, IOS.ios, clientHandler, WithoutHeartbeat(config)),
      url_(config.http_url),
      remote_(config.http_remote),
      pull_channel_(std::make_unique<HttpChannel>(ChannelSettings(config, PullTimeLimit()))),
      stream_(WirePacketLimits()),
      forget_channel_(std::make_unique<HttpChannel>(ChannelSettings(config, ConnectTimeLimit()))) {
    set_limits(WirePacketLimits());
    for (PushLane& lane : lanes_)
        lane.channel = std::make_unique<HttpChannel>(ChannelSettings(config, ConnectTimeLimit()));
}

HttpContext::~HttpContext() {
    // stop() joined the threads, unless it ran on one of them; a thread
    // still running here is the one that let the session go.
    if (!pull_thread_.joinable() && !forget_thread_.joinable()) return;
    end_threads();
}

void HttpContext::end_threads() {
    stopping_.store(true);
    {
        std::lock_guard<std::mutex> lock(pull_mutex_);
        if (pull_channel_) pull_channel_->abort(true);
    }
    {
        std::lock_guard<std::mutex> lock(forget_mutex_);
        forgets_.clear();
        if (forget_channel_) forget_channel_->abort(true);
    }
    pull_wake_.notify_all();
    forget_wake_.notify_all();
    for (std::thread* t : {&pull_thread_, &forget_thread_}) {
        if (!t->joinable()) continue;
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
}

std::shared_ptr<HttpContext> HttpContext::Make(Client* owner, const VRClientConfig& config) {
    auto session = std::make_shared<HttpContext>(owner, config);
    // The server's echo texts and client requests pulled in this session go
    // to the Client's desk, as those of a TCP connection do.
    if (owner != nullptr) session->server_requests = owner->server_requests();
    return session;
}

HttpContext::Begun HttpContext::begin() {
    DetachedFromPython detached;
    std::string reply;
    bool too_long = false;
    HttpChannel::Outcome outcome;
    {
        std::lock_guard<std::mutex> lock(lanes_[0].mutex);
        if (!lanes_[0].channel) return Begun::refused;
        const std::string body = "remote=" + remote_;
        const std::string_view view(body);
        outcome = lanes_[0].channel->post(url_ + "/begin", nullptr, remote_.empty() ? nullptr : &view,
                                      [&](long status, std::string_view piece) {
                                          if (status != 200) return true;  // not read
                                          if (piece.size() > kMaxBeginReply - reply.size()) {
                                              too_long = true;
                                              return false;
                                          }
                                          reply.append(piece);
                                          return true;
                                      });
    }
    if (outcome.status != 200) return Begun::refused;
    if (!outcome.completed || too_long) return Begun::malformed;
    if (reply.size() <= kTokenPrefix.size() || reply.compare(0, kTokenPrefix.size(), kTokenPrefix) != 0)
        return Begun::malformed;
    token_ = reply.substr(kTokenPrefix.size());
    return Begun::ok;
}

bool HttpContext::start_pulling() {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    if (stopping_.load() || pull_thread_.joinable()) return false;
    auto self = std::static_pointer_cast<HttpContext>(shared_from_this());
    if (!EnrolHttpSession(self)) return false;
    try {
        // Nothing may leave a thread's body: what the loops do not handle
        // fails the session.
        pull_thread_ = std::thread([self] {
            try {
                self->pull_loop();
            } catch (...) {
                self->fail();
            }
        });
        // A name the system refuses leaves the thread unnamed.
        pthread_setname_np(pull_thread_.native_handle(), "http pull");
        forget_thread_ = std::thread([self] {
            try {
                self->forget_loop();
            } catch (...) {
                self->fail();
            }
        });
        pthread_setname_np(forget_thread_.native_handle(), "http forget");
    } catch (const std::exception&) {
        // stop() ends the thread that did start.
        return false;
    }
    return true;
}

std::future<Result> HttpContext::send(int type, const void* body, std::size_t length, const char*, int* id_out,
                                      ResultCallback callback) {
    return VRClientConnection::send_zip(type, body, length, nullptr, id_out, std::move(callback));
}

std::future<Result> HttpContext::send_zip(int type, const void* body, std::size_t length, const char*,
                                          int* id_out, ResultCallback callback, AfterReply after) {
    return VRClientConnection::send_zip(type, body, length, nullptr, id_out, std::move(callback), after);
}

// The forget packets go through the forget thread, whose queue keeps their
// order; nothing is put in line ahead.
void HttpContext::queue_forget(std::int32_t) {}

void HttpContext::write_forget(std::int32_t id) { remove(id); }

int HttpContext::send(const shared_const_buffer& packet) {
    return push(std::string_view(packet.bytes(), packet.length));
}

int HttpContext::post_send(const shared_const_buffer& packet) {
    return push(std::string_view(packet.bytes(), packet.length));
}

int HttpContext::push(std::string_view packet) {
    if (closed.load()) return -1;
    DetachedFromPython detached;
    const unsigned first = next_lane_.fetch_add(1);
    std::unique_lock<std::mutex> lock;
    PushLane* lane = nullptr;
    for (int i = 0; i < kPushLanes && lane == nullptr; ++i) {
        PushLane& candidate = lanes_[(first + static_cast<unsigned>(i)) % kPushLanes];
        lock = std::unique_lock<std::mutex>(candidate.mutex, std::try_to_lock);
        if (lock.owns_lock()) lane = &candidate;
    }
    if (lane == nullptr) {
        lane = &lanes_[first % kPushLanes];
        lock = std::unique_lock<std::mutex>(lane->mutex);
    }
    if (closed.load() || !lane->channel) return -1;
    const HttpChannel::Outcome outcome = lane->channel->post(url_ + "/push", &token_, &packet, {});
    return outcome.status == 200 ? 0 : -1;
}

int HttpContext::remove(int id) {
    if (closed.load()) return 0;
    {
        std::lock_guard<std::mutex> lock(forget_mutex_);
        if (forget_channel_ && !stopping_.load() && forgets_.size() < kMaxQueuedForgets) {
            forgets_.push_back(id);
            forget_wake_.notify_one();
            return 0;
        }
    }
    return VRClientConnection::remove(id);
}

void HttpContext::forget_loop() {
    for (;;) {
        int id = 0;
        {
            std::unique_lock<std::mutex> lock(forget_mutex_);
            forget_wake_.wait(lock, [this] { return stopping_.load() || !forgets_.empty(); });
            if (stopping_.load()) break;
            id = forgets_.front();
            forgets_.pop_front();
        }
        // Only this thread replaces the channel, when it leaves.
        try {
            const std::string packet = BuildRemovePacket(id);
            const std::string_view view(packet);
            if (!closed.load()) forget_channel_->post(url_ + "/push", &token_, &view, {});
        } catch (...) {
            // The forget packet is a courtesy to the server; the session
            // goes on without it.
        }
    }
    std::unique_ptr<HttpChannel> done;
    {
        std::lock_guard<std::mutex> lock(forget_mutex_);
        forgets_.clear();
        done.swap(forget_channel_);
    }
}

void HttpContext::pull_loop() {
    for (;;) {
        if (stopping_.load()) break;
        std::size_t got = 0;
        const bool sound = pull_once(&got);
        if (stopping_.load()) break;
        if (!sound) {
            fail();
            break;
        }
        if (got == 0) {
            // A server that answers at once with nothing is not asked again
            // at once.
            std::unique_lock<std::mutex> lock(pull_mutex_);
            pull_wake_.wait_for(lock, std::chrono::milliseconds(kEmptyPullPauseMs),
                                [this] { return stopping_.load(); });
        }
    }
    std::unique_ptr<HttpChannel> done;
    {
        std::lock_guard<std::mutex> lock(pull_mutex_);
        done.swap(pull_channel_);
    }
}

bool HttpContext::pull_once(std::size_t* got) {
    bool sound = true;
    const HttpChannel::Outcome outcome =
        pull_channel_->get(url_ + "/pull", token_, [&](long status, std::string_view piece) {
            if (status != 200 || stopping_.load()) return false;
            *got += piece.size();
            stream_.append(piece);
            std::string packet;
            for (;;) {
                switch (stream_.next(&packet)) {
                    case PacketStream::Cut::need_more:
                        return true;
                    case PacketStream::Cut::refused:
                        sound = false;
                        return false;
                    case PacketStream::Cut::packet:
                        if (VRConnection::preprocess(&packet) == 0) {
                            sound = false;
                            return false;
                        }
                        if (stopping_.load()) return false;
                        dispatch(packet);
                        break;
                }
            }
        });
    return sound && outcome.completed && outcome.status == 200;
}

void HttpContext::dispatch(std::string& packet) {
    Request request{packet.data(), static_cast<int>(packet.size()), nullptr};
    try {
        response(request);
    } catch (...) {
        // A packet that cannot be handed on is lost; the session goes on.
    }
}

void HttpContext::fail() {
    failed_.store(true);
    // Refused first, so that a request registered after the wake-up below
    // finds its push refused and fails by itself.
    closed.store(true);
    wakeup_all_wait_vid();
}

void HttpContext::close() {
    closed.store(true);
    failed_.store(true);
    stopping_.store(true);
    {
        std::lock_guard<std::mutex> lock(pull_mutex_);
        if (pull_channel_) pull_channel_->abort(true);
    }
    {
        std::lock_guard<std::mutex> lock(forget_mutex_);
        if (forget_channel_) forget_channel_->abort(true);
    }
    pull_wake_.notify_all();
    forget_wake_.notify_all();
    wakeup_all_wait_vid();
}

void HttpContext::stop(bool say_end) {
    DetachedFromPython detached;
    std::lock_guard<std::mutex> serial(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_.store(true);
    const bool sound = !closed.exchange(true) && !failed_.load();
    end_threads();
    wakeup_all_wait_vid();
    // A push still under way would hold up the end for its time limit; its
    // request has just failed anyway. Only stop() replaces the channel, so
    // it is there to abort.
    for (PushLane& lane : lanes_)
        if (lane.channel) lane.channel->abort(false);
    {
        std::lock_guard<std::mutex> lock(lanes_[0].mutex);
        if (say_end && sound && lanes_[0].channel) lanes_[0].channel->post(url_ + "/end", &token_, nullptr, {});
    }
    for (PushLane& lane : lanes_) {
        std::unique_ptr<HttpChannel> done;
        std::lock_guard<std::mutex> lock(lane.mutex);
        done.swap(lane.channel);
    }
    LeaveHttpSessions(this);
}
