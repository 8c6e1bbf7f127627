// VRConnection: the Connection of this wire protocol. Heads are the 84-byte
// packet header with the magic "dBuG"; regions are decoded before the
// handler sees them; outgoing packets are assembled from pieces into one
// send buffer; a HeartbeatTimer keeps the connection alive.
//
// A decoded packet reaches the handler with its header (decoded length,
// mode 0) and data header in the read buffer and its body apart in the
// Request, inflated once and ready to be taken over.
//
// Refused as "invalid head." and ending the connection: a wrong magic, a
// negative length, a length of 1..7 (no room for the data header).
// "packet too large.": a length above the connection's max_packet, refused
// before anything is allocated. "invalid packet": a zlib body (mode 5 or 8)
// that does not inflate within max_decoded. Bodies this build cannot
// decipher are handed on encoded, with their mode.
//
// Once started, every way the connection ends (socket error, framing error,
// write error, heartbeat timeout, close) reaches on_read_error or
// on_write_error, which a client overrides to fail its waiting requests. The
// connection is marked closed before those hooks run, so from then on send
// refuses at once.
#pragma once

#include <string>

#include <boost/asio/io_context.hpp>

#include "net/body_codec.h"
#include "net/connection.h"
#include "net/heartbeat.h"
#include "net/packet.h"

class VRHandler;

class VRConnection : public Connection {
public:
    VRConnection(boost::asio::io_context& io, VRHandler& handler, int heartbeat_seconds);
    ~VRConnection() override;

    int head_length() const override;
    int data_length(const char* head) const override;
    bool valid_head(const char* head) const override;
    bool valid_packet(const char* packet, unsigned long size) const override;
    bool decode_packet() override;
    bool preprocess_request() override;
    bool preprocess_start(const ConnectionPtr& self) override;
    int response(Request& request) override;
    void close() override;

    // A read ended (socket error, framing error, or the socket closed under
    // it). Default: marks the connection closed.
    virtual void on_read_error(const boost::system::error_code& error);
    // A write failed. Default: shuts the socket down and marks it closed.
    virtual void on_write_error(const boost::system::error_code& error);
    virtual void send_heartbeat();
    // Default: close().
    virtual void on_heartbeat_timeout();
    // True: only read idleness ends the connection.
    virtual bool heartbeat_only_check_read();
    // Concatenates the pieces into one send buffer and queues it: 0, or -1
    // when the connection is closed or a piece is invalid.
    virtual int sendpacket(const void* piece, int length);
    virtual int sendpacket(const void* piece, int length, const void* piece2, int length2);
    virtual int sendpacket(const void* piece, int length, const void* piece2, int length2, const void* piece3,
                           int length3);

    // Decodes one whole packet held in a string, as a connection decodes what
    // it reads (default packet limits). 1 when the string holds a usable
    // packet (decoded, or carried encoded), 0 when it is malformed or its
    // zlib body is damaged (the string is then unchanged).
    static int preprocess(std::string* packet);

    // A VRQ_Malloc block of the data header and body, encoded in `mode`:
    // 1 with out/out_length/free_fn designating the encoded block; 0 with
    // them designating the unencoded block (release it with VRQ_Free), or
    // out null when the block could not be built.
    static int AlterData(tagDATAHEADER* data_header, int mode, void* key, void* body, int body_length, void*& out,
                         int& out_length, VRQFreeFn& free_fn);
    // Encodes data/length in `mode`: 1 with a new block in out; 0 with out =
    // data, unencoded.
    static int AlterData(int mode, void* key, void* data, int length, void*& out, int& out_length,
                         VRQFreeFn& free_fn);

    bool raw = false;
    HeartbeatTimer heartbeat;

protected:
    void handle_read(const boost::system::error_code& error, std::size_t bytes) override;
    void handle_read_some(const boost::system::error_code& error, std::size_t bytes) override;
    // Every write, queued or from the calling thread, stamps the heartbeat.
    void bytes_written() noexcept override;
    void read_failed(const boost::system::error_code& error) override;
    void write_failed(const boost::system::error_code& error) override;

private:
    int send_pieces(std::initializer_list<std::pair<const void*, int>> pieces);
};

// Hands every packet to its connection's response.
class VRHandler : public Handler {
public:
    void handle_request(Request& request, ConnectionPtr connection) override;
    // Decodes a packet read in stream mode, then handle_request.
    void handle_request_receive(Request& request, ConnectionPtr connection) override;
    // Both stop the connection's heartbeat.
    void handle_read_error(const boost::system::error_code& error, ConnectionPtr connection) override;
    void handle_write_error(const boost::system::error_code& error, ConnectionPtr connection) override;
    void handle_write_completed(std::size_t bytes, ConnectionPtr connection) override;
};
