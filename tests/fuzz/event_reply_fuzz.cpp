// Fuzz target of the event connection's registration reply: the input is
// the stream that arrives after the registration, read as the connection
// reads it (headers checked against small packet limits, header-only
// packets skipped) and the reply's region parsed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/packet.h"
#include "net/vr_event_connection.h"

namespace {

constexpr PacketLimits kLimits{4096, 4096};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    for (;;) {
        if (size - at < static_cast<std::size_t>(kHeaderSize)) return 0;
        boost::system::error_code error;
        const long long length = RegistrationReplyLength(data + at, kLimits, error);
        at += kHeaderSize;
        if (length < 0) {
            if (!error) std::abort();
            return 0;
        }
        if (length == 0) continue;
        if (static_cast<u64>(length) > kLimits.max_packet) std::abort();
        if (size - at < static_cast<std::size_t>(length)) return 0;
        std::int32_t eventId = -1;
        std::string info = "before";
        if (ReadRegistrationReply(data + at, static_cast<std::size_t>(length), eventId, info)) {
            static volatile unsigned sink;
            for (char c : info) sink = sink + static_cast<unsigned char>(c);
        }
        return 0;
    }
}
