/*
 * Feeds packet bytes to a PacketStream in pieces of chosen sizes and checks which whole packets
 * come out and how many bytes stay buffered. Feed() appends a piece, then calls next() until it
 * gives no further packet, so the same bytes can be tried under many splits. The second test shows
 * that a refusal is final: packets cut before it still come out, and later input is dropped.
 */
#include "net/packet_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/client_packets.h"
#include "net/packet.h"

namespace {

constexpr PacketLimits kLimits{1024, 1024};

std::string RequestPacket(int body_size) {
    std::string out;
    // The temporary string lives until the end of the full expression, so data() stays valid
    // during the call.
    BuildRequestPacket(&out, 513, std::string(static_cast<std::size_t>(body_size), 'b').data(),
                       static_cast<std::size_t>(body_size), nullptr);
    return out;
}

// A header whose length field says `length`, with `magic`.
std::string Head(std::int32_t length, const char* magic = "dBuG") {
    // Starts from a sound header-only packet and overwrites just the magic and the length, so a
    // refusal can be traced to those two fields.
    std::string out = BuildRemovePacket(1);
    std::memcpy(out.data(), magic, 4);
    std::memcpy(out.data() + offsetof(tagPROTOCOLHEADER, length), &length, sizeof length);
    return out;
}

// Feeds the stream in pieces of the given sizes (the rest in one last
// piece), taking every whole packet after each piece.
std::vector<std::string> Feed(PacketStream& stream, const std::string& bytes, const std::vector<std::size_t>& pieces,
                              bool* refused) {
    std::vector<std::string> out;
    std::size_t at = 0;
    auto take = [&] {
        std::string packet;
        for (;;) {
            // One piece can complete several packets, so cutting goes on until next() reports
            // something else.
            const PacketStream::Cut cut = stream.next(&packet);
            if (cut == PacketStream::Cut::packet) {
                out.push_back(packet);
                continue;
            }
            *refused = cut == PacketStream::Cut::refused;
            return;
        }
    };
    for (std::size_t size : pieces) {
        stream.append(std::string_view(bytes).substr(at, size));
        // substr shortens a piece that runs past the end, but it throws when its start lies past
        // the end, so at is capped at the size.
        at = std::min(at + size, bytes.size());
        take();
    }
    // Appends an empty view when the pieces used up all the bytes. The take() after it runs even
    // with no pieces, so *refused is set in any case.
    stream.append(std::string_view(bytes).substr(at));
    take();
    return out;
}

TEST(PacketStream, CutsWholePacketsWhateverThePieces) {
    const std::string a = RequestPacket(40);
    const std::string b = RequestPacket(100);
    const std::string remove = BuildRemovePacket(7);
    const std::string both = a + b;
    // left is the number of bytes still buffered at the end. In the case split inside the header,
    // the cuts fall at bytes 10, 90 and 93 of the first packet: in the 84-byte header, in the
    // 8-byte data header and just after the first byte of the body.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::size_t> pieces;
        std::vector<std::string> packets;
        std::size_t left;
    } cases[] = {
        {"one packet whole", a, {}, {a}, 0},
        {"two packets in one piece", both, {}, {a, b}, 0},
        {"one and a half, then the rest", both, {a.size() + b.size() / 2}, {a, b}, 0},
        {"split inside the header", both, {10, 80, 3}, {a, b}, 0},
        {"header-only packet", remove + a, {}, {remove, a}, 0},
        {"half a packet so far", both.substr(0, a.size() + 50), {}, {a}, 50},
        {"nothing", "", {}, {}, 0},
    };
    for (const Case& c : cases) {
        PacketStream stream(kLimits);
        bool refused = false;
        EXPECT_EQ(Feed(stream, c.bytes, c.pieces, &refused), c.packets) << c.name;
        EXPECT_FALSE(refused) << c.name;
        EXPECT_EQ(stream.buffered(), c.left) << c.name;
    }

    // Byte by byte.
    PacketStream stream(kLimits);
    bool refused = false;
    // next() runs after each single byte, so it must keep asking for more until the last byte of a
    // packet arrives.
    EXPECT_EQ(Feed(stream, both, std::vector<std::size_t>(both.size(), 1), &refused),
              (std::vector<std::string>{a, b}));
}

TEST(PacketStream, RefusesABadHeaderBeforeKeepingItsRegion) {
    // Each head has one fault. The wrong magic comes with the valid length 8; 7 is one less than
    // the data header needs, and 1025 is one more than the cap.
    struct Case {
        const char* name;
        std::string head;
    } cases[] = {
        {"wrong magic", Head(8, "GuBd")},
        {"negative length", Head(-1)},
        {"length shorter than the data header", Head(7)},
        {"length above the cap", Head(1025)},
        {"length far above the cap", Head(0x7FFFFFFF)},
    };
    for (const Case& c : cases) {
        PacketStream stream(kLimits);
        bool refused = false;
        // A sound packet first: it still comes out.
        const std::string sound = RequestPacket(10);
        // No region follows the bad head, so the refusal has to come from the header alone instead
        // of waiting for the bytes it announces.
        EXPECT_EQ(Feed(stream, sound + c.head, {}, &refused), std::vector<std::string>{sound}) << c.name;
        EXPECT_TRUE(refused) << c.name;
        EXPECT_TRUE(stream.refused()) << c.name;
        EXPECT_EQ(stream.buffered(), 0u) << c.name;
        // Nothing is kept or cut from then on.
        stream.append(RequestPacket(10));
        std::string packet;
        EXPECT_EQ(stream.next(&packet), PacketStream::Cut::refused) << c.name;
        EXPECT_EQ(stream.buffered(), 0u) << c.name;
    }

    // A packet of exactly the cap passes.
    PacketStream stream(kLimits);
    bool refused = false;
    // The region is 8 bytes of data header plus 1016 of body, exactly 1024. The cut at 100 lies
    // past the header, so the length is accepted while most of the region is still to come.
    const std::string largest = RequestPacket(1024 - 8);
    EXPECT_EQ(Feed(stream, largest, {100}, &refused), std::vector<std::string>{largest});
    EXPECT_FALSE(refused);
}

}  // namespace
