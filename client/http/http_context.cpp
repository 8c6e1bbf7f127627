#include "client/http/http_context.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "client/blocking_wait.h"
#include "client/connect_time_limit.h"
#include "client/client.h"
#include "client/http/http_sessions.h"
#include "client/http/push_bounds.h"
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
constexpr std::uint32_t kCancelType = 514;

// How long a push waits for a busy lane before it looks at its bounds again.
constexpr std::chrono::milliseconds kLaneStep{100};

std::int64_t SteadyNowNs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Never 0, which means "not inside".
    return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), 1);
}

// The bounds of a push under the calling thread's request bounds, if any.
HttpChannel::Bounds RequestBounds() {
    HttpChannel::Bounds bounds;
    if (const PushBounds* request = PushBounds::Current()) {
        bounds.deadline = request->deadline();
        if (request->interruptible()) bounds.interrupted = PythonSignalRaised;
    }
    return bounds;
}

// Whether a push that ended so ran out of its request's time, not of the
// session's own limit.
bool RanOutOf(std::optional<HttpChannel::Clock::time_point> deadline, HttpChannel::End end) {
    return end == HttpChannel::End::timed_out && deadline && HttpChannel::Clock::now() >= *deadline;
}

// Tells the calling thread's request bounds of a push that they cut short;
// one that the session's own limits ended is a failed push.
void Note(HttpChannel::End end) {
    PushBounds* request = PushBounds::Current();
    if (request == nullptr) return;
    if (end == HttpChannel::End::interrupted) request->note(PushBounds::Cut::interrupted);
    if (RanOutOf(request->deadline(), end)) request->note(PushBounds::Cut::timed_out);
}

}  // namespace

HttpContext::HttpContext(Client* owner, const VRClientConfig& config)
    : PyClient(owner, NetworkContext(), clientHandler, WithoutHeartbeat(config)),
      url_(config.http_url),
      remote_(config.http_remote),
      pull_channel_(std::make_unique<HttpChannel>(ChannelSettings(config, PullTimeLimit()))),
      stream_(WirePacketLimits()),
      forget_channel_(std::make_unique<HttpChannel>(ChannelSettings(config, ConnectTimeLimit()))),
      end_channel_(std::make_unique<HttpChannel>(ChannelSettings(config, ConnectTimeLimit()))) {
    set_limits(WirePacketLimits());
    for (PushLane& lane : lanes_)
        lane.channel = std::make_unique<HttpChannel>(ChannelSettings(config, ConnectTimeLimit()));
}

HttpContext::~HttpContext() {
    // stop() joined the threads, unless it ran on one of them; a thread
    // still running here is the one that let the session go.
    bool running = pull_thread_.joinable() || forget_thread_.joinable();
    for (const std::thread& t : push_threads_) running = running || t.joinable();
    if (!running) return;
    end_threads();
}

void HttpContext::end_threads() {
    stopping_.store(true);
    {
        std::lock_guard<ForkSafeMutex> lock(pull_mutex_);
        if (pull_channel_) pull_channel_->abort();
    }
    {
        std::lock_guard<ForkSafeMutex> lock(forget_mutex_);
        forgets_.clear();
        if (forget_channel_) forget_channel_->abort();
    }
    // No push thread starts once stopping_ is set.
    std::thread pushers[kPushLanes];
    {
        std::lock_guard<ForkSafeMutex> lock(push_mutex_);
        push_lines_.clear();
        ready_lines_.clear();
        queued_states_.clear();
        for (int i = 0; i < push_thread_count_; ++i) pushers[i] = std::move(push_threads_[i]);
        push_thread_count_ = 0;
    }
    pull_wake_.notify_all();
    forget_wake_.notify_all();
    push_wake_.notify_all();
    line_done_.notify_all();
    const auto end = [](std::thread& t) {
        if (!t.joinable()) return;
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    };
    end(pull_thread_);
    end(forget_thread_);
    for (std::thread& t : pushers) end(t);
}

