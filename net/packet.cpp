/*
 * Turns the bytes of a received packet into a view whose pointers lead to its header, data header
 * and body. receive() checks the head, waits for the whole length and, unless raw is asked for,
 * sends the region through ParseProtocolHeader, which decodes it into a buffer the view owns and
 * rewrites the caller's header to match. The accessors then work from those pointers, with
 * body_length() and ext_size() as the shared bounds for lengths and the key block. The view owns
 * at most one buffer, so release_owned() has to run before owned_buffer is replaced.
 */
#include "net/packet.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "net/key_name.h"
#include "runtime/alloc.h"

namespace {

std::int32_t read_i32(const unsigned char* p) {
    // Each byte is widened to u32 before its shift, so a top byte of 0x80 or more does not shift
    // into the sign of an int. The hex bytes 14 00 00 00 give 20.
    u32 v = u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
    return static_cast<std::int32_t>(v);
}

}  // namespace

HeadCheck CheckPacketHead(const void* head, const PacketLimits& limits) {
    const auto* h = static_cast<const tagPROTOCOLHEADER*>(head);
    if (std::memcmp(h->magic, kPacketMagic, 4) != 0) return HeadCheck::BadMagic;
    const std::int32_t length = h->length;
    if (length == 0) return HeadCheck::Ok;
    // Negative lengths stop here too, so the cast to u64 below cannot turn -1 into a huge value
    // and report TooLarge.
    if (length < kDataHeaderSize) return HeadCheck::BadLength;
    if (static_cast<u64>(length) > limits.max_packet) return HeadCheck::TooLarge;
    return HeadCheck::Ok;
}

namespace {

// The key that decodes a packet: for modes 7 and 10 the private key its
// header names (or none), else the caller's. Wipes the key file's bytes
// when it goes.
class PacketKey {
public:
    PacketKey(const tagPROTOCOLHEADER& header, void* key) : key_(key) {
        const std::int32_t mode = header.mode;
        if (mode == kModeRsa || mode == kModeOpenSslRsa) {
            const std::string name = KeyNameFromField(header.key_name, sizeof header.key_name);
            // When no key loads, get() returns null: for these two modes the caller's key is no
            // fallback.
            key_ = LoadPrivateKey(name, mode == kModeOpenSslRsa, file_) != 0 ? file_ : nullptr;
        }
    }
    // explicit_bzero is not optimized away, as a memset on a dying object may be.
    ~PacketKey() { explicit_bzero(file_, sizeof file_); }
    // key_ may point into this object's own file_, so a copy would refer to the other object's
    // bytes.
    PacketKey(const PacketKey&) = delete;
    PacketKey& operator=(const PacketKey&) = delete;
    void* get() const { return key_; }

private:
    unsigned char file_[kPrivateKeyRoom];
    void* key_;
};

}  // namespace

RegionStatus DecodePacketRegionSplit(const tagPROTOCOLHEADER& header, const void* region, void* key,
                                     const PacketLimits& limits, void* dataHeader, std::string& body) {
    const std::int32_t length = header.length;
    if (length < kDataHeaderSize) return RegionStatus::NotConverted;
    const PacketKey useKey(header, key);
    return DecodeRegionSplit(header.mode, useKey.get(), region, static_cast<u64>(length), limits.max_decoded,
                             SplitOutput{dataHeader, static_cast<u64>(kDataHeaderSize), &body});
}

RegionStatus DecodePacketRegion(const tagPROTOCOLHEADER& header, const void* region, void* key,
                                const PacketLimits& limits, void*& out, u64& outLength) {
    const std::int32_t mode = header.mode;
    const std::int32_t length = header.length;
    if (length < kDataHeaderSize) return RegionStatus::NotConverted;
    RegionStatus st;
    {
        // The inner block ends the key's life right after decoding, so its bytes are wiped before
        // the result is looked at.
        const PacketKey useKey(header, key);
        st = DecodeRegion(mode, useKey.get(), region, static_cast<u64>(length), limits.max_decoded, out, outLength);
    }
    // A region that decodes to 5 bytes, say, cannot hold the data header. It is freed here and out
    // is nulled, so the caller has nothing to release.
    if (st == RegionStatus::Converted && outLength < static_cast<u64>(kDataHeaderSize)) {
        VRQ_Free(out);
        out = nullptr;
        outLength = 0;
        st = RegionStatus::Damaged;
    }
    return st;
}

VRQ_Protocol::VRQ_Protocol() : limits_(DefaultPacketLimits()) {}

VRQ_Protocol::VRQ_Protocol(char* packet) : limits_(DefaultPacketLimits()) { point_at(packet); }

VRQ_Protocol::~VRQ_Protocol() { release_owned(); }

