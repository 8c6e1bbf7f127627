// Size limits of received packets, checked before anything is allocated.
#pragma once

#include "runtime/vrq_api.h"

// `max_packet`: bytes after the 84-byte header as they arrive (the header's
// length field). `max_decoded`: bytes of a region once inflated or
// deciphered. Both are 64-bit; neither may exceed kPacketLengthCeiling, so
// 84 + length always fits the int lengths the packet layer hands on.
struct PacketLimits {
    u64 max_packet;
    u64 max_decoded;
};

inline constexpr u64 kPacketLengthCeiling = 0x7FFFFFFFull - 84;
// The decoded cap defaults to the packet cap: a reply may not inflate past
// what it could have been sent as.
inline constexpr PacketLimits kDefaultPacketLimits{u64{256} << 20, u64{256} << 20};

// Limits with each field brought into 1..kPacketLengthCeiling.
PacketLimits ClampPacketLimits(PacketLimits limits);

// The process-wide default that new connections and packet views start
// with. Setting it affects only connections and views made afterwards.
PacketLimits DefaultPacketLimits();
void SetDefaultPacketLimits(PacketLimits limits);