std::shared_ptr<HttpContext> HttpContext::Make(Client* owner, const VRClientConfig& config) {
    // A Client that a forked child inherited logs in before anything in
    // the child has started its network threads.
    init_ios();
    auto session = std::make_shared<HttpContext>(owner, config);
    // The server's echo texts and client requests pulled in this session go
    // to the Client's desk, as those of a TCP connection do.
    if (owner != nullptr) session->server_requests = owner->server_requests();
    return session;
}

HttpChannel::Bounds HttpContext::Limited(HttpChannel::Bounds bounds) {
    const auto limit = HttpChannel::Clock::now() + ConnectTimeLimit();
    bounds.deadline = bounds.deadline ? std::min(*bounds.deadline, limit) : limit;
    return bounds;
}

HttpContext::BeginOutcome HttpContext::begin(const HttpChannel::Bounds& bounds) {
    DetachedFromPython detached;
    std::string reply;
    bool too_long = false;
    BeginOutcome out;
    {
        TurnHold lane(lanes_[0].turn);
        if (lane.own() || !lanes_[0].channel) return out;
        const std::string body = "remote=" + remote_;
        const std::string_view view(body);
        out.exchange = lanes_[0].channel->post(url_ + "/begin", nullptr, remote_.empty() ? nullptr : &view,
                                               [&](long status, std::string_view piece) {
                                                   // A refusal's text is not waited for.
                                                   if (status != 200) return false;
                                                   if (piece.size() > kMaxBeginReply - reply.size()) {
                                                       too_long = true;
                                                       return false;
                                                   }
                                                   reply.append(piece);
                                                   return true;
                                               },
                                               Limited(bounds));
    }
    const HttpChannel::Outcome& exchange = out.exchange;
    if (too_long) {
        out.begun = Begun::token_too_long;
    } else if (exchange.status != 0 && exchange.status != 200) {
        out.begun = Begun::refused;
    } else if (!exchange.completed()) {
        out.begun = Begun::unanswered;
    } else if (reply.size() <= kTokenPrefix.size() || reply.compare(0, kTokenPrefix.size(), kTokenPrefix) != 0) {
        out.begun = Begun::no_token;
    } else {
        token_ = reply.substr(kTokenPrefix.size());
        out.begun = Begun::ok;
    }
    return out;
}

bool HttpContext::start_pulling() {
    std::lock_guard<ForkSafeMutex> lock(stop_mutex_);
    if (stopping_.load() || pull_thread_.joinable()) return false;
    try {
        pull_thread_ = start_thread(&HttpContext::pull_loop, "http pull");
        forget_thread_ = start_thread(&HttpContext::forget_loop, "http forget");
    } catch (const std::exception&) {
        // stop() ends the thread that did start.
        return false;
    }
    return true;
}

std::thread HttpContext::start_thread(void (HttpContext::*loop)(), const char* name) {
    auto self = std::static_pointer_cast<HttpContext>(shared_from_this());
    // Nothing may leave a thread's body: what the loop does not handle
    // fails the session.
    std::thread thread([self, loop] {
        try {
            (self.get()->*loop)();
        } catch (...) {
            self->fail();
        }
    });
    // A name the system refuses leaves the thread unnamed.
    pthread_setname_np(thread.native_handle(), name);
    return thread;
}

std::future<Result> HttpContext::send(int type, const void* body, std::size_t length, const char*, int* id_out,
                                      ResultCallback callback) {
    return VRClientConnection::send_zip(type, body, length, nullptr, id_out, std::move(callback));
}

std::future<Result> HttpContext::send_zip(int type, const void* body, std::size_t length, const char*,
                                          int* id_out, ResultCallback callback, AfterReply after) {
    return VRClientConnection::send_zip(type, body, length, nullptr, id_out, std::move(callback), after);
}

