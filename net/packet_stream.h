// PacketStream: cuts a byte stream that arrives in pieces of any size (the
// bodies of the HTTP mode's pull replies) into whole packets.
//
// A packet's header is checked as soon as its 84 bytes are there, before
// any byte of its region is kept: a wrong magic, a length that is negative
// or 1..7, or a length above the cap refuses the stream for good. So the
// stream never holds more than one packet that passed its check, plus the
// piece appended last.
//
// One thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/packet_limits.h"

class PacketStream {
public:
    enum class Cut {
        packet,     // a whole packet was taken out
        need_more,  // no whole packet yet
        refused,    // the stream does not carry packets; nothing more is cut
    };

    explicit PacketStream(PacketLimits limits);

    // Appends the next bytes of the stream. Call next() until it answers
    // need_more (or refused) before appending again. Throws std::bad_alloc
    // when memory runs out.
    void append(std::string_view bytes);
    // Moves the first whole packet (header and region, as they arrived) into
    // *packet.
    Cut next(std::string* packet);

    // Bytes held that no whole packet took yet.
    std::size_t buffered() const { return buffer_.size(); }
    bool refused() const { return refused_; }

private:
    PacketLimits limits_;
    std::string buffer_;
    bool refused_ = false;
};
