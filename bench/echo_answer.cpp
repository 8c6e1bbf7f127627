/*
 * Turns one request packet into at most one answer packet and remembers the last run request at
 * two levels. A region that repeats the last one in the same mode is answered from the stored
 * packet; otherwise the region is decoded and its data header selects a login reply, a run reply
 * or no answer. A second comparison, on the decoded body, reuses the built reply when only the
 * encoding differs. Logins leave the remembered state alone. That state has no lock, so an
 * EchoAnswers object belongs to one thread at a time.
 */
#include "echo_answer.h"

#include <cstddef>
#include <cstring>

#include "net/message_values.h"
#include "net/server_messages.h"
#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/stream_registry.h"

namespace {

// Consumes the body: its bytes are copied behind the header and the stream is deleted here, so
// callers must not use it again. A null body gives a region of the header alone.
std::string plain_region(std::uint32_t type, TStream* body) {
    tagDATAHEADER d{};
    d.type = type;
    d.version = kProtocolVersion;
    std::string region(reinterpret_cast<const char*>(&d), sizeof d);
    if (body) region.append(reinterpret_cast<const char*>(body->data), static_cast<std::size_t>(body->size));
    VRQ_DelStrm(body);
    return region;
}

// The run reply for a request body: its value handed back as the data.
TStream* run_reply(const char* body, int length) {
    // Must outlive the encoding below, which takes its state and value from this object. A body
    // that does not decode still yields a reply, one carrying error 3.
    DecodedMessage request(VRQ_GetGlobalL(), body, length);
    if (!request.ok()) return c_vrqEncodeProtocolReturnError(3, "request body does not decode.");
    return c_vrqEncodeProtocolExecuteFuncReturn(request.state(), request.value(), nullptr, 0, -1);
}

}  // namespace

// The length field counts the region only, not the header. Fields not set here stay zero.
std::string EchoAnswers::reply_packet(std::int32_t vid, int mode, const std::string& region) {
    tagPROTOCOLHEADER h{};
    std::memcpy(h.magic, kPacketMagic, 4);
    h.vid = vid;
    h.mode = mode;
    h.length = static_cast<std::int32_t>(region.size());
    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    return out + region;
}

bool EchoAnswers::answer(const tagPROTOCOLHEADER& h, const std::string& region, std::uint32_t* type,
                         std::string* out) {
    out->clear();
    *type = 0;
    if (h.length == 0) return true;  // heartbeat or forget
    // A run request whose region repeats the last one byte for byte (the
    // same body, compressed alike) gets the same answer under its own id,
    // without decoding anything: the peer then costs what a raw echo costs.
    if (!last_packet_.empty() && h.mode == last_mode_ && region == last_region_) {
        *type = last_type_;
        // The stored packet still carries the id of the request it was built for, so the id is
        // overwritten in the copy. If it was stored under id 7 and this request has id 9, the copy
        // says 9 and last_packet_ keeps 7.
        out->assign(last_packet_);
        std::memcpy(out->data() + offsetof(tagPROTOCOLHEADER, vid), &h.vid, sizeof h.vid);
        return true;
    }
    void* decoded = nullptr;
    u64 n = 0;
    const RegionStatus st = DecodePacketRegion(h, region.data(), nullptr, DefaultPacketLimits(), decoded, n);
    if (st == RegionStatus::Damaged) return false;
    // Unless the region was converted, it is already plain and is read where it lies.
    const char* plain = st == RegionStatus::Converted ? static_cast<const char*>(decoded) : region.data();
    const std::size_t plain_size = st == RegionStatus::Converted ? static_cast<std::size_t>(n) : region.size();
    tagDATAHEADER d;
    std::memcpy(&d, plain, sizeof d);
    *type = d.type;
    const char* body = plain + kDataHeaderSize;
    const int body_length = static_cast<int>(plain_size - kDataHeaderSize);
    if (d.type == 1) {
        char* user = nullptr;
        char* password = nullptr;
        const bool ok = c_vrqDecodeProtocolLogin(body, body_length, &user, &password) == 1;
        VRQ_Free(user);
        VRQ_Free(password);
        *out = reply_packet(h.vid, 0,
                            plain_region(1, ok ? c_vrqEncodeProtocolLoginReturnEx(0, nullptr, "")
                                               : c_vrqEncodeProtocolLoginReturn(1, "bad login.")));
    } else if (d.type == 513 || d.type == 769) {
        // The test for an empty reply matters for the first request: last_body_ starts out empty,
        // so an empty body would otherwise match and send a reply never built.
        if (last_body_.compare(0, std::string::npos, body, static_cast<std::size_t>(body_length)) != 0 ||
            last_reply_.empty()) {
            last_body_.assign(body, static_cast<std::size_t>(body_length));
            last_reply_ = plain_region(d.type, run_reply(body, body_length));
        }
        *out = reply_packet(h.vid, 0, last_reply_);
        last_region_ = region;
        // The mode is kept with the region because equal bytes under another mode would decode
        // differently.
        last_mode_ = h.mode;
        last_type_ = d.type;
        last_packet_ = *out;
    }
    // body points into this buffer when the region was converted, so it is freed only after the
    // replies have been copied out.
    VRQ_Free(decoded);
    return true;
}
