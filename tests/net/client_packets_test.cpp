#include "net/client_packets.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "net_test_support.h"
#include "net/request_id.h"
#include "net/vr_connection.h"

namespace {

using namespace nettest;

TEST(ClientPackets, PlainRequestIsHeaderDataHeaderAndBody) {
    task_vid = 41;
    std::string out = "x";
    const int id = BuildRequestPacket(&out, 513, "abc", 3, "svc");
    EXPECT_EQ(id, 41);
    Bytes expected = "x" + header(41, 0, 11) + data_header(513) + "abc";
    std::memcpy(expected.data() + 1 + 60, "svc", 3);
    EXPECT_EQ(out, expected);

    // An empty body still carries the data header; the event name field is
    // filled to its 20 bytes without a terminator and longer names are cut.
    out.clear();
    BuildRequestPacket(&out, 3, nullptr, 0, "abcdefghijklmnopqrstuvwxyz");
    ASSERT_EQ(out.size(), 92u);
    EXPECT_EQ(get_u32(out, 16), 8u);
    EXPECT_EQ(out.substr(60, 20), "abcdefghijklmnopqrst");
    EXPECT_EQ(out.substr(80, 4), Bytes(4, '\0'));
}

TEST(ClientPackets, ZipRequestCompressesOrStaysPlain) {
    task_vid = 7;
    const Bytes body(4000, 'a');
    std::string out;
    EXPECT_EQ(BuildZipRequestPacket(&out, 513, body.data(), body.size(), nullptr), 7);
    EXPECT_EQ(get_u32(out, 12), 5u);
    EXPECT_EQ(get_u32(out, 16), out.size() - 84);
    EXPECT_LT(out.size(), 84 + 8 + body.size());
    std::string decoded = out;
    ASSERT_EQ(VRConnection::preprocess(&decoded), 1);
    EXPECT_EQ(decoded, header(7, 0, 4008) + data_header(513) + body);

    // Random bytes do not shrink: the packet goes plain, never larger.
    std::mt19937 rng(5);
    Bytes noise(300, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    out.clear();
    BuildZipRequestPacket(&out, 513, noise.data(), noise.size(), nullptr);
    EXPECT_EQ(out, header(8, 0, 308) + data_header(513) + noise);
}

// The thread keeps its compressor between packets: whether it was renewed
// after the last packet or not, and whatever that packet was (one that
// compressed, one too noisy to fit), each compressed region is exactly what
// a fresh zlib stream at the default level makes of it.
TEST(ClientPackets, ZipRequestsBackToBackCompressAsFreshStreams) {
    std::mt19937 rng(11);
    Bytes noise(500, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    const Bytes bodies[] = {Bytes(3000, 'a'), noise, "return close();" + Bytes(200, ' '), Bytes(3000, 'a'), noise,
                            Bytes(70000, 'z')};
    for (const bool renew : {false, true}) {
        for (const Bytes& body : bodies) {
            std::string out;
            BuildZipRequestPacket(&out, 513, body.data(), body.size(), nullptr);
            const Bytes plain = data_header(513) + body;
            const Bytes packed = zlib_compress(plain);
            const bool shrinks = packed.size() < plain.size();
            EXPECT_EQ(get_u32(out, 12), shrinks ? 5u : 0u) << body.size() << " renew " << renew;
            EXPECT_EQ(out.substr(84), shrinks ? packed : plain) << body.size() << " renew " << renew;
            if (renew) RenewRequestCompressor();
        }
    }
}

TEST(ClientPackets, ControlPacketsAreExact) {
    EXPECT_EQ(BuildControlPacket(77, 514), header(77, 0, 8) + data_header(514));
    EXPECT_EQ(BuildControlPacket(0, 3), header(0, 0, 8) + data_header(3));
    EXPECT_EQ(BuildRemovePacket(-5), header(-5, INT32_MIN, 0));
}

TEST(ClientPackets, ReplyToAServerRequestKeepsItsIdAndKeyTail) {
    task_vid = 500;
    const char tail[4] = {'K', 'T', '\0', '\xff'};
    Bytes expected_head = header(17, 0, 8 + 6);
    std::memcpy(expected_head.data() + 56, tail, 4);
    // Too short to shrink: plain.
    EXPECT_EQ(BuildClientReplyPacket(17, tail, "abcdef", 6), expected_head + data_header(1026) + "abcdef");
    // No request id was drawn for it.
    EXPECT_EQ(NextTaskVid(), 500);

    // A payload that shrinks goes compressed, and inflates back to the same.
    const Bytes payload(3000, 'z');
    const std::string packed = BuildClientReplyPacket(-3, tail, payload.data(), payload.size());
    EXPECT_EQ(get_u32(packed, 12), 5u);
    EXPECT_EQ(get_u32(packed, 16), packed.size() - 84);
    EXPECT_EQ(packed.substr(56, 4), Bytes(tail, 4));
    std::string decoded = packed;
    ASSERT_EQ(VRConnection::preprocess(&decoded), 1);
    Bytes plain_head = header(-3, 0, 3008);
    std::memcpy(plain_head.data() + 56, tail, 4);
    EXPECT_EQ(decoded, plain_head + data_header(1026) + payload);

    EXPECT_THROW(BuildClientReplyPacket(1, tail, payload.data(), kPacketLengthCeiling), std::length_error);
}

}  // namespace
