// Connection: one asynchronous TCP connection that reads length-framed
// packets (a fixed-size head, then the rest it announces; a head read also
// takes what has arrived behind the head, up to 8 KiB, for the reads after,
// so a small packet usually comes in with one read, and every packet read
// ahead is handed on in the same turn of the strand), hands each packet to
// a Handler, and writes through a send queue that keeps at most one write
// in progress and sends what queued meanwhile in one gathered write. The
// framing rules are virtual with neutral defaults (a 4-byte head that is
// itself the length); VRConnection gives the protocol's.
//
// Threads: every socket operation, read and write completion runs on the
// connection's strand, except the writes a connection that allows them
// makes from the sending thread (write_from_caller: when no write is in
// progress, send writes what is queued and its buffer straight to the socket
// in one gathered write without blocking, and leaves queued only what the
// socket did not take). send, post_send, queue_send, flush_sends, close and
// the accessors may be called from any thread. No exception leaves a
// completion handler: one thrown while a packet is handled fails the
// connection like a read error.
//
// Ending: a socket error, a framing error (bad head, oversize, undecodable
// packet) or close() marks the connection closed, closes the socket and
// drops the queued buffers; after that send refuses at once (-1) and the
// handler hears of no further errors. On a connection that writes from the
// calling thread, close() first writes what is queued and not yet being
// written, as far as the socket takes it without blocking.
//
// Stream mode: a subclass may read with start_read_some instead (from its
// preprocess_start, which then answers false): each read takes whatever has
// arrived into stream_buffer, and every whole packet in it goes to the
// handler's handle_request_receive (header-only ones to handle_request),
// undecoded and without preprocess_request. The same framing rules and
// limits hold; a framing error ends the connection as in the exact reader.
//
// After fork: a child's copy of a connection of its parent is abandoned at
// once (net/inherited_connections.h): it reads as closed, refuses every
// send, never touches its socket or strand again and is never destroyed.
// A connection stays listed for the child until its socket is closed, at
// the very end of its destruction: one that a thread of the parent was
// making or destroying at the fork has its descriptor let go of all the
// same. Its locks are fork-safe (net/fork_safe_mutex.h): whoever reaches
// it in the child is never held up by a lock a thread of the parent held.
//
// Memory: the read buffer keeps its usual 32 KiB between packets; after a
// packet above 1 MiB, or when reading ends, it gives the rest back. The
// stream buffer is allocated when stream mode starts (8 KiB), grows to hold
// a whole packet, and gives back what is beyond 8 KiB once it holds no
// unread bytes after a packet above 1 MiB.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/uio.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include "net/fork_safe_mutex.h"
#include "net/packet_limits.h"
#include "net/realloc_buffer.h"
#include "net/send_buffer.h"
#include "net/spinning_mutex.h"

// One received packet on its way to a handler: the packet's first byte and
// the bytes there. It borrows the connection's read buffer and is valid only
// during the call it is passed to.
//
// `body`, when set, is a packet decoded outside the read buffer: `data` then
// holds the header and the data header only, and `body` the rest of the
// packet. A handler may take the body over (move it out); whatever it leaves
// is released after the call.
struct Request {
    const char* data;
    int length;
    std::string* body = nullptr;
};

class Connection;
using ConnectionPtr = std::shared_ptr<Connection>;

class Handler {
public:
    virtual ~Handler() = default;
    // A whole packet was read.
    virtual void handle_request(Request& request, ConnectionPtr connection) = 0;
    // A whole packet was read in stream mode (see VRHandler).
    virtual void handle_request_receive(Request& request, ConnectionPtr connection) = 0;
    // Reading failed or a framing rule refused a packet.
    virtual void handle_read_error(const boost::system::error_code& error, ConnectionPtr connection) = 0;
    virtual void handle_write_error(const boost::system::error_code& error, ConnectionPtr connection) = 0;
    virtual void handle_write_completed(std::size_t bytes, ConnectionPtr connection) = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using tcp = boost::asio::ip::tcp;
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    Connection(boost::asio::io_context& io, Handler& handler);
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Caches the peer and starts reading (on the strand). The socket must be
    // connected and the connection owned by a shared pointer.
    virtual void start();
    // Bytes that arrived on the socket before the connection took it over
    // (behind a proxy's answer, say): the first reads take them before the
    // socket. Set before start.
    void set_preread(std::string bytes) {
        preread_ = std::move(bytes);
        preread_at_ = 0;
    }
    // Queues a buffer: 0, or -1 when the connection is closed (nothing is
    // queued then).
    virtual int send(const shared_const_buffer& buffer);
    virtual int post_send(const shared_const_buffer& buffer);
    // Puts a buffer in line without starting a write: it goes out with the
    // next send or flush_sends, ahead of what is queued after it. 0, or -1
    // when the connection is closed or there is no memory (nothing queued).
    int queue_send(const shared_const_buffer& buffer);
    // Starts writing what is queued, if no write is in progress. Any thread.
    void flush_sends() noexcept;

