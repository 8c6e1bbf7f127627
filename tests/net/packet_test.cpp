/*
 * Checks how a packet is framed, decoded and read through VRQ_Protocol. Most tests build bytes by
 * hand or with the helpers, pass them to receive() or the pointer constructor, and read them back
 * through the getters. receive() returns 0 while bytes are missing, -1 for a refused header, and
 * otherwise the packet's length as sent. An undecoded view points into the caller's buffer, which
 * must therefore stay alive while the view is read; a decoded one holds its own buffer.
 */
#include "net/packet.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net_test_support.h"
#include "runtime/alloc.h"

namespace {

using namespace nettest;

// A header worked out byte by byte: vid 0x01020304, mode 5, length 0x20,
// key name "k1", event name "svc", ext 0x0A0B0C0D.
TEST(PacketHeader, FieldsSitAtTheirOffsets) {
    Bytes raw(84, '\0');
    std::memcpy(raw.data(), "dBuG", 4);
    // Stored low byte first. The four bytes all differ, so a swapped order or a shifted offset
    // would change the value read.
    const unsigned char vid[] = {0x04, 0x03, 0x02, 0x01};
    std::memcpy(raw.data() + 8, vid, 4);
    raw[12] = 5;
    raw[16] = 0x20;
    std::memcpy(raw.data() + 20, "k1", 2);
    std::memcpy(raw.data() + 60, "svc", 3);
    const unsigned char ext[] = {0x0D, 0x0C, 0x0B, 0x0A};
    std::memcpy(raw.data() + 80, ext, 4);

    const auto* h = reinterpret_cast<const tagPROTOCOLHEADER*>(raw.data());
    EXPECT_EQ(get_u32(raw, 0), kPacketMagicWord);
    // The unary plus makes a temporary copy, so EXPECT_EQ, which takes its arguments by reference,
    // does not bind to a field that may lie unaligned. It also widens small fields such as flags
    // to int, so a failure prints a number.
    EXPECT_EQ(+h->vid, 0x01020304);
    EXPECT_EQ(+h->mode, 5);
    EXPECT_EQ(+h->length, 0x20);
    EXPECT_STREQ(h->key_name, "k1");
    EXPECT_STREQ(h->event_name, "svc");
    EXPECT_EQ(+h->ext, 0x0A0B0C0Du);

    // Data header of type 513 (0x0201), version 4, flags 0x2B.
    const Bytes d = from_hex("010200000400" "2b00");
    const auto* dh = reinterpret_cast<const tagDATAHEADER*>(d.data());
    EXPECT_EQ(+dh->type, 513u);
    EXPECT_EQ(+dh->version, 4);
    EXPECT_EQ(+dh->flags, 0x2B);
}

TEST(PacketHeader, CheckRefusesBadMagicAndLengths) {
    const PacketLimits limits{1000, 1000};
    // Length 0 means no region and is fine; any other length must cover the 8-byte data header, so
    // 1 and 7 are bad and 8 passes. Negative values count as bad lengths, and values above the cap
    // of 1000 as too large.
    struct Case {
        const char* magic;
        std::int32_t length;
        HeadCheck expected;
    } cases[] = {
        {"dBuG", 0, HeadCheck::Ok},          {"dBuG", 8, HeadCheck::Ok},
        {"dBuG", 1000, HeadCheck::Ok},       {"dBuG", 1001, HeadCheck::TooLarge},
        {"dBuG", INT32_MAX, HeadCheck::TooLarge}, {"dBuG", 7, HeadCheck::BadLength},
        {"dBuG", 1, HeadCheck::BadLength},   {"dBuG", -1, HeadCheck::BadLength},
        {"dBuG", INT32_MIN, HeadCheck::BadLength}, {"GuBd", 0, HeadCheck::BadMagic},
        {"dBug", 8, HeadCheck::BadMagic},
    };
    for (const Case& c : cases) {
        const Bytes h = header(1, 0, c.length, c.magic);
        EXPECT_EQ(CheckPacketHead(h.data(), limits), c.expected) << c.magic << " " << c.length;
    }
}

TEST(PacketView, ReceiveWaitsRefusesAndMeasures) {
    VRQ_Protocol view;
    Bytes hb = heartbeat_bytes();
    // One byte short of the header: the view asks for more and exposes no header yet.
    EXPECT_EQ(view.receive(hb.data(), 83, nullptr, false), 0);
    EXPECT_EQ(view.GetProtocolHeader(), nullptr);
    EXPECT_EQ(view.receive(hb.data(), 84, nullptr, false), 84);
    // A heartbeat has no region, so the type reads as 0 and both data pointers are null; callers
    // must check them before use.
    EXPECT_EQ(view.GetType(), 0);
    EXPECT_EQ(view.GetData(), nullptr);
    EXPECT_EQ(view.GetDataHeader(), nullptr);
    EXPECT_EQ(view.GetPkgLength(), 84);

    Bytes wrong = header(0, 0, 0, "GuBd");
    EXPECT_EQ(view.receive(wrong.data(), wrong.size(), nullptr, false), -1);
    // The refusal also drops the heartbeat header the view held until now.
    EXPECT_EQ(view.GetProtocolHeader(), nullptr);

    Bytes p = header(3, 0, 100) + data_header(513) + Bytes(92, 'x');
    // The whole packet is 84 + 100 = 184 bytes, so at 150 the header is complete but 34 bytes of
    // the region are missing. The region is 8 bytes of data header and 92 of body, which puts the
    // body at offset 84 + 8 = 92.
    EXPECT_EQ(view.receive(p.data(), 150, nullptr, false), 0);
    EXPECT_EQ(view.receive(p.data(), 184, nullptr, false), 184);
    EXPECT_EQ(view.GetVID(), 3);
    EXPECT_EQ(view.GetType(), 513);
    EXPECT_EQ(view.GetDataLength(), 92);
    EXPECT_EQ(view.GetPkgLength(), 184);
    EXPECT_EQ(static_cast<char*>(view.GetData()), p.data() + 92);

    // Lengths that cannot frame a packet are refused whatever follows.
    for (std::int32_t bad : {-1, -84, 1, 7}) {
        Bytes b = header(1, 0, bad) + Bytes(200, '\0');
        EXPECT_EQ(view.receive(b.data(), b.size(), nullptr, false), -1) << bad;
    }
    // The region of 65 bytes is all there, yet it is one over the new cap of 64.
    view.set_limits({64, 64});
    Bytes big = header(1, 0, 65) + Bytes(65, '\0');
    EXPECT_EQ(view.receive(big.data(), big.size(), nullptr, false), -1);
}

TEST(PacketView, DecodesCompressedRegionsInPlace) {
    const Bytes body(300, 'q');
    for (int mode : {kModeZlib, kModePrefixed}) {
        Bytes p = packet(513, body, 9, mode);
        const int total = static_cast<int>(p.size());
        VRQ_Protocol view;
        // The result is the size of the encoded packet, since that is how far the caller must
        // advance in its input, whatever the decoded size.
        ASSERT_EQ(view.receive(p.data(), p.size(), nullptr, false), total) << mode;
        EXPECT_EQ(view.mode, mode);
        // After decoding, the header describes the plain form: mode 0 and length 8 + 300 = 308.
        // view.mode keeps the mode the packet was sent in.
        EXPECT_EQ(+view.GetProtocolHeader()->mode, 0);
        EXPECT_EQ(+view.GetProtocolHeader()->length, 308);
        EXPECT_EQ(view.GetDataLength(), 300);
        EXPECT_EQ(view.GetType(), 513);
        EXPECT_NE(view.owned_buffer, nullptr);
        EXPECT_EQ(Bytes(static_cast<char*>(view.GetData()), 300), body);
    }
}

// A hand-made zlib stream with one stored block around the region
// 01020000 0400 0000 "hi": header 78 01, block 01 0a00 f5ff, the ten bytes,
// Adler-32 017700d9.
TEST(PacketView, HandWorkedStoredZlibBody) {
    // The region takes 2 + 5 + 10 + 4 = 21 bytes. The block length 0a00 is 10, low byte first, and
    // f5ff is its complement. For the checksum, 1 plus the ten bytes is 217, or 00d9, and the
    // running sums add up to 375, or 0177; zlib stores that pair high byte first.
    Bytes region = from_hex("7801" "010a00f5ff" "01020000040000006869" "017700d9");
    Bytes p = packet_with_region(5, kModeZlib, region);
    VRQ_Protocol view;
    ASSERT_EQ(view.receive(p.data(), p.size(), nullptr, false), 84 + 21);
    EXPECT_EQ(view.GetType(), 513);
    EXPECT_EQ(view.GetVersion(), 4);
    EXPECT_EQ(view.GetDataLength(), 2);
    EXPECT_EQ(Bytes(static_cast<char*>(view.GetData()), 2), "hi");
}

TEST(PacketView, UndecodableBodiesStayEncoded) {
    // Mode 6 without a key, and a damaged mode-5 body: both carried as sent,
    // the type then read from ext.
    for (int mode : {kModeRijndael, kModeZlib}) {
        Bytes p = header(4, mode, 24) + Bytes(24, '\x55');
        put_u32(p, 80, 771);
        VRQ_Protocol view;
        // 84 + 24 = 108: a body that cannot be decoded is not a framing error, so the caller can
        // still step over the packet.
        ASSERT_EQ(view.receive(p.data(), p.size(), nullptr, false), 108) << mode;
        EXPECT_EQ(+view.GetProtocolHeader()->mode, mode);
        EXPECT_EQ(view.GetType(), 771);
        // No buffer was allocated, so the data pointer leads into p itself, just past the two
        // headers.
        EXPECT_EQ(view.owned_buffer, nullptr);
        EXPECT_EQ(static_cast<char*>(view.GetData()), p.data() + 92);
    }
    // Raw receive never decodes.
    Bytes z = packet(513, "abc", 1, kModeZlib);
    VRQ_Protocol view;
    ASSERT_EQ(view.receive(z.data(), z.size(), nullptr, true), static_cast<int>(z.size()));
    EXPECT_EQ(+view.GetProtocolHeader()->mode, kModeZlib);
}

TEST(PacketView, FlagsAndExtensionBlock) {
    // Bit 0 gives win64, bits 1 and 2 the compute option, bits 3 and 4 the priority, bits 5 and 6
    // the program id. So 0x18 is priority 3 and 0x60 is program 3. Both compute bits together, as
    // in 0x06 and 0xFF, give 0 and not 3.
    struct FlagCase {
        std::uint8_t flags;
        int win64, compute, priority, prog;
    } flagCases[] = {
        {0x00, 0, 0, 0, 0}, {0x01, 1, 0, 0, 0}, {0x02, 0, 1, 0, 0}, {0x04, 0, 2, 0, 0},
        {0x06, 0, 0, 0, 0}, {0x18, 0, 0, 3, 0}, {0x60, 0, 0, 0, 3}, {0xFF, 1, 0, 3, 3},
    };
    for (const FlagCase& c : flagCases) {
        Bytes p = header(1, 0, 8) + data_header(513, 4, c.flags);
        VRQ_Protocol view(p.data());
        EXPECT_EQ(view.Win64Client(), c.win64) << int(c.flags);
        EXPECT_EQ(view.ComputeOption(), c.compute) << int(c.flags);
        EXPECT_EQ(view.RunPriority(), c.priority) << int(c.flags);
        EXPECT_EQ(view.ClientProgID(), c.prog) << int(c.flags);
    }

    // The 20-byte region leaves 12 bytes after its data header, and ext says how many of those
    // form the extension block at the end. An ext of 4 splits them into 4 and 8; 13 exceeds the 12
    // and counts as no block at all.
    struct ExtCase {
        u32 ext;
        unsigned long ex, raw;
    } extCases[] = {{0, 0, 12}, {12, 12, 0}, {13, 0, 12}, {4, 4, 8}};
    for (const ExtCase& c : extCases) {
        Bytes p = header(1, 0, 20) + data_header(513) + Bytes(12, '\0');
        put_u32(p, 80, c.ext);
        VRQ_Protocol view(p.data());
        EXPECT_EQ(view.GetDataLengthEx(), c.ex) << c.ext;
        EXPECT_EQ(view.GetDataLengthRaw(), c.raw) << c.ext;
    }

    // An extension block of 12 bytes: key length 3 at offset 5, key at 9.
    Bytes block(12, '\0');
    block[4] = 1;
    put_u32(block, 5, 3);
    std::memcpy(block.data() + 9, "KEY", 3);
    // The region is 8 + 8 + 12 = 28 bytes, and the block begins at 92 + 8 = 100 in the packet. ext
    // must be 12, because the block is found by its length from the end.
    Bytes p = header(1, 0, 8 + 20) + data_header(513) + Bytes(8, 'b') + block;
    put_u32(p, 80, 12);
    VRQ_Protocol view(p.data());
    ASSERT_NE(view.GetCryptKey(), nullptr);
    EXPECT_EQ(Bytes(static_cast<char*>(view.GetCryptKey()), 3), "KEY");
    EXPECT_TRUE(view.IsOpenSSL());
    // A key length running past the block gives no key.
    put_u32(p, 92 + 8 + 5, 4);
    EXPECT_EQ(view.GetCryptKey(), nullptr);
    // A block too short to hold the key length gives no key either.
    put_u32(p, 80, 8);
    EXPECT_EQ(view.GetCryptKey(), nullptr);
}

TEST(PacketView, SetDataResetAndAccessors) {
    // The packet comes from VRQ_Malloc because SetData with true hands it to the view, which frees
    // it in reset(); the test must not free it as well. Its 92 bytes are the two headers with no
    // body.
    char* owned = static_cast<char*>(VRQ_Malloc(92));
    const Bytes src = header(11, 0, 8) + data_header(514);
    std::memcpy(owned, src.data(), 92);
    VRQ_Protocol view;
    view.SetData(owned, true);
    EXPECT_EQ(view.GetVID(), 11);
    EXPECT_EQ(view.GetType(), 514);
    EXPECT_EQ(view.GetDataLength(), 0);
    view.SetVID(12);
    EXPECT_EQ(view.GetVID(), 12);
    view.reset();  // frees the packet (checked by the sanitizer build)
    // From here on the getters must answer 0 or null without touching the freed packet.
    EXPECT_EQ(view.GetVID(), 0);
    EXPECT_EQ(view.GetPkgLength(), 0);
    EXPECT_EQ(view.GetEventName(), nullptr);

    // A raw packet whose length has no room for a data header gets none.
    Bytes shortRegion = header(1, 0, 5) + Bytes(5, 'x');
    VRQ_Protocol bad(shortRegion.data());
    EXPECT_EQ(bad.GetDataHeader(), nullptr);
    EXPECT_EQ(bad.GetType(), 0);
}

TEST(PacketNames, NamedAndNumberedTypes) {
    // The longest text written here, for INT32_MIN, has 13 characters and a terminator, so 14 of
    // the 16 bytes are used.
    char buf[16];
    EXPECT_STREQ(VRQ_PRO_NAME(516, buf), "P_GRIDR");
    EXPECT_STREQ(VRQ_PRO_NAME(518, buf), "P_GRIDR");
    EXPECT_STREQ(VRQ_PRO_NAME(1026, nullptr), "P_CLIENTR");
    // A type without a name is formatted into buf, and buf itself is returned, so the next such
    // call overwrites the text. With no buffer the result is the fixed P_OTHER.
    EXPECT_EQ(VRQ_PRO_NAME(1, buf), buf);
    EXPECT_STREQ(buf, "P_1");
    EXPECT_STREQ(VRQ_PRO_NAME(1, nullptr), "P_OTHER");
    EXPECT_STREQ(VRQ_PRO_NAME(INT32_MIN, buf), "P_-2147483648");
}

// Packets exactly as the Python test peer builds them (type 513, vid 7,
// event "svc", body "hello, hello, hello"), and the same regions encoded
// here: the two sides agree byte for byte.
TEST(PacketInterop, PeerBuiltPacketsDecodeAndEncodeAlike) {
    const Bytes body = "hello, hello, hello";
    // The plain region is 8 + 19 = 27 bytes, which is the 1b that opens the prefixed case; the 18
    // after it is the compressed size, 24 bytes.
    const Bytes plain = data_header(513) + body;
    struct Case {
        int mode;
        const char* region;
    } cases[] = {
        {kModePlain, "010200000400000068656c6c6f2c2068656c6c6f2c2068656c6c6f"},
        {kModeZlib, "789c6364626060616060c848cdc9c9d75140a60044db06dc"},
        {kModePrefixed, "1b000000180000000000000000000000789c6364626060616060c848cdc9c9d75140a60044db06dc"},
    };
    for (const Case& c : cases) {
        const Bytes region = from_hex(c.region);
        Bytes p = header(7, c.mode, static_cast<std::int32_t>(region.size())) + region;
        std::memcpy(p.data() + 60, "svc", 3);
        VRQ_Protocol view;
        ASSERT_EQ(view.receive(p.data(), p.size(), nullptr, false), static_cast<int>(84 + region.size()));
        EXPECT_EQ(view.GetVID(), 7);
        EXPECT_EQ(view.GetType(), 513);
        EXPECT_STREQ(view.GetEventName(), "svc");
        EXPECT_EQ(Bytes(static_cast<char*>(view.GetData()), view.GetDataLength()), body) << c.mode;

        if (c.mode == kModePlain) continue;
        void* out = nullptr;
        u64 n = 0;
        // Comparing the bytes is stricter than decoding them again: a zlib build or level that
        // picks another valid encoding of the same text would fail here.
        ASSERT_EQ(EncodeRegion(c.mode, nullptr, plain.data(), plain.size(), out, n), RegionStatus::Converted);
        EXPECT_EQ(Bytes(static_cast<char*>(out), n), region) << c.mode;
        // The buffer that EncodeRegion puts in out belongs to the caller.
        VRQ_Free(out);
    }
}

}  // namespace
