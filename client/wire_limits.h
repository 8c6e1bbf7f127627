// The size caps of the packets a server may send the process's connections:
// 256 MiB as a packet arrives and, by default, the same once its body is
// inflated; or the byte counts that the environment variables
// PYVRQ_MAX_PACKET and PYVRQ_MAX_DECODED give when the first connection of
// the process reads them. A value that is not a whole decimal number from 1
// to 2147483563 is not a setting and the default stays; a decoded cap that
// is not set follows the packet cap.
#pragma once

#include "net/packet_limits.h"

// The caps, read once; the first call also makes them the process default
// of packet views and decoders. Any thread.
PacketLimits WirePacketLimits();
