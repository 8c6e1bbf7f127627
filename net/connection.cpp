#include "net/connection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "net/inherited_connections.h"
#include "net/vrnet_error.h"

namespace {

// A read buffer above this many bytes is given back after its packet.
constexpr std::size_t kReadBufferKeep = std::size_t{1} << 20;
// Most bytes one read of the socket asks for.
constexpr std::size_t kReadChunk = 65536;

std::int64_t steady_now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The error a failing completion handler ends its connection with.
boost::system::error_code error_of_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
    } catch (const boost::system::system_error& e) {
        return e.code();
    } catch (...) {
        return make_vrnet_error(vrnet_errc::handler_failed);
    }
}

// Runs a completion's work; an exception it throws ends the connection
// through fail, and should that throw too, through close.
template <class Work, class Fail, class Close>
void run_or_fail(Work&& work, Fail&& fail, Close&& close) noexcept {
    boost::system::error_code failure;
    try {
        work();
        return;
    } catch (...) {
        failure = error_of_current_exception();
    }
    try {
        fail(failure);
    } catch (...) {
        close();
    }
}

}  // namespace

Connection::Connection(boost::asio::io_context& io, Handler& handler_)
    : handler(handler_), socket_(io), strand_(boost::asio::make_strand(io)), limits_(DefaultPacketLimits()) {
    EnrolConnection(this);
}

Connection::~Connection() {
    {
        // Closed before it leaves the list: a child forked meanwhile never
        // keeps the descriptor unlisted.
        const auto held = HoldDescriptorsAgainstFork();
        boost::system::error_code ignored;
        socket_.close(ignored);
    }
    LeaveConnection(this);
}

void Connection::abandon_after_fork(ConnectionPtr self) noexcept {
    abandoned_.store(true);
    closed.store(true);
    inherited_self_ = std::move(self);
    caller_fd_ = -1;
    caller_writing_ = false;
    abandon_socket_after_fork();
    abandon_own_after_fork();
}

void Connection::abandon_socket_after_fork() noexcept {
    if (socket_.is_open()) ReplaceDescriptorWithPlaceholder(socket_.native_handle());
}

void Connection::open_socket(const tcp& protocol, boost::system::error_code& ec) noexcept {
    const auto held = HoldDescriptorsAgainstFork();
    boost::system::error_code ignored;
    if (socket_.is_open()) socket_.close(ignored);
    socket_.open(protocol, ec);
}

Connection::tcp::endpoint Connection::current_peer() {
    std::lock_guard<ForkSafeMutex> lock(peer_mutex_);
    if (!started_ && !closed.load()) {
        boost::system::error_code ec;
        const tcp::endpoint ep = socket_.remote_endpoint(ec);
        if (!ec) return ep;
    }
    return peer_;
}

std::string Connection::ip() { return current_peer().address().to_string(); }

std::string Connection::host_name() { return ip(); }

unsigned short Connection::port() { return current_peer().port(); }

void Connection::start() {
    {
        std::lock_guard<ForkSafeMutex> lock(peer_mutex_);
        boost::system::error_code ec;
        const tcp::endpoint ep = socket_.remote_endpoint(ec);
        if (!ec) peer_ = ep;
        started_ = true;
    }
    if (write_from_caller) {
        std::lock_guard<SpinningMutex> lock(send_mutex);
        if (!closed.load() && socket_.is_open()) caller_fd_ = socket_.native_handle();
    }
    auto self = shared_from_this();
    boost::asio::dispatch(strand_, [self] {
        run_or_fail(
            [&] {
                if (!self->preprocess_start(self)) return;
                self->read_state = 0;
                self->read_offset = 0;
                self->read_size = self->head_length();
                self->start_read();
            },
            [&](const boost::system::error_code& ec) { self->read_failed(ec); }, [&] { self->close(); });
    });
}