int HttpContext::post_zip(int type, const void* body, std::size_t length, const char*, ResultCallback callback,
                          AfterReply after) {
    return VRClientConnection::post_zip(type, body, length, nullptr, std::move(callback), after);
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

int HttpContext::push(std::string_view packet, bool after_own) {
    if (closed.load()) return -1;
    DetachedFromPython detached;
    const HttpChannel::Bounds bounds = RequestBounds();
    HttpChannel::End end = HttpChannel::End::failed;
    const int pushed = !after_own || after_own_line(bounds, &end) ? push(packet, bounds, &end) : -1;
    Note(end);
    return pushed;
}

int HttpContext::push(std::string_view packet, const HttpChannel::Bounds& bounds, HttpChannel::End* end) {
    *end = HttpChannel::End::failed;
    if (closed.load()) return -1;
    PushLane* lane = take_lane(bounds, end);
    if (lane == nullptr) return -1;
    const TurnHold had(lane->turn, ExclusiveTurn::Taken::taken);
    if (closed.load() || !lane->channel) return -1;
    const HttpChannel::Outcome outcome = lane->channel->post(url_ + "/push", &token_, &packet, {}, Limited(bounds));
    *end = outcome.end;
    // A 200 says the server took the packet, even when the rest of its
    // answer never came.
    return outcome.status == 200 ? 0 : -1;
}

bool HttpContext::after_own_line(const HttpChannel::Bounds& bounds, HttpChannel::End* end) {
    const std::thread::id me = std::this_thread::get_id();
    auto next_question = HttpChannel::Clock::now();
    std::unique_lock<ForkSafeMutex> lock(push_mutex_);
    for (;;) {
        if (stopping_.load() || !push_lines_.contains(me)) return true;
        const auto now = HttpChannel::Clock::now();
        if (bounds.deadline && now >= *bounds.deadline) {
            *end = HttpChannel::End::timed_out;
            return false;
        }
        if (bounds.interrupted && now >= next_question) {
            next_question = now + kLaneStep;
            // Asked without the lock: the question runs the signal handlers.
            lock.unlock();
            const bool interrupted = bounds.interrupted();
            lock.lock();
            if (interrupted) {
                *end = HttpChannel::End::interrupted;
                return false;
            }
            continue;
        }
        auto until = now + kLaneStep;
        if (bounds.deadline) until = std::min(until, *bounds.deadline);
        line_done_.wait_until(lock, until);
    }
}

int HttpContext::write_request(std::int32_t id, std::string packet) {
    const PushBounds* request = PushBounds::Current();
    if (request == nullptr || !request->awaited()) return push(packet, true);
    if (closed.load()) return -1;
    DetachedFromPython detached;
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard<ForkSafeMutex> lock(push_mutex_);
    if (stopping_.load()) return -1;
    // In line, or nothing changed when memory runs out.
    PushLine* line = nullptr;
    try {
        queued_states_.insert_or_assign(id, Queued::waiting);
        line = &push_lines_[me];
        line->packets.push_back(QueuedPush{id, std::move(packet), request->deadline()});
        if (!line->pushing && line->packets.size() == 1) ready_lines_.push_back(me);
    } catch (const std::bad_alloc&) {
        if (line != nullptr) {
            if (!line->packets.empty() && line->packets.back().id == id) line->packets.pop_back();
            if (line->packets.empty() && !line->pushing) push_lines_.erase(me);
        }
        queued_states_.erase(id);
        return -1;
    }
    // A thread for every ready line that no idle one will take, as far as
    // there are connections to push on.
    if (ready_lines_.size() > static_cast<std::size_t>(idle_pushers_) && push_thread_count_ < kPushLanes) {
        try {
            push_threads_[push_thread_count_] = start_thread(&HttpContext::push_loop, "http push");
            ++push_thread_count_;
        } catch (const std::exception&) {
            // The running threads take the line in their turn. Without any,
            // this packet is the only one in line, and fails with its
            // request.
            if (push_thread_count_ == 0) {
                push_lines_.clear();
                ready_lines_.clear();
                queued_states_.clear();
                return -1;
            }
        }
    }
    push_wake_.notify_one();
    return 0;
}

void HttpContext::push_loop() {
    std::unique_lock<ForkSafeMutex> lock(push_mutex_);
    for (;;) {
        ++idle_pushers_;
        push_wake_.wait(lock, [this] { return stopping_.load() || !ready_lines_.empty(); });
        --idle_pushers_;
        if (stopping_.load()) return;
        const std::thread::id owner = ready_lines_.front();
        ready_lines_.pop_front();
        const auto line = push_lines_.find(owner);
        if (line == push_lines_.end()) continue;
        const QueuedPush queued = std::move(line->second.packets.front());
        line->second.packets.pop_front();
        line->second.pushing = true;
        // A packet whose request was cancelled in line is no longer listed.
        const auto state = queued_states_.find(queued.id);
        if (state != queued_states_.end()) {
            state->second = Queued::pushing;
            lock.unlock();
            push_queued(queued);
            lock.lock();
        }
        // The line goes on, unless the session's stop emptied the lines
        // meanwhile.
        const auto after = push_lines_.find(owner);
        if (after == push_lines_.end()) continue;
        after->second.pushing = false;
        if (after->second.packets.empty())
            push_lines_.erase(after);
        else
            ready_lines_.push_back(owner);
        line_done_.notify_all();
    }
}

void HttpContext::push_queued(const QueuedPush& queued) {
    HttpChannel::Bounds bounds;
    bounds.deadline = queued.deadline;
    // A stop cuts the push: its request fails with the session.
    bounds.interrupted = [this] { return stopping_.load(); };
    HttpChannel::End end = HttpChannel::End::failed;
    const bool taken = push(queued.packet, bounds, &end) == 0;
    bool cancelled = false;
    {
        std::lock_guard<ForkSafeMutex> lock(push_mutex_);
        const auto state = queued_states_.find(queued.id);
        if (state != queued_states_.end()) {
            cancelled = state->second == Queued::cancel_after;
            queued_states_.erase(state);
        }
    }
    // The session's stop (or close) ends the request.
    if (stopping_.load()) return;
    if (cancelled) {
        send_cancel(queued.id);
        return;
    }
    // A push that ran out of the request's time leaves the request to its
    // awaitable's deadline, which answers it as timed out.
    if (!taken && !RanOutOf(queued.deadline, end)) fail_request(queued.id);
}

HttpContext::PushLane* HttpContext::take_lane(const HttpChannel::Bounds& bounds, HttpChannel::End* cut) {
    const unsigned first = next_lane_.fetch_add(1);
    for (;;) {
        // The lane to wait on: the first that another thread has.
        PushLane* busy = nullptr;
        for (int i = 0; i < kPushLanes; ++i) {
            PushLane& candidate = lanes_[(first + static_cast<unsigned>(i)) % kPushLanes];
            switch (candidate.turn.try_take()) {
                case ExclusiveTurn::Taken::taken: return &candidate;
                case ExclusiveTurn::Taken::busy:
                    if (busy == nullptr) busy = &candidate;
                    break;
                case ExclusiveTurn::Taken::own: break;
            }
        }
        // Every lane is this thread's own: none comes free while it pushes.
        if (busy == nullptr) return nullptr;
        // Every lane is busy: wait on one for a step, then try them all again.
        const auto now = HttpChannel::Clock::now();
        if (bounds.deadline && now >= *bounds.deadline) {
            *cut = HttpChannel::End::timed_out;
            return nullptr;
        }
        if (bounds.interrupted && bounds.interrupted()) {
            *cut = HttpChannel::End::interrupted;
            return nullptr;
        }
        auto until = now + kLaneStep;
        if (bounds.deadline) until = std::min(until, *bounds.deadline);
        if (busy->turn.take_until(until) == ExclusiveTurn::Taken::taken) return busy;
    }
}

int HttpContext::remove(int id) {
    if (closed.load()) return 0;
    if (queue_control({id, false})) return 0;
    return VRClientConnection::remove(id);
}

int HttpContext::cancel(int id) {
    if (ignore(id) == 0) return 0;
    // An awaited request's packet still in line never goes out, and the
    // server needs no cancel; one being pushed is cancelled once its push
    // has ended. A forked child leaves the lines as the parent's threads
    // left them.
    if (!abandoned()) {
        std::lock_guard<ForkSafeMutex> lock(push_mutex_);
        const auto state = queued_states_.find(id);
        if (state != queued_states_.end()) {
            if (state->second == Queued::waiting)
                queued_states_.erase(state);
            else
                state->second = Queued::cancel_after;
            return 1;
        }
    }
    send_cancel(id);
    return 1;
}

void HttpContext::send_cancel(std::int32_t id) {
    if (closed.load() || queue_control({id, true})) return;
    try {
        push(BuildControlPacket(id, kCancelType));
    } catch (const std::bad_alloc&) {
        // The request is cancelled here all the same.
    }
}

bool HttpContext::queue_control(Control control) {
    std::lock_guard<ForkSafeMutex> lock(forget_mutex_);
    if (!forget_channel_ || stopping_.load() || forgets_.size() >= kMaxQueuedForgets) return false;
    try {
        forgets_.push_back(control);
    } catch (const std::bad_alloc&) {
        return false;
    }
    forget_wake_.notify_one();
    return true;
}

void HttpContext::forget_loop() {
    for (;;) {
        Control control{};
        {
            std::unique_lock<ForkSafeMutex> lock(forget_mutex_);
            forget_wake_.wait(lock, [this] { return stopping_.load() || !forgets_.empty(); });
            if (stopping_.load()) break;
            control = forgets_.front();
            forgets_.pop_front();
        }
        // Only this thread replaces the channel, when it leaves.
        try {
            const std::string packet =
                control.cancel ? BuildControlPacket(control.id, kCancelType) : BuildRemovePacket(control.id);
            const std::string_view view(packet);
            if (!closed.load()) forget_channel_->post(url_ + "/push", &token_, &view, {}, Limited({}));
        } catch (...) {
            // Forget and cancel packets are a courtesy to the server; the
            // session goes on without them.
        }
    }
    std::unique_ptr<HttpChannel> done;
    {
        std::lock_guard<ForkSafeMutex> lock(forget_mutex_);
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
            std::unique_lock<ForkSafeMutex> lock(pull_mutex_);
            pull_wake_.wait_for(lock, std::chrono::milliseconds(kEmptyPullPauseMs),
                                [this] { return stopping_.load(); });
        }
    }
    std::unique_ptr<HttpChannel> done;
    {
        std::lock_guard<ForkSafeMutex> lock(pull_mutex_);
        done.swap(pull_channel_);
    }
}

