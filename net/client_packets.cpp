#include "net/client_packets.h"

#include <cstring>
#include <stdexcept>
#include <zlib.h>

#include "net/packet.h"
#include "net/request_id.h"

namespace {

tagPROTOCOLHEADER make_header(std::int32_t vid, std::int32_t mode, std::int32_t length, const char* event_name) {
    tagPROTOCOLHEADER h{};
    std::memcpy(h.magic, kPacketMagic, sizeof kPacketMagic);
    h.vid = vid;
    h.mode = mode;
    h.length = length;
    if (event_name) std::memcpy(h.event_name, event_name, strnlen(event_name, sizeof h.event_name));
    return h;
}

tagDATAHEADER make_data_header(std::uint32_t type) {
    tagDATAHEADER d{};
    d.type = type;
    d.version = kProtocolVersion;
    return d;
}

// zlib's compress() at the default level, with the stream kept per thread:
// setting up a deflate stream costs far more than compressing a request. The
// stream is set up by the thread's first compress, so a thread that never
// compresses never pays for it. Making a used stream fresh again clears its
// 64 KiB match table, so that is done apart (renew), where the thread has
// time to spare; compress renews a stream that was not.
class Deflater {
public:
    Deflater() = default;
    ~Deflater() {
        if (ready_) deflateEnd(&zs_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The compressed size of `head` followed by `in` (one stream, the same
    // bytes as of the two joined), or 0 when the output does not fit
    // `capacity`.
    std::size_t compress(const unsigned char* head, std::size_t head_size, const unsigned char* in, std::size_t size,
                         unsigned char* out, std::size_t capacity) {
        if (!set_up_) {
            set_up_ = true;
            ready_ = deflateInit(&zs_, Z_DEFAULT_COMPRESSION) == Z_OK;
        }
        renew();
        if (!ready_) return 0;
        used_ = true;
        zs_.next_out = out;
        zs_.avail_out = static_cast<uInt>(capacity);
        zs_.next_in = const_cast<unsigned char*>(head);
        zs_.avail_in = static_cast<uInt>(head_size);
        if (deflate(&zs_, Z_NO_FLUSH) != Z_OK || zs_.avail_in != 0) return 0;
        zs_.next_in = const_cast<unsigned char*>(in);
        zs_.avail_in = static_cast<uInt>(size);
        return deflate(&zs_, Z_FINISH) == Z_STREAM_END ? static_cast<std::size_t>(zs_.total_out) : 0;
    }

    void renew() {
        if (!used_) return;
        used_ = false;
        ready_ = ready_ && deflateReset(&zs_) == Z_OK;
    }

private:
    z_stream zs_{};
    bool set_up_ = false;
    bool ready_ = false;
    bool used_ = false;
};

Deflater& thread_deflater() {
    thread_local Deflater deflater;
    return deflater;
}

void check_length(std::size_t length) {
    if (length > kPacketLengthCeiling - kDataHeaderSize) throw std::length_error("request body too large");
}

void append(std::string* out, const void* p, std::size_t n) {
    if (n > 0) out->append(static_cast<const char*>(p), n);
}

// Appends `header` with the data header {type, 4, 0, 0} and the body after
// it, both compressed (mode 5) when zlib makes them smaller, else plain
// (mode 0); the header's mode and length are set here. zlib writes into
// the packet itself, in the room the plain region would take, so that
// nothing is copied or allocated on the way.
void append_zipped(std::string* out, tagPROTOCOLHEADER header, std::uint32_t type, const void* body,
                   std::size_t length) {
    check_length(length);
    const std::size_t region_size = length + kDataHeaderSize;
    const auto data_header = make_data_header(type);
    const std::size_t at = out->size();
    out->resize(at + kHeaderSize + region_size);
    auto* region = reinterpret_cast<unsigned char*>(out->data() + at + kHeaderSize);
    const std::size_t packed_size =
        thread_deflater().compress(reinterpret_cast<const unsigned char*>(&data_header), sizeof data_header,
                                   static_cast<const unsigned char*>(body), length, region, region_size);
    const bool zipped = packed_size > 0;
    if (!zipped) {
        // Whatever zlib left there is overwritten.
        std::memcpy(region, &data_header, sizeof data_header);
        if (length > 0) std::memcpy(region + kDataHeaderSize, body, length);
    }
    const std::size_t sent_size = zipped ? packed_size : region_size;
    header.mode = zipped ? kModeZlib : kModePlain;
    header.length = static_cast<std::int32_t>(sent_size);
    std::memcpy(out->data() + at, &header, sizeof header);
    out->resize(at + kHeaderSize + sent_size);
}

}  // namespace

void RenewRequestCompressor() { thread_deflater().renew(); }

void AppendRequestPacket(std::string* out, std::int32_t vid, int type, const void* body, std::size_t length,
                         const char* event_name) {
    check_length(length);
    const auto header = make_header(vid, kModePlain, static_cast<std::int32_t>(length + kDataHeaderSize), event_name);
    const auto data_header = make_data_header(static_cast<std::uint32_t>(type));
    out->reserve(out->size() + kHeaderSize + kDataHeaderSize + length);
    append(out, &header, sizeof header);
    append(out, &data_header, sizeof data_header);
    append(out, body, length);
}

void AppendZipRequestPacket(std::string* out, std::int32_t vid, int type, const void* body, std::size_t length,
                            const char* event_name) {
    append_zipped(out, make_header(vid, kModePlain, 0, event_name), static_cast<std::uint32_t>(type), body, length);
}

int BuildRequestPacket(std::string* out, int type, const void* body, std::size_t length, const char* event_name) {
    check_length(length);
    const std::int32_t vid = NextTaskVid();
    AppendRequestPacket(out, vid, type, body, length, event_name);
    return vid;
}

int BuildZipRequestPacket(std::string* out, int type, const void* body, std::size_t length,
                          const char* event_name) {
    check_length(length);
    const std::int32_t vid = NextTaskVid();
    AppendZipRequestPacket(out, vid, type, body, length, event_name);
    return vid;
}

std::string BuildClientReplyPacket(std::int32_t vid, const char key_tail[4], const void* payload,
                                   std::size_t length) {
    check_length(length);
    tagPROTOCOLHEADER header = make_header(vid, kModePlain, 0, nullptr);
    std::memcpy(header.key_name + kReplyKeyTailOffset, key_tail, kReplyKeyTailSize);
    std::string out;
    append_zipped(&out, header, kClientRequestType, payload, length);
    return out;
}

std::string BuildControlPacket(std::int32_t vid, std::uint32_t type) {
    std::string out;
    const auto header = make_header(vid, kModePlain, kDataHeaderSize, nullptr);
    const auto data_header = make_data_header(type);
    append(&out, &header, sizeof header);
    append(&out, &data_header, sizeof data_header);
    return out;
}

std::string BuildRemovePacket(std::int32_t vid) {
    const auto header = make_header(vid, kModeRemove, 0, nullptr);
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}