void Connection::start_read() {
    // A head read with nothing read ahead reads ahead: whatever has arrived
    // behind the head, up to kReadAhead bytes, comes in with the same read
    // (the rest of a small packet, often whole, or the next packets) and
    // waits in preread_ for the reads after.
    const bool ahead = read_state == 0 && read_offset == 0 && preread_at_ == preread_.size();
    const std::size_t span = ahead ? std::max<std::size_t>(read_size, kReadAhead) : read_size;
    const std::size_t need = static_cast<std::size_t>(read_offset) + span;
    if (read_buffer.size() < need) read_buffer.resize(need);
    auto self = shared_from_this();
    auto done = [self, ahead](const boost::system::error_code& ec, std::size_t n) {
        self->on_read_complete(ec, n, ahead);
    };
    std::size_t taken = 0;
    if (!ahead) {
        taken = std::min(preread_.size() - preread_at_, static_cast<std::size_t>(read_size));
        std::memcpy(read_buffer.getPtr() + read_offset, preread_.data() + preread_at_, taken);
        preread_at_ += taken;
        if (preread_at_ == preread_.size()) {
            preread_.clear();
            preread_at_ = 0;
        }
        if (taken > 0) packet_bytes_arrived();
        if (taken == static_cast<std::size_t>(read_size)) {
            complete_from_preread(taken);
            return;
        }
    }
    const std::size_t want = static_cast<std::size_t>(read_size) - taken;
    const std::size_t room = span - taken;
    auto target = boost::asio::buffer(read_buffer.getPtr() + read_offset + taken, room);
    // Reads until `want` bytes are in (up to `room`), noting when the
    // packet's first bytes come in. The condition runs between the reads of
    // the socket, on the strand.
    auto enough = [this, want, room](const boost::system::error_code& ec, std::size_t n) -> std::size_t {
        if (n > 0) packet_bytes_arrived();
        if (ec || n >= want) return 0;
        return std::min(room - n, kReadChunk);
    };
    if (use_strand)
        boost::asio::async_read(socket_, target, enough, boost::asio::bind_executor(strand_, std::move(done)));
    else
        boost::asio::async_read(socket_, target, enough, std::move(done));
}

void Connection::complete_from_preread(std::size_t bytes) {
    if (reading_preread_) {
        // Called from inside the loop below (its handler started the next
        // read): the loop completes this one when the handler returns.
        preread_ready_ = bytes;
        return;
    }
    if (closed.load() || preread_turn_ >= kPrereadPerTurn) {
        // A closed connection, or a long run of packets: the rest waits for
        // a turn of its own, so that writes and timers on the strand get in.
        preread_turn_ = 0;
        auto self = shared_from_this();
        boost::asio::post(strand_, [self, bytes] { self->on_read_complete({}, bytes, false); });
        return;
    }
    reading_preread_ = true;
    preread_ready_ = bytes;
    while (preread_ready_ != 0) {
        const std::size_t ready = std::exchange(preread_ready_, 0);
        ++preread_turn_;
        on_read_complete({}, ready, false);
        // A handler that closed the connection stops the loop; the read it
        // started from the rest of preread_ waits for its own turn.
        if (preread_ready_ != 0 && closed.load()) {
            const std::size_t left = std::exchange(preread_ready_, 0);
            reading_preread_ = false;
            auto self = shared_from_this();
            boost::asio::post(strand_, [self, left] { self->on_read_complete({}, left, false); });
            return;
        }
    }
    reading_preread_ = false;
}

void Connection::keep_read_ahead(std::size_t bytes) {
    const std::size_t head = static_cast<std::size_t>(read_size);
    if (bytes <= head) return;
    preread_.assign(read_buffer.getPtr() + head, bytes - head);
    preread_at_ = 0;
}

void Connection::packet_bytes_arrived() noexcept {
    if (packet_began_ns_.load(std::memory_order_relaxed) == 0)
        packet_began_ns_.store(std::max<std::int64_t>(steady_now_ns(), 1), std::memory_order_relaxed);
}

std::chrono::nanoseconds Connection::partial_packet_age() const {
    const std::int64_t began = packet_began_ns_.load(std::memory_order_relaxed);
    if (began == 0) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(std::max<std::int64_t>(steady_now_ns() - began, 0));
}

void Connection::packet_done() noexcept {
    packet_began_ns_.store(0, std::memory_order_relaxed);
    body_apart.reset();
    give_back_read_buffer();
}

void Connection::give_back_read_buffer() noexcept {
    if (read_buffer.capacity() <= kReadBufferKeep) return;
    try {
        read_buffer.shrink(kReadBufferSize);
    } catch (...) {
        // Kept as it is: the next packet sizes it again.
    }
}

