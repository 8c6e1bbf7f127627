/*
 * Collects stream bytes in one buffer and cuts packets off its front. Each next() checks the head
 * again, then either waits, hands out one packet or refuses the stream permanently.
 */
#include "net/packet_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/packet.h"

PacketStream::PacketStream(PacketLimits limits) : limits_(ClampPacketLimits(limits)) {}

void PacketStream::append(std::string_view bytes) {
    if (refused_ || bytes.empty()) return;
    buffer_.append(bytes);
}

PacketStream::Cut PacketStream::next(std::string* packet) {
    if (refused_) return Cut::refused;
    if (buffer_.size() < static_cast<std::size_t>(kHeaderSize)) return Cut::need_more;
    if (CheckPacketHead(buffer_.data(), limits_) != HeadCheck::Ok) {
        refused_ = true;
        buffer_.clear();
        buffer_.shrink_to_fit();
        return Cut::refused;
    }
    std::int32_t length = 0;
    // Copied out with memcpy, so no record has to be overlaid on the string's storage.
    std::memcpy(&length, buffer_.data() + offsetof(tagPROTOCOLHEADER, length), sizeof length);
    // Checked above: 0, or 8 up to the cap, which leaves room for the header.
    const std::size_t total = static_cast<std::size_t>(kHeaderSize) + static_cast<std::size_t>(length);
    if (buffer_.size() < total) {
        // The rest of a checked packet arrives into room made once.
        if (buffer_.capacity() < total) buffer_.reserve(total);
        return Cut::need_more;
    }
    // A buffer holding exactly one packet is handed over by swap without copying; clear() then
    // drops what *packet held before.
    if (buffer_.size() == total) {
        packet->swap(buffer_);
        buffer_.clear();
    } else {
        packet->assign(buffer_, 0, total);
        buffer_.erase(0, total);
    }
    return Cut::packet;
}
