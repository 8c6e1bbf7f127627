// The echo peers' answers to one request packet: a login is accepted, a run
// request gets a run reply whose data is the request value. Shared by the
// TCP echo peer and the HTTP push/pull echo peer.
#pragma once

#include <cstdint>
#include <string>

#include "net/packet.h"

class EchoAnswers {
public:
    // The answer packet to a request whose header is `h` and whose region
    // (as it arrived) is `region`; empty for a packet that gets no answer
    // (a forget packet, a type the peer does not answer). `type` gets the
    // message type (0 for a packet without a region). False for a packet
    // that does not decode.
    bool answer(const tagPROTOCOLHEADER& h, const std::string& region, std::uint32_t* type, std::string* out);

    // A reply packet around a region already encoded in `mode`.
    static std::string reply_packet(std::int32_t vid, int mode, const std::string& region);

private:
    // The last run request and its answer: a repeated request is answered
    // without building the reply again.
    std::string last_body_, last_reply_;
    // The last run request's region as it arrived and the whole answer
    // packet to it; its id is patched per request.
    std::string last_region_, last_packet_;
    std::int32_t last_mode_ = 0;
    std::uint32_t last_type_ = 0;
};