void Connection::on_read_complete(const boost::system::error_code& error, std::size_t bytes, bool ahead) noexcept {
    if (!reading_preread_) preread_turn_ = 0;
    run_or_fail(
        [&] {
            if (ahead && !error) {
                keep_read_ahead(bytes);
                bytes = std::min(bytes, static_cast<std::size_t>(read_size));
            }
            handle_read(error, bytes);
        },
        [this](const boost::system::error_code& ec) { read_failed(ec); }, [this] { close(); });
}

void Connection::handle_read(const boost::system::error_code& error, std::size_t) {
    if (error) {
        read_failed(error);
        return;
    }
    auto self = shared_from_this();
    if (read_state == 0) {
        read_offset = read_size;
        const char* head = read_buffer.getPtr();
        if (!valid_head(head)) {
            read_failed(make_vrnet_error(vrnet_errc::invalid_head));
            return;
        }
        const long long n = data_length(head);
        if (n <= 0) {
            // Header-only packet; a negative length counts as none.
            packet_began_ns_.store(0, std::memory_order_relaxed);
            if (preprocess_request()) {
                Request request{read_buffer.getPtr(), head_length()};
                handler.handle_request(request, self);
            }
            read_size = head_length();
            read_offset = 0;
        } else if (static_cast<u64>(n) > limits_.max_packet) {
            read_failed(make_vrnet_error(vrnet_errc::packet_too_large));
            return;
        } else {
            read_buffer.resize(static_cast<std::size_t>(n) + static_cast<std::size_t>(head_length()));
            read_state = 1;
            read_size = static_cast<int>(n);
        }
    } else {
        // Whole: however long decoding and handling take, nothing waits on
        // the peer any more.
        packet_began_ns_.store(0, std::memory_order_relaxed);
        if (!valid_packet(read_buffer.getPtr(), read_buffer.size()) || !decode_packet()) {
            read_failed(make_vrnet_error(vrnet_errc::invalid_packet));
            return;
        }
        if (preprocess_request()) {
            Request request{read_buffer.getPtr(), static_cast<int>(read_buffer.size()),
                            body_apart ? &*body_apart : nullptr};
            handler.handle_request(request, self);
        }
        packet_done();
        read_state = 0;
        read_size = head_length();
        read_offset = 0;
    }
    // On a connection closed meanwhile this read fails at once, and the
    // failure path runs.
    start_read();
}

void Connection::start_read_some() {
    if (stream_buffer.capacity() == 0) {
        stream_buffer.resize(kStreamBufferSize);
        stream_cursor = stream_end = stream_buffer.getPtr();
    }
    auto self = shared_from_this();
    auto done = [self](const boost::system::error_code& ec, std::size_t n) { self->on_read_some_complete(ec, n); };
    const std::size_t room = static_cast<std::size_t>(stream_buffer.getPtr() + stream_buffer.size() - stream_end);
    // Bytes that came before the socket was taken over are read first.
    const std::size_t left = preread_.size() - preread_at_;
    if (left > 0) {
        const std::size_t taken = std::min(left, room);
        std::memcpy(stream_end, preread_.data() + preread_at_, taken);
        preread_at_ += taken;
        if (preread_at_ == preread_.size()) {
            preread_.clear();
            preread_at_ = 0;
        }
        boost::asio::post(strand_, [done, taken] { done(boost::system::error_code(), taken); });
        return;
    }
    auto target = boost::asio::buffer(stream_end, room);
    if (use_strand)
        socket_.async_read_some(target, boost::asio::bind_executor(strand_, std::move(done)));
    else
        socket_.async_read_some(target, std::move(done));
}

void Connection::on_read_some_complete(const boost::system::error_code& error, std::size_t bytes) noexcept {
    run_or_fail([&] { handle_read_some(error, bytes); },
                [this](const boost::system::error_code& ec) { read_failed(ec); }, [this] { close(); });
}

