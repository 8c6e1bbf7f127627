#include "client/wire_limits.h"

#include <cstdlib>
#include <optional>

namespace {

// A byte count of 1 to kPacketLengthCeiling, written in decimal digits only.
std::optional<u64> ReadByteCount(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    u64 value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + static_cast<u64>(*p - '0');
        if (value > kPacketLengthCeiling) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return value;
}

PacketLimits ReadWirePacketLimits() {
    PacketLimits limits = kDefaultPacketLimits;
    if (const auto packet = ReadByteCount("PYVRQ_MAX_PACKET")) limits.max_packet = limits.max_decoded = *packet;
    if (const auto decoded = ReadByteCount("PYVRQ_MAX_DECODED")) limits.max_decoded = *decoded;
    limits = ClampPacketLimits(limits);
    SetDefaultPacketLimits(limits);
    return limits;
}

}  // namespace

PacketLimits WirePacketLimits() {
    static const PacketLimits limits = ReadWirePacketLimits();
    return limits;
}
