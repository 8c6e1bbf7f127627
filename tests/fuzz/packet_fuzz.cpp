// Fuzz target of packet parsing and body decoding. The input is read as a
// stream of packets through the packet view (decoding and raw), as one
// packet through the string decoder, as the pieces of a pulled stream, and
// as a compressed region of modes 5 and 8 (whole and split); every byte a
// view reports is read, and what decodes is encoded and decoded again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/body_codec.h"
#include "net/packet.h"
#include "net/packet_stream.h"
#include "net/vr_connection.h"
#include "runtime/alloc.h"

namespace {

constexpr PacketLimits kLimits{1 << 20, 1 << 20};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "packet_fuzz: %s\n", what);
    std::abort();
}

// Touches every byte the view says it holds, so a wrong length shows up as
// an out-of-bounds read.
unsigned touch_view(const VRQ_Protocol& view) {
    unsigned sum = 0;
    for (int v : {view.GetType(), view.GetVID(), view.GetVersion(), view.Win64Client(), view.ComputeOption(),
                  view.RunPriority(), view.ClientProgID()})
        sum += static_cast<unsigned>(v);
    if (view.GetDataLengthRaw() + view.GetDataLengthEx() != static_cast<unsigned long>(view.GetDataLength()))
        fail("extension block does not add up");
    const auto* data = static_cast<const unsigned char*>(view.GetData());
    for (long i = 0; data && i < view.GetDataLength(); ++i) sum += data[i];
    if (const auto* key = static_cast<const unsigned char*>(view.GetCryptKey())) {
        std::int32_t n;
        std::memcpy(&n, key - 4, 4);
        for (std::int32_t i = 0; i < n; ++i) sum += key[i];
        sum += view.IsOpenSSL();
    }
    if (const char* name = view.GetEventName()) sum += static_cast<unsigned char>(name[19]);
    return sum;
}

void parse_stream(const std::uint8_t* bytes, std::size_t size, bool raw) {
    std::vector<char> buf(bytes, bytes + size);
    std::size_t at = 0;
    while (at < buf.size()) {
        VRQ_Protocol view;
        view.set_limits(kLimits);
        const int used = view.receive(buf.data() + at, buf.size() - at, nullptr, raw);
        if (used <= 0) break;
        if (static_cast<std::size_t>(used) > buf.size() - at) fail("packet larger than the buffer");
        volatile unsigned sink = touch_view(view);
        (void)sink;
        at += static_cast<std::size_t>(used);
    }
}

void round_trip(int mode, const std::uint8_t* bytes, std::size_t size) {
    void* out = nullptr;
    u64 n = 0;
    if (DecodeRegion(mode, nullptr, bytes, size, kLimits.max_decoded, out, n) != RegionStatus::Converted) return;
    if (n == 0 || n > kLimits.max_decoded) fail("decoded size outside the limit");
    void* enc = nullptr;
    u64 encLength = 0;
    if (EncodeRegion(mode, nullptr, out, n, enc, encLength) != RegionStatus::Converted) fail("re-encoding failed");
    void* back = nullptr;
    u64 backLength = 0;
    if (DecodeRegion(mode, nullptr, enc, encLength, kLimits.max_decoded, back, backLength) !=
            RegionStatus::Converted ||
        backLength != n || std::memcmp(back, out, n) != 0)
        fail("round trip changed the region");
    VRQ_Free(out);
    VRQ_Free(enc);
    VRQ_Free(back);
}

// Most bytes a region may inflate to: the cap, and for mode 8 also what its
// prefix allows.
u64 output_limit(int mode, const std::uint8_t* bytes, std::size_t size) {
    if (mode != kModePrefixed || size < 4) return kLimits.max_decoded;
    const u64 plain = u64{bytes[0]} | u64{bytes[1]} << 8 | u64{bytes[2]} << 16 | u64{bytes[3]} << 24;
    return std::min(plain + plain / 1000 + 12, kLimits.max_decoded);
}