void Connection::handle_read_some(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        read_failed(error);
        return;
    }
    stream_end += bytes;
    if (bytes > 0) packet_bytes_arrived();
    auto self = shared_from_this();
    const std::size_t head = static_cast<std::size_t>(head_length());
    std::size_t missing = head;
    bool handed_on = false;
    // Every whole packet from the cursor on; stops early when a handler
    // closed the connection.
    while (!closed.load()) {
        const std::size_t have = static_cast<std::size_t>(stream_end - stream_cursor);
        if (have < head) {
            missing = head - have;
            break;
        }
        if (!valid_head(stream_cursor)) {
            read_failed(make_vrnet_error(vrnet_errc::invalid_head));
            return;
        }
        const long long n = data_length(stream_cursor);
        if (n <= 0) {
            // Header-only; a negative length counts as none.
            Request request{stream_cursor, static_cast<int>(head)};
            stream_cursor += head;
            handed_on = true;
            handler.handle_request(request, self);
            continue;
        }
        if (static_cast<u64>(n) > limits_.max_packet) {
            read_failed(make_vrnet_error(vrnet_errc::packet_too_large));
            return;
        }
        const std::size_t whole = head + static_cast<std::size_t>(n);
        if (have < whole) {
            missing = whole - have;
            break;
        }
        if (!valid_packet(stream_cursor, whole)) {
            read_failed(make_vrnet_error(vrnet_errc::invalid_packet));
            return;
        }
        Request request{stream_cursor, static_cast<int>(whole)};
        stream_cursor += whole;
        handed_on = true;
        handler.handle_request_receive(request, self);
    }
    if (stream_cursor == stream_end)
        packet_began_ns_.store(0, std::memory_order_relaxed);
    else if (handed_on)
        packet_began_ns_.store(std::max<std::int64_t>(steady_now_ns(), 1), std::memory_order_relaxed);
    make_stream_room(missing);
    // On a connection closed meanwhile this read fails at once, and the
    // failure path runs.
    start_read_some();
}

void Connection::make_stream_room(std::size_t missing) {
    const std::size_t unread = static_cast<std::size_t>(stream_end - stream_cursor);
    if (unread == 0) {
        // Nothing waits: the next read starts at the front, in a buffer of
        // the usual size again after a large packet.
        if (stream_buffer.capacity() > kReadBufferKeep) {
            try {
                stream_buffer.shrink(kStreamBufferSize);
            } catch (...) {
                // Kept as it is.
            }
        }
        stream_cursor = stream_end = stream_buffer.getPtr();
    }
    char* start = stream_buffer.getPtr();
    const std::size_t room = static_cast<std::size_t>(start + stream_buffer.size() - stream_end);
    if (missing <= room) return;
    std::memmove(start, stream_cursor, unread);
    stream_cursor = start;
    stream_end = start + unread;
    if (unread + missing <= stream_buffer.size()) return;
    // Whole pages, with a page to spare for what follows the packet.
    stream_buffer.extend((unread + missing + 4096) & ~std::size_t{4095});
    stream_cursor = stream_buffer.getPtr();
    stream_end = stream_cursor + unread;
}

// The connection counts as closed before anyone hears of the failure, so a
// send prompted by the report is refused instead of queued behind it.
void Connection::read_failed(const boost::system::error_code& error) {
    packet_done();
    if (!closed.exchange(true)) handler.handle_read_error(error, shared_from_this());
    close();
}

int Connection::send(const shared_const_buffer& buffer) {
    std::unique_lock<SpinningMutex> lock(send_mutex);
    if (closed.load()) return -1;
    const int before = in_flight;
    bool queued = false;
    try {
        send_queue.push_back(buffer);
        queued = true;
        if (caller_fd_ >= 0 && in_flight == 0) return write_directly(lock);
        try_send();
    } catch (...) {
        // No memory to queue or to schedule the write: refused, as if closed.
        if (queued) send_queue.pop_back();
        in_flight = before;
        return -1;
    }
    return 0;
}

int Connection::post_send(const shared_const_buffer& buffer) { return send(buffer); }

int Connection::queue_send(const shared_const_buffer& buffer) {
    std::lock_guard<SpinningMutex> lock(send_mutex);
    if (closed.load()) return -1;
    try {
        send_queue.push_back(buffer);
    } catch (...) {
        return -1;
    }
    return 0;
}

void Connection::flush_sends() noexcept {
    std::unique_lock<SpinningMutex> lock(send_mutex);
    if (closed.load() || in_flight != 0 || send_queue.empty()) return;
    if (caller_fd_ >= 0) {
        write_directly(lock);
        return;
    }
    try {
        try_send();
        return;
    } catch (...) {
        in_flight = 0;
    }
    // Nothing can take the queued packets out: end rather than hold them.
    lock.unlock();
    close();
}