    // Framing rules.
    virtual int head_length() const;
    virtual int data_length(const char* head) const;
    virtual bool valid_head(const char* head) const;
    virtual bool valid_packet(const char* packet, unsigned long size) const;
    // Decodes the packet in the read buffer, leaving its body there or in
    // body_apart; false refuses it as an invalid packet and ends the
    // connection.
    virtual bool decode_packet();
    // False drops the packet in the read buffer.
    virtual bool preprocess_request();
    // False makes start read nothing.
    virtual bool preprocess_start(const ConnectionPtr& self);

    // Buffers of the write in progress (0 when none).
    virtual int write_progressing();
    virtual int response(Request& request);
    virtual void close();
    virtual std::string ip();
    virtual std::string host_name();
    virtual unsigned short port();

    // In a forked child's only thread: lets go of this copy of a connection
    // of the parent (see the header comment). `self` owns this connection;
    // kept from then on, it keeps the connection from being destroyed.
    void abandon_after_fork(ConnectionPtr self) noexcept;
    // The same for a copy that a thread of the parent was making or
    // destroying (no longer owned): only its socket is let go of, and
    // nothing of a subclass is touched.
    void abandon_socket_after_fork() noexcept;
    bool abandoned() const { return abandoned_.load(); }

    tcp::socket& socket() { return socket_; }
    // Opens the socket for a connect (closing one opened before), the
    // descriptor and the handle in one step for a forked child: see
    // HoldDescriptorsAgainstFork (net/inherited_connections.h). On the
    // strand, before start.
    void open_socket(const tcp& protocol, boost::system::error_code& ec) noexcept;
    Strand& strand() { return strand_; }
    int send_buffer_count();
    unsigned long send_pending();
    bool is_closed() const { return closed.load(); }
    // How long the packet being read has been incomplete: since its first
    // bytes arrived, until its last; zero between packets and once reading
    // has ended. Any thread. A transport that reads packets its own way
    // (the HTTP mode's pull) gives its own.
    virtual std::chrono::nanoseconds partial_packet_age() const;

    // Limits on received packets; set before start.
    void set_limits(PacketLimits limits) { limits_ = ClampPacketLimits(limits); }
    PacketLimits limits() const { return limits_; }

protected:
    virtual void handle_read(const boost::system::error_code& error, std::size_t bytes);
    // Stream mode: the bytes a read-some brought are in stream_buffer up to
    // stream_end + bytes; hands on every whole packet from stream_cursor
    // and reads on.
    virtual void handle_read_some(const boost::system::error_code& error, std::size_t bytes);
    // Starts a read-some into the room after stream_end (allocating the
    // stream buffer first); on the strand.
    void start_read_some();
    virtual void handle_write(const boost::system::error_code& error, std::size_t bytes);
    // Starts a write when buffers are queued and none is in flight; called
    // with send_mutex held.
    virtual void try_send();
    // The end of reading: a socket error or a framing error. Reports to the
    // handler unless closed, then closes.
    virtual void read_failed(const boost::system::error_code& error);
    // The end of writing; the same for a failed write.
    virtual void write_failed(const boost::system::error_code& error);
    // Bytes went out: after every successful write, a queued one (on the
    // strand) or one from the calling thread (on that thread, without
    // send_mutex). Runs on any thread and on the round trip's path, so an
    // override stays cheap and lock-free.
    virtual void bytes_written() noexcept {}
    // No packet is in progress any more: forgets when it began, drops a
    // body left apart and gives back the read buffer. On the strand, with no
    // read outstanding.
    void packet_done() noexcept;
    // What a subclass lets go of besides the socket in a forked child: its
    // own descriptors and threads. The child's only thread.
    virtual void abandon_own_after_fork() noexcept {}
    // A read buffer grown beyond 1 MiB goes back to its usual size, keeping
    // its first bytes. Never throws.
    void give_back_read_buffer() noexcept;

