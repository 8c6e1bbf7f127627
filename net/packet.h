// The packet format of the wire protocol and the packet view VRQ_Protocol.
//
// A packet is the 84-byte header tagPROTOCOLHEADER, then, unless the header's
// length is 0, a region of `length` bytes: the 8-byte tagDATAHEADER and the
// body, encoded as the header's mode says. Integers are little-endian. The
// records are declared packed so they may overlay bytes at any address.
#pragma once

#include "runtime/vrq_api.h"

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/body_codec.h"
#include "net/packet_limits.h"

struct __attribute__((packed)) tagPROTOCOLHEADER {
    char magic[4];        // "dBuG"
    u32 reserved;         // 0 in every packet built here
    std::int32_t vid;     // request id
    std::int32_t mode;    // encoding of the region
    std::int32_t length;  // bytes after the header as sent; 0 header-only
    char key_name[40];    // private-key file name, NUL-terminated when shorter
    char event_name[20];  // service name; NUL-terminated only when shorter
    u32 ext;              // 0 in every packet built here
};

struct __attribute__((packed)) tagDATAHEADER {
    u32 type;             // message type
    std::uint16_t version;
    std::uint8_t flags;   // bit 0 Win64Client, 1-2 ComputeOption, 3-4 RunPriority, 5-6 ClientProgID
    std::uint8_t pad;
};

static_assert(sizeof(tagPROTOCOLHEADER) == 84);
static_assert(offsetof(tagPROTOCOLHEADER, reserved) == 4);
static_assert(offsetof(tagPROTOCOLHEADER, vid) == 8);
static_assert(offsetof(tagPROTOCOLHEADER, mode) == 12);
static_assert(offsetof(tagPROTOCOLHEADER, length) == 16);
static_assert(offsetof(tagPROTOCOLHEADER, key_name) == 20);
static_assert(offsetof(tagPROTOCOLHEADER, event_name) == 60);
static_assert(offsetof(tagPROTOCOLHEADER, ext) == 80);
static_assert(sizeof(tagDATAHEADER) == 8);
static_assert(offsetof(tagDATAHEADER, version) == 4);
static_assert(offsetof(tagDATAHEADER, flags) == 6);
static_assert(offsetof(tagDATAHEADER, pad) == 7);

inline constexpr int kHeaderSize = 84;
inline constexpr int kDataHeaderSize = 8;
inline constexpr char kPacketMagic[4] = {'d', 'B', 'u', 'G'};
inline constexpr u32 kPacketMagicWord = 0x47754264;
inline constexpr std::uint16_t kProtocolVersion = 4;

// What a received header's fields allow.
enum class HeadCheck {
    Ok,          // magic right; length 0, or 8..max_packet
    BadMagic,
    BadLength,   // negative, or 1..7 (shorter than the data header)
    TooLarge,    // above limits.max_packet
};

// Checks the 84 header bytes at `head`.
HeadCheck CheckPacketHead(const void* head, const PacketLimits& limits);

// Decodes a packet's region in place of the caller: like DecodeRegion, but a
// result shorter than the data header counts as damaged. For modes 7 and 10
// the private key is looked up through the header's key name.
RegionStatus DecodePacketRegion(const tagPROTOCOLHEADER& header, const void* region, void* key,
                                const PacketLimits& limits, void*& out, u64& outLength);

// The same with the data header and the body apart: the data header into
// `dataHeader` (8 bytes), the body into `body`, bounded by max_decoded in
// all. Throws std::bad_alloc when memory runs out.
RegionStatus DecodePacketRegionSplit(const tagPROTOCOLHEADER& header, const void* region, void* key,
                                     const PacketLimits& limits, void* dataHeader, std::string& body);

// A view over one packet in a caller's buffer. The view writes into that
// buffer when it decodes (the header's length and mode), so the buffer must
// stay writable for as long as the header is used. Decoded regions live in
// `owned_buffer`. One thread at a time.
class VRQ_API VRQ_Protocol {
public:
    VRQ_Protocol();
    // A view over a whole raw packet, not decoded. Owns nothing.
    explicit VRQ_Protocol(char* packet);
    virtual ~VRQ_Protocol();
    VRQ_Protocol(const VRQ_Protocol&) = delete;
    VRQ_Protocol& operator=(const VRQ_Protocol&) = delete;

    // Parses the packet at the start of `buffer`: 0 while the buffer does not
    // hold a whole packet yet, -1 for a buffer that cannot start a packet
    // (wrong magic, a length that is negative, shorter than the data header
    // or above the view's max_packet), else the bytes the packet took. With
    // `raw` false the region is decoded (the caller's `key` serves modes 6
    // and 9).
    virtual int receive(void* buffer, unsigned long size, void* key, bool raw);

    // A view over a plain packet whose header and data header are the
    // `headSize` bytes at `head` and whose body of `bodyLength` bytes lies
    // apart, at `body`; nothing is decoded. The header's length must be 8 +
    // bodyLength and its mode 0. Returns 84 + that length, or -1 when the
    // parts do not make a packet (the view then stays empty).
    int ReceiveApart(void* head, unsigned long headSize, void* body, u64 bodyLength);

    // Decodes the region that follows `header` and returns the region to use
    // from then on (the same region when nothing was decoded).
    void* ParseProtocolHeader(tagPROTOCOLHEADER*& header, void* region, void* key);

    // Points the view at a raw packet, first releasing what it owned; with
    // `own` the view frees the packet with VRQ_Free.
    void SetData(void* packet, bool own);
    void reset();

    VRQ_INLINE_API tagPROTOCOLHEADER* GetProtocolHeader() const { return header; }
    VRQ_INLINE_API void* GetBase() const { return header; }
    VRQ_INLINE_API tagDATAHEADER* GetDataHeader() const { return data_header; }
    VRQ_INLINE_API void* GetData() const { return data; }
    long GetDataLength() const;
    long GetPkgLength() const;
    int GetVID() const;
    void SetVID(int vid);
    int GetVersion() const;
    int GetType() const;
    char* GetEventName() const;
    int Win64Client() const;
    int ComputeOption() const;
    int RunPriority() const;
    int ClientProgID() const;
    unsigned long GetDataLengthEx() const;
    unsigned long GetDataLengthRaw() const;
    void* GetCryptKey() const;
    bool IsOpenSSL() const;

    void* Get_Private_RsaKey(char* name, char* out, bool second);

    void set_limits(PacketLimits limits) { limits_ = ClampPacketLimits(limits); }
    PacketLimits limits() const { return limits_; }

    tagPROTOCOLHEADER* header = nullptr;
    tagDATAHEADER* data_header = nullptr;
    void* data = nullptr;
    void* owned_buffer = nullptr;
    VRQFreeFn free_fn = nullptr;
    int mode = 0;  // the header's mode as the packet arrived

private:
    void release_owned();
    void point_at(char* packet);
    // The body length (length - 8) of a packet with a data header, else -1.
    long long body_length() const;
    // Size of the extension block at the end of the body, or 0.
    unsigned long ext_size() const;

    PacketLimits limits_;
};

#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// The name of a message type, "P_<type>" written into `buf` for a type
// without a name, or "P_OTHER" when `buf` is null. `buf` needs 16 bytes.
VRQ_API const char* VRQ_PRO_NAME(int type, char* buf);

VRQ_EXTERN_C_END
