/*
 * Reads the two packet caps from the environment once per process, clamps them, installs them as
 * the process default and returns that same result to every later call.
 */
#include "client/wire_limits.h"

#include "services/environment_count.h"

namespace {

PacketLimits ReadWirePacketLimits() {
    PacketLimits limits = kDefaultPacketLimits;
    if (const auto packet = EnvironmentCount("PYVRQ_MAX_PACKET", kPacketLengthCeiling))
        limits.max_packet = limits.max_decoded = *packet;
    // Comes second so that a decoded cap of its own replaces the one just copied from the packet
    // cap.
    if (const auto decoded = EnvironmentCount("PYVRQ_MAX_DECODED", kPacketLengthCeiling))
        limits.max_decoded = *decoded;
    limits = ClampPacketLimits(limits);
    SetDefaultPacketLimits(limits);
    return limits;
}

}  // namespace

PacketLimits WirePacketLimits() {
    static const PacketLimits limits = ReadWirePacketLimits();
    return limits;
}