bool HttpContext::pull_once(std::size_t* got) {
    bool sound = true;
    const auto body = [&](long status, std::string_view piece) {
        if (status != 200 || stopping_.load()) return false;
        if (piece.empty()) return true;
        mark_inside();
        *got += piece.size();
        stream_.append(piece);
        std::string packet;
        bool cut_one = false;
        for (;;) {
            switch (stream_.next(&packet)) {
                case PacketStream::Cut::need_more:
                    // What is left began in this piece when a packet ended
                    // in it.
                    if (stream_.buffered() == 0) {
                        mark_between_packets();
                    } else if (cut_one) {
                        mark_between_packets();
                        mark_inside();
                    }
                    return true;
                case PacketStream::Cut::refused:
                    sound = false;
                    return false;
                case PacketStream::Cut::packet:
                    cut_one = true;
                    if (VRConnection::preprocess(&packet) == 0) {
                        sound = false;
                        return false;
                    }
                    if (stopping_.load()) return false;
                    dispatch(packet);
                    break;
            }
        }
    };
    const HttpChannel::Outcome outcome = pull_channel_->get(
        url_ + "/pull", token_, body, [this](std::string_view line) { head_line(line); }, {});
    // A packet that a reply left unfinished stays inside until the rest
    // comes, as a packet read from a socket would.
    in_head_ = false;
    if (stream_.buffered() == 0) mark_between_packets();
    return sound && outcome.completed() && outcome.status == 200;
}