    static constexpr std::size_t kReadBufferSize = 32768;
    ReallocBuffer read_buffer{kReadBufferSize};
    // The body of the packet being handed on, when decode_packet put it
    // outside the read buffer (see Request).
    std::optional<std::string> body_apart;
    // Stream mode: the bytes read and not yet handed on lie from
    // stream_cursor to stream_end in stream_buffer; null before it starts.
    static constexpr std::size_t kStreamBufferSize = 8192;
    ReallocBuffer stream_buffer;
    char* stream_cursor = nullptr;
    char* stream_end = nullptr;
    std::deque<shared_const_buffer> send_queue;
    int in_flight = 0;
    int read_state = 0;
    int read_offset = 0;
    int read_size = 0;
    std::atomic<bool> closed{false};
    bool use_strand = true;
    // Lets send write from the calling thread when the send queue is idle
    // (set before start). Such writes report no handle_write_completed; a
    // write that fails there is left to the queued write, which reports it.
    bool write_from_caller = false;
    Handler& handler;
    SpinningMutex send_mutex;

private:
    void start_read();
    void start_write();
    void close_socket() noexcept;
    // Writes what is queued, in order and gathered, as far as the socket
    // takes it now, from the calling thread and without send_mutex (`lock`,
    // held on entry and on return); packets queued meanwhile go along, for
    // a few rounds. What is left, or everything when the socket took
    // nothing or failed, stays queued for the strand's write. No write is
    // in progress on entry. 0, or -1 when nothing could be written or
    // scheduled (the connection is closed then).
    int write_directly(std::unique_lock<SpinningMutex>& lock) noexcept;
    // At close, send_mutex held and no write in progress: writes what is
    // queued as far as the socket takes it at once.
    void write_left() noexcept;
    // Points pieces at the first queued buffers (at most kDirectWritePieces)
    // and, when held is not null, keeps their storage there; their count,
    // with their bytes in *want. send_mutex held.
    std::size_t gather_queued(iovec* pieces, std::shared_ptr<const void>* held,
                              std::size_t* want) const noexcept;
    // Drops the first n queued bytes (written); send_mutex held.
    void drop_written(std::size_t n) noexcept;
    static constexpr int kDirectWriteRounds = 4;
    static constexpr std::size_t kDirectWritePieces = 64;
    // `ahead`: the read of a head that read ahead (see start_read).
    void on_read_complete(const boost::system::error_code& error, std::size_t bytes, bool ahead) noexcept;
    // Keeps the bytes a head read took beyond the head in preread_.
    void keep_read_ahead(std::size_t bytes);
    // The read just started found all its `bytes` in preread_: completes it
    // on the spot. Every packet already read ahead is handled in the same
    // turn of the strand, one after another in a loop (the read each
    // handler starts next is completed by the loop, not by a nested call),
    // up to kPrereadPerTurn reads; then, or once the connection is closed,
    // the rest goes through a post.
    void complete_from_preread(std::size_t bytes);
    static constexpr int kPrereadPerTurn = 512;
    bool reading_preread_ = false;
    std::size_t preread_ready_ = 0;
    int preread_turn_ = 0;
    static constexpr std::size_t kReadAhead = 8192;
    void on_write_complete(const boost::system::error_code& error, std::size_t bytes) noexcept;
    void on_read_some_complete(const boost::system::error_code& error, std::size_t bytes) noexcept;
    // Makes room for `missing` more bytes after stream_end: unread bytes
    // move to the start, and the buffer grows when they still do not fit.
    void make_stream_room(std::size_t missing);
    // Bytes of a packet arrived: the first ones start its clock.
    void packet_bytes_arrived() noexcept;
    tcp::endpoint current_peer();

    // Bytes read from the socket and not taken yet, from preread_at_ on:
    // those before start, then what head reads read ahead.
    std::string preread_;
    std::size_t preread_at_ = 0;
    tcp::socket socket_;
    Strand strand_;
    ForkSafeMutex peer_mutex_;
    tcp::endpoint peer_{boost::asio::ip::address_v4::any(), 0};
    bool started_ = false;
    // The socket's descriptor for writes from the calling thread; -1 before
    // start, without write_from_caller, and once the socket is closing.
    // Guarded by send_mutex.
    int caller_fd_ = -1;
    // A write from a calling thread is in progress (guarded by send_mutex);
    // the socket closes only after it ended.
    bool caller_writing_ = false;
    ForkSafeConditionAny caller_write_ended_;
    PacketLimits limits_;
    // Steady-clock nanoseconds when the packet being read began; 0 when none.
    std::atomic<std::int64_t> packet_began_ns_{0};
    // Set in a forked child for a connection of the parent, with the
    // reference that keeps it.
    std::atomic<bool> abandoned_{false};
    ConnectionPtr inherited_self_;
};