// The split decoding of a connection agrees with the whole one and never
// reserves beyond the cap. Only a result of exactly the limit may differ:
// the split decoder looks past a full output for the end of the stream.
void split_agrees(int mode, const std::uint8_t* bytes, std::size_t size) {
    void* out = nullptr;
    u64 n = 0;
    const RegionStatus whole = DecodeRegion(mode, nullptr, bytes, size, kLimits.max_decoded, out, n);
    char head[8];
    std::string rest;
    const RegionStatus split =
        DecodeRegionSplit(mode, nullptr, bytes, size, kLimits.max_decoded, SplitOutput{head, sizeof head, &rest});
    if (rest.capacity() > kLimits.max_decoded) fail("split decoding reserved beyond the cap");
    const bool wholeFits = whole == RegionStatus::Converted && n >= sizeof head;
    const bool splitFits = split == RegionStatus::Converted;
    if (wholeFits != splitFits && !(splitFits && sizeof head + rest.size() == output_limit(mode, bytes, size)))
        fail("split and whole decoding disagree");
    if (wholeFits && splitFits &&
        (rest.size() != n - sizeof head || std::memcmp(out, head, sizeof head) != 0 ||
         std::memcmp(static_cast<char*>(out) + sizeof head, rest.data(), rest.size()) != 0))
        fail("split decoding gave other bytes");
    VRQ_Free(out);
}

void string_packet(const std::uint8_t* bytes, std::size_t size) {
    std::string packet(reinterpret_cast<const char*>(bytes), size);
    const std::string before = packet;
    if (VRConnection::preprocess(&packet) == 0) {
        if (packet != before) fail("refused packet was changed");
        return;
    }
    std::int32_t length;
    std::memcpy(&length, packet.data() + 16, 4);
    if (length < 0 || packet.size() < 84 + static_cast<std::size_t>(length)) fail("decoded length beyond the string");
}

// The stream of the HTTP mode's pulls: the input arrives in pieces whose
// sizes the input itself picks. What comes out is the input's packets, in
// order, each checked before its region was kept; what is held never
// exceeds one packet under the cap and the last piece.
void pulled_stream(const std::uint8_t* bytes, std::size_t size) {
    PacketStream stream(kLimits);
    std::string cut;
    std::size_t at = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; at < size; ++i) {
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + bytes[i % size] * 3);
        stream.append(std::string_view(reinterpret_cast<const char*>(bytes) + at, piece));
        at += piece;
        std::string packet;
        for (;;) {
            const PacketStream::Cut c = stream.next(&packet);
            if (c == PacketStream::Cut::refused) {
                if (stream.buffered() != 0) fail("a refused stream kept bytes");
                return;
            }
            if (c == PacketStream::Cut::need_more) break;
            if (CheckPacketHead(packet.data(), kLimits) != HeadCheck::Ok) fail("a packet with a bad header came out");
            std::int32_t length;
            std::memcpy(&length, packet.data() + 16, 4);
            if (packet.size() != 84 + static_cast<std::size_t>(length)) fail("a packet of the wrong size came out");
            if (std::memcmp(packet.data(), bytes + out, packet.size()) != 0) fail("a packet came out changed");
            out += packet.size();
            string_packet(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
        }
        if (stream.buffered() != at - out) fail("bytes lost or made up");
        if (stream.buffered() > 84 + kLimits.max_packet + piece) fail("held more than a packet and a piece");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        SetDefaultPacketLimits(kLimits);
        return true;
    }();
    (void)once;
    parse_stream(data, size, false);
    parse_stream(data, size, true);
    string_packet(data, size);
    pulled_stream(data, size);
    round_trip(kModeZlib, data, size);
    round_trip(kModePrefixed, data, size);
    split_agrees(kModeZlib, data, size);
    split_agrees(kModePrefixed, data, size);
    return 0;
}