namespace {

// Writes the pieces as far as the socket takes them without blocking; the
// bytes written. Advances the pieces it wrote.
std::size_t send_pieces(int fd, iovec* pieces, std::size_t count, std::size_t want) noexcept {
    std::size_t done = 0;
    std::size_t first = 0;
    while (done < want) {
        msghdr message{};
        message.msg_iov = pieces + first;
        message.msg_iovlen = count - first;
        const ssize_t n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // full, or failing: the queued write waits or reports it
        done += static_cast<std::size_t>(n);
        std::size_t left = static_cast<std::size_t>(n);
        while (first < count && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
        if (left > 0) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return done;
}

}  // namespace

int Connection::write_directly(std::unique_lock<SpinningMutex>& lock) noexcept {
    // This write counts as the one in progress: senders meanwhile queue
    // behind it (and it takes them along), and the socket stays open until
    // it ends.
    in_flight = 1;
    caller_writing_ = true;
    const int fd = caller_fd_;
    std::size_t written = 0;
    for (int round = 0; round < kDirectWriteRounds && !send_queue.empty(); ++round) {
        // The buffers stay alive through the write even if a close drops
        // the queue meanwhile.
        std::array<iovec, kDirectWritePieces> pieces;
        std::array<std::shared_ptr<const void>, kDirectWritePieces> held;
        std::size_t want = 0;
        const std::size_t count = gather_queued(pieces.data(), held.data(), &want);
        lock.unlock();
        const std::size_t n = send_pieces(fd, pieces.data(), count, want);
        if (n > 0) bytes_written();
        lock.lock();
        if (closed.load()) break;  // the queue went with the close
        written += n;
        drop_written(n);
        if (n < want) break;
    }
    caller_writing_ = false;
    in_flight = 0;
    caller_write_ended_.notify_all();
    if (closed.load()) return 0;
    try {
        try_send();  // what the socket did not take, or what queued since
        return 0;
    } catch (...) {
        in_flight = 0;
    }
    // Part of a packet may be out already: nothing sent after it could be
    // read right any more.
    lock.unlock();
    close();
    lock.lock();
    return written == 0 ? -1 : 0;
}

void Connection::write_left() noexcept {
    std::array<iovec, kDirectWritePieces> pieces;
    std::size_t want = 0;
    const std::size_t count = gather_queued(pieces.data(), nullptr, &want);
    send_pieces(caller_fd_, pieces.data(), count, want);
}

std::size_t Connection::gather_queued(iovec* pieces, std::shared_ptr<const void>* held,
                                      std::size_t* want) const noexcept {
    std::size_t count = 0;
    *want = 0;
    for (auto it = send_queue.begin(); it != send_queue.end() && count < kDirectWritePieces; ++it, ++count) {
        if (held != nullptr) held[count] = it->data;
        pieces[count].iov_base = const_cast<void*>(it->buffer.data());
        pieces[count].iov_len = it->buffer.size();
        *want += it->buffer.size();
    }
    return count;
}

void Connection::drop_written(std::size_t n) noexcept {
    while (!send_queue.empty()) {
        shared_const_buffer& front = send_queue.front();
        if (front.length <= n) {
            n -= front.length;
            send_queue.pop_front();
            continue;
        }
        if (n > 0) {
            front.buffer += n;
            front.length -= n;
        }
        return;
    }
}

void Connection::try_send() {
    if (in_flight != 0 || send_queue.empty()) return;
    in_flight = static_cast<int>(send_queue.size());
    // Posted, never run inline: the caller holds send_mutex and may itself
    // be on the strand.
    auto self = shared_from_this();
    boost::asio::post(strand_, [self] { self->start_write(); });
}

// On the strand: one gathered write of everything queued.
void Connection::start_write() {
    std::vector<shared_const_buffer> batch;
    {
        std::lock_guard<SpinningMutex> lock(send_mutex);
        if (closed.load() || send_queue.empty()) {
            in_flight = 0;
            return;
        }
        in_flight = static_cast<int>(send_queue.size());
        batch.assign(send_queue.begin(), send_queue.end());
    }
    std::vector<boost::asio::const_buffer> pieces;
    pieces.reserve(batch.size());
    for (const auto& b : batch) pieces.push_back(b.buffer);
    auto self = shared_from_this();
    auto done = [self, keep = std::move(batch)](const boost::system::error_code& ec, std::size_t n) {
        self->on_write_complete(ec, n);
    };
    boost::asio::async_write(socket_, pieces, boost::asio::bind_executor(strand_, std::move(done)));
}

void Connection::on_write_complete(const boost::system::error_code& error, std::size_t bytes) noexcept {
    run_or_fail([&] { handle_write(error, bytes); },
                [this](const boost::system::error_code& ec) { write_failed(ec); }, [this] { close(); });
}

void Connection::handle_write(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        write_failed(error);
        return;
    }
    bytes_written();
    bool more = false;
    {
        std::lock_guard<SpinningMutex> lock(send_mutex);
        const auto done = std::min<std::size_t>(static_cast<std::size_t>(in_flight), send_queue.size());
        send_queue.erase(send_queue.begin(), send_queue.begin() + static_cast<std::ptrdiff_t>(done));
        in_flight = 0;
        if (!send_queue.empty() && !closed.load()) {
            in_flight = static_cast<int>(send_queue.size());
            more = true;
        }
    }
    if (more) start_write();
    handler.handle_write_completed(bytes, shared_from_this());
}

void Connection::write_failed(const boost::system::error_code& error) {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    if (!closed.exchange(true)) handler.handle_write_error(error, shared_from_this());
    close();
}

void Connection::close_socket() noexcept {
    boost::system::error_code ignored;
    // No write from a calling thread may meet the descriptor closed (or
    // reused by another file).
    std::unique_lock<SpinningMutex> lock(send_mutex);
    caller_fd_ = -1;
    caller_write_ended_.wait(lock, [this] { return !caller_writing_; });
    if (!socket_.is_open()) return;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    // The descriptor closes and the handle forgets it in one step for a
    // forked child (see HoldDescriptorsAgainstFork).
    const auto held = HoldDescriptorsAgainstFork();
    socket_.close(ignored);
}

void Connection::close() {
    // Its socket and strand are the parent's.
    if (abandoned_.load()) return;
    std::deque<shared_const_buffer> dropped;
    {
        std::unique_lock<SpinningMutex> lock(send_mutex);
        // A write from another thread (a caller's, or the io thread's
        // gathered one) ends first, taking along what it can; it never
        // blocks.
        caller_write_ended_.wait(lock, [this] { return !caller_writing_; });
        // What was put in line and no write has taken yet (a forget packet
        // waiting for the next write) goes out if the socket takes it now:
        // a close right after a reply loses nothing queued before it.
        if (!closed.exchange(true) && in_flight == 0 && caller_fd_ >= 0 && !send_queue.empty()) write_left();
        dropped.swap(send_queue);
        in_flight = 0;
    }
    auto self = weak_from_this().lock();
    if (!self) {
        // Not shared (yet, or any more): nothing else can use the socket.
        close_socket();
        return;
    }
    try {
        boost::asio::dispatch(strand_, [self] { self->close_socket(); });
    } catch (...) {
        // Without memory for the hop the socket closes with the connection.
    }
}

int Connection::head_length() const { return 4; }

int Connection::data_length(const char* head) const {
    std::int32_t n;
    std::memcpy(&n, head, sizeof n);
    return n;
}

bool Connection::valid_head(const char*) const { return true; }

bool Connection::valid_packet(const char*, unsigned long) const { return true; }

bool Connection::decode_packet() { return true; }

bool Connection::preprocess_request() { return true; }

bool Connection::preprocess_start(const ConnectionPtr&) { return true; }

int Connection::write_progressing() {
    std::lock_guard<SpinningMutex> lock(send_mutex);
    return in_flight;
}

int Connection::response(Request&) { return 0; }

int Connection::send_buffer_count() {
    std::lock_guard<SpinningMutex> lock(send_mutex);
    return static_cast<int>(send_queue.size());
}

unsigned long Connection::send_pending() {
    std::lock_guard<SpinningMutex> lock(send_mutex);
    unsigned long total = 0;
    for (const auto& b : send_queue) total += b.length;
    return total;
}