void HttpContext::head_line(std::string_view line) {
    if (!in_head_) {
        in_head_ = true;
        mark_inside();
    }
    if (line == "\r\n" || line == "\n") {
        in_head_ = false;
        if (stream_.buffered() == 0) mark_between_packets();
    }
}

void HttpContext::mark_inside() {
    std::int64_t none = 0;
    inside_since_ns_.compare_exchange_strong(none, SteadyNowNs(), std::memory_order_relaxed);
}

void HttpContext::mark_between_packets() { inside_since_ns_.store(0, std::memory_order_relaxed); }

std::chrono::nanoseconds HttpContext::partial_packet_age() const {
    const std::int64_t since = inside_since_ns_.load(std::memory_order_relaxed);
    if (since == 0) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(std::max<std::int64_t>(SteadyNowNs() - since, 0));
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

void HttpContext::abandon_own_after_fork() noexcept {
    PyClient::abandon_own_after_fork();
    failed_.store(true);
    stopping_.store(true);
    // The channels' sockets have been let go of with every listed socket.
    // The threads are the parent's: never joined here.
    new (&pull_thread_) std::thread;
    new (&forget_thread_) std::thread;
    for (std::thread& t : push_threads_) new (&t) std::thread;
    stopped_ = true;
}

void HttpContext::close() {
    if (abandoned()) return;
    closed.store(true);
    failed_.store(true);
    stopping_.store(true);
    {
        std::lock_guard<ForkSafeMutex> lock(channels_mutex_);
        for (PushLane& lane : lanes_)
            if (lane.channel) lane.channel->abort();
    }
    {
        std::lock_guard<ForkSafeMutex> lock(pull_mutex_);
        if (pull_channel_) pull_channel_->abort();
    }
    {
        std::lock_guard<ForkSafeMutex> lock(forget_mutex_);
        if (forget_channel_) forget_channel_->abort();
    }
    end_channel_->abort();
    pull_wake_.notify_all();
    forget_wake_.notify_all();
    push_wake_.notify_all();
    line_done_.notify_all();
    wakeup_all_wait_vid();
}

void HttpContext::stop(bool say_end) {
    if (abandoned()) return;
    DetachedFromPython detached;
    bool say = false;
    {
        // Only the first stop() goes on from here; the lanes' turns are
        // waited for after this lock, which a signal handler run by a push
        // of this session may need (it logs out) while its thread has a
        // lane's turn.
        std::lock_guard<ForkSafeMutex> serial(stop_mutex_);
        if (stopped_) return;
        stopped_ = true;
        stopping_.store(true);
        say = say_end && !closed.exchange(true) && !failed_.load();
        // A push or a begin still under way would hold up the push threads'
        // join for its time limit; its request fails with the session
        // anyway. Only stop() replaces the channels, so they are there to
        // abort. A push thread's push that begins after the abort ends at
        // its next look at stopping_.
        for (PushLane& lane : lanes_)
            if (lane.channel) lane.channel->abort();
        end_threads();
    }
    wakeup_all_wait_vid();
    // On a connection of its own: no push is cut for it, nor waited for.
    if (say) end_channel_->post(url_ + "/end", &token_, nullptr, {}, Limited({}));
    // A lane whose push this thread left in the middle keeps its channel,
    // which that push uses: it was aborted above and goes with the session.
    for (PushLane& lane : lanes_) {
        std::unique_ptr<HttpChannel> done;
        TurnHold hold(lane.turn);
        if (hold.own()) continue;
        std::lock_guard<ForkSafeMutex> replacing(channels_mutex_);
        done.swap(lane.channel);
    }
    LeaveHttpSessions(this);
}
