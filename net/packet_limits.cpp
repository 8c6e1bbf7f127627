/*
 * Holds the process-wide packet limits as two atomics and clamps each value before it is stored,
 * so loaded defaults are already in range.
 */
#include "net/packet_limits.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<u64> g_max_packet{kDefaultPacketLimits.max_packet};
std::atomic<u64> g_max_decoded{kDefaultPacketLimits.max_decoded};

u64 clamp_one(u64 v) { return std::clamp<u64>(v, 1, kPacketLengthCeiling); }

}  // namespace

PacketLimits ClampPacketLimits(PacketLimits limits) {
    return {clamp_one(limits.max_packet), clamp_one(limits.max_decoded)};
}

PacketLimits DefaultPacketLimits() {
    return {g_max_packet.load(std::memory_order_relaxed), g_max_decoded.load(std::memory_order_relaxed)};
}

void SetDefaultPacketLimits(PacketLimits limits) {
    limits = ClampPacketLimits(limits);
    // The two stores are separate, so a concurrent reader may see one new limit beside one old
    // one.
    g_max_packet.store(limits.max_packet, std::memory_order_relaxed);
    g_max_decoded.store(limits.max_decoded, std::memory_order_relaxed);
}