void VRQ_Protocol::release_owned() {
    if (owned_buffer) {
        if (free_fn)
            free_fn(owned_buffer, 0);
        else
            VRQ_Free(owned_buffer);
    }
    // Clearing both fields makes a second call do nothing and keeps an old free_fn from being
    // applied to a later buffer.
    owned_buffer = nullptr;
    free_fn = nullptr;
}

void VRQ_Protocol::point_at(char* packet) {
    header = reinterpret_cast<tagPROTOCOLHEADER*>(packet);
    data_header = nullptr;
    data = nullptr;
    if (!packet) return;
    // A length of 1..7 or below 0 has no room for a data header.
    const std::int32_t length = header->length;
    if (length >= kDataHeaderSize) {
        data_header = reinterpret_cast<tagDATAHEADER*>(packet + kHeaderSize);
        data = packet + kHeaderSize + kDataHeaderSize;
    }
}

void VRQ_Protocol::reset() {
    release_owned();
    header = nullptr;
    data_header = nullptr;
    data = nullptr;
}

void VRQ_Protocol::SetData(void* packet, bool own) {
    reset();
    point_at(static_cast<char*>(packet));
    // reset() left free_fn null, which is what makes release_owned() pass this packet to VRQ_Free.
    if (own && packet) owned_buffer = packet;
}

int VRQ_Protocol::receive(void* buffer, unsigned long size, void* key, bool raw) {
    reset();
    if (!buffer || size < static_cast<unsigned long>(kHeaderSize)) return 0;
    if (CheckPacketHead(buffer, limits_) != HeadCheck::Ok) return -1;
    auto* h = static_cast<tagPROTOCOLHEADER*>(buffer);
    const std::int32_t length = h->length;
    // Taken before decoding, because ParseProtocolHeader overwrites h->length with the decoded
    // size while the return value must count bytes as they arrived. With length 20 the total is
    // 104: a size of 100 returns 0 and leaves the view empty, and a size of 110 returns 104.
    const u64 total = static_cast<u64>(kHeaderSize) + static_cast<u64>(length);
    if (size < total) return 0;
    if (length == 0) {
        header = h;
        return kHeaderSize;
    }
    void* region = static_cast<char*>(buffer) + kHeaderSize;
    if (!raw) region = ParseProtocolHeader(h, region, key);
    header = h;
    data_header = static_cast<tagDATAHEADER*>(region);
    data = static_cast<char*>(region) + kDataHeaderSize;
    return static_cast<int>(total);
}

int VRQ_Protocol::ReceiveApart(void* head, unsigned long headSize, void* body, u64 bodyLength) {
    reset();
    if (!head || headSize < static_cast<unsigned long>(kHeaderSize + kDataHeaderSize) || (!body && bodyLength))
        return -1;
    auto* h = static_cast<tagPROTOCOLHEADER*>(head);
    // The head check comes first, so length is not negative when it is cast. A body of 92 bytes
    // needs a header length of 100.
    if (CheckPacketHead(h, limits_) != HeadCheck::Ok || h->mode != kModePlain ||
        static_cast<u64>(h->length) != static_cast<u64>(kDataHeaderSize) + bodyLength)
        return -1;
    header = h;
    data_header = reinterpret_cast<tagDATAHEADER*>(static_cast<char*>(head) + kHeaderSize);
    data = body;
    return kHeaderSize + h->length;
}

void* VRQ_Protocol::ParseProtocolHeader(tagPROTOCOLHEADER*& h, void* region, void* key) {
    if (!h || !region) return region;
    // Saved first, since a successful decode sets the header's own mode to plain.
    mode = h->mode;
    void* out = nullptr;
    u64 n = 0;
    if (DecodePacketRegion(*h, region, key, limits_, out, n) != RegionStatus::Converted) return region;
    release_owned();
    owned_buffer = out;
    free_fn = VRQFree;
    // The header now describes the decoded region, so body_length() and GetType() read it
    // correctly. The cast fits because limits_ keeps max_decoded at or below 0x7FFFFFFF - 84.
    h->length = static_cast<std::int32_t>(n);
    h->mode = kModePlain;
    return out;
}

long long VRQ_Protocol::body_length() const {
    if (!header || !data_header) return -1;
    const std::int32_t length = header->length;
    return length >= kDataHeaderSize ? length - kDataHeaderSize : -1;
}

unsigned long VRQ_Protocol::ext_size() const {
    const long long body = body_length();
    const u32 ext = header ? header->ext : 0;
    // With a header length of 108 the body is 100 bytes: an ext of 20 gives 20, while an ext of
    // 101 exceeds the body and counts as no block.
    return body > 0 && ext > 0 && ext <= static_cast<u64>(body) ? ext : 0;
}

long VRQ_Protocol::GetDataLength() const {
    const long long body = body_length();
    return body < 0 ? 0 : static_cast<long>(body);
}

long VRQ_Protocol::GetPkgLength() const {
    if (!header) return 0;
    const std::int32_t length = header->length;
    return length < 0 ? kHeaderSize : static_cast<long>(length) + kHeaderSize;
}

int VRQ_Protocol::GetVID() const { return header ? header->vid : 0; }

void VRQ_Protocol::SetVID(int vid) {
    if (header) header->vid = vid;
}

int VRQ_Protocol::GetVersion() const { return data_header ? data_header->version : 0; }

int VRQ_Protocol::GetType() const {
    if (!header) return 0;
    // While the region is still encoded its data header cannot be read, so the type comes from the
    // outer header's ext.
    if (header->mode != kModePlain) return static_cast<int>(header->ext);
    return data_header ? static_cast<int>(data_header->type) : 0;
}

// Points into the header itself. A name that fills all 20 bytes has no NUL, so readers must stop
// at 20.
char* VRQ_Protocol::GetEventName() const { return header ? header->event_name : nullptr; }

int VRQ_Protocol::Win64Client() const { return data_header ? data_header->flags & 1 : 0; }

int VRQ_Protocol::ComputeOption() const {
    const int v = data_header ? (data_header->flags >> 1) & 3 : 0;
    // The two bits can also hold 3, which is reported as 0. Flags of 0x2D give 2 here, and 1 from
    // each of the other three flag readers.
    return v == 1 || v == 2 ? v : 0;
}

int VRQ_Protocol::RunPriority() const { return data_header ? (data_header->flags >> 3) & 3 : 0; }

int VRQ_Protocol::ClientProgID() const { return data_header ? (data_header->flags >> 5) & 3 : 0; }

unsigned long VRQ_Protocol::GetDataLengthEx() const { return ext_size(); }

unsigned long VRQ_Protocol::GetDataLengthRaw() const {
    const long long body = body_length();
    if (body < 0) return 0;
    return static_cast<unsigned long>(body) - ext_size();
}

// The extension block: bytes 0-3 unused here, byte 4 the OpenSSL flag, a
// signed 32-bit key length at 5, then the key bytes. A key length that does
// not fit the block gives no key.
void* VRQ_Protocol::GetCryptKey() const {
    const unsigned long block = ext_size();
    if (block < 9 || !data) return nullptr;
    // The block is the tail of the body: for a body of 100 and a block of 20, p is data + 80, the
    // key length lies at data + 85 and the key starts at data + 89.
    auto* p = static_cast<unsigned char*>(data) + (static_cast<unsigned long>(body_length()) - block);
    const std::int32_t keyLength = read_i32(p + 5);
    // The 9 bytes before the key are taken off the block, so a block of 20 admits a key of at most
    // 11 bytes.
    if (keyLength < 1 || static_cast<unsigned long>(keyLength) > block - 9) return nullptr;
    return p + 9;
}

bool VRQ_Protocol::IsOpenSSL() const {
    auto* key = static_cast<unsigned char*>(GetCryptKey());
    // GetCryptKey() returns block start + 9, so key[-5] is byte 4 of the block, the OpenSSL flag.
    return key && key[-5] != 0;
}

void* VRQ_Protocol::Get_Private_RsaKey(char* name, char* out, bool second) {
    // The leading :: picks the global function; without it the method would call itself.
    return ::Get_Private_RsaKey(name, out, second);
}

const char* VRQ_PRO_NAME(int type, char* buf) {
    switch (type) {
        case 8: return "P_SERVPARAM";
        case 9: return "P_EVENT";
        case 170: return "P_HQSYNC";
        case 171: return "P_HQSYNCEX";
        case 513: return "P_RUNFUNC";
        case 514: return "P_CANCEL";
        case 515: return "P_REAL";
        case 516: return "P_GRIDR";
        case 517: return "P_GRIDA";
        case 518: return "P_GRIDR";
        case 519: return "P_GRIDF";
        case 520: return "P_GRIDC";
        case 521: return "P_CANCELE";
        case 769: return "P_RUNBG";
        case 771: return "P_STOPBG";
        case 772: return "P_ADMIN";
        case 773: return "P_ADMINE";
        case 774: return "P_ADMINB";
        case 775: return "P_ADMINC";
        case 776: return "P_ADMINL";
        case 1025: return "P_ECHO";
        case 1026: return "P_CLIENTR";
        case 1281: return "P_SUBSCR";
        case 1282: return "P_CANCELS";
        default: break;
    }
    if (!buf) return "P_OTHER";
    // The longest result, "P_-2147483648", takes 14 bytes with its NUL and so fits in 16.
    std::snprintf(buf, 16, "P_%d", type);
    return buf;
}
