/*
 * Walks the serialized table entry by entry with a bounds-checked cursor, turning each key into
 * one of four names and each value into a number or a view of the buffer. The helpers answer
 * nullopt at the first thing that does not fit the plain shape, and the reader then returns false
 * at once. Results gather in locals and reach the caller's fields only after the last entry has
 * passed. The views point into the caller's buffer, so it must outlive them.
 */
#include "client/convert/reply_envelope.h"

#include <cstring>
#include <optional>

#include "client/convert/stream_to_python.h"
#include "runtime/le_fields.h"
#include "runtime/lobject.h"
#include "runtime/value_stream.h"

namespace stm {

namespace {

// Bounds-checked reads over the envelope; a read past the end leaves the
// reader failed.
class EnvelopeBytes {
public:
    EnvelopeBytes(const void* buffer, std::size_t length)
        : cur_(static_cast<const unsigned char*>(buffer)), end_(cur_ + length) {}

    bool failed() const { return failed_; }
    std::uint64_t remaining() const { return static_cast<std::uint64_t>(end_ - cur_); }
    const unsigned char* take(std::uint64_t n) {
        // The length is compared with what is left before the pointer moves, so a huge n cannot
        // carry cur_ past end_. After one failure each later take gives null, even for a length
        // that would fit.
        if (failed_ || n > remaining()) {
            failed_ = true;
            return nullptr;
        }
        const unsigned char* p = cur_;
        cur_ += n;
        return p;
    }
    std::optional<std::uint8_t> tag() {
        const unsigned char* p = take(1);
        if (p == nullptr) return std::nullopt;
        return *p;
    }
    // A 32-bit count; a negative one fails.
    std::optional<std::uint64_t> count() {
        const unsigned char* p = take(4);
        if (p == nullptr) return std::nullopt;
        const std::int32_t v = le_fields::LoadI32(p);
        // Without this test a count of -1 would become an enormous unsigned length in the cast
        // below.
        if (v < 0) {
            failed_ = true;
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(v);
    }

private:
    const unsigned char* cur_;
    const unsigned char* end_;
    bool failed_ = false;
};

enum class Key { errorno, errormsg, data, env };

// Both string tags share one layout: the tag, a 32-bit count n, n bytes and one closing byte. The
// closing byte is consumed, so that the cursor lands on the next item, but stays out of the view:
// "env" takes 1 + 4 + 3 + 1 = 9 bytes.
std::optional<std::string_view> PlainText(EnvelopeBytes& in) {
    const std::optional<std::uint8_t> tag = in.tag();
    if (!tag || (*tag != VT_STRING && *tag != VT_LSTR)) return std::nullopt;
    const std::optional<std::uint64_t> n = in.count();
    if (!n) return std::nullopt;
    const unsigned char* p = in.take(*n + 1);
    if (p == nullptr) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(*n));
}

// A key of the plain shape: a text of exactly one of the four names.
std::optional<Key> PlainKey(EnvelopeBytes& in) {
    const std::optional<std::string_view> text = PlainText(in);
    if (!text) return std::nullopt;
    if (*text == "errorno") return Key::errorno;
    if (*text == "errormsg") return Key::errormsg;
    if (*text == "data") return Key::data;
    if (*text == "env") return Key::env;
    return std::nullopt;
}

// An int that fits 32 bits, as the full reader casts it.
std::optional<std::int32_t> PlainCode(EnvelopeBytes& in) {
    const std::optional<std::uint8_t> tag = in.tag();
    if (!tag) return std::nullopt;
    if (*tag == VT_INT) {
        const unsigned char* p = in.take(4);
        if (p == nullptr) return std::nullopt;
        return le_fields::LoadI32(p);
    }
    if (*tag == VT_INT64) {
        const unsigned char* p = in.take(8);
        if (p == nullptr) return std::nullopt;
        const std::int64_t v = le_fields::LoadI64(p);
        // A 64-bit 2147483647 is accepted; 2147483648 makes the whole envelope count as not plain.
        if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    return std::nullopt;
}

std::optional<std::string_view> PlainBinary(EnvelopeBytes& in) {
    const std::optional<std::uint8_t> tag = in.tag();
    if (!tag) return std::nullopt;
    // Nil gives an empty view, not nullopt, which would mean failure. A nil "data" or "env"
    // therefore still overwrites the caller's field, unlike a key that is absent.
    if (*tag == VT_NIL) return std::string_view();
    if (*tag != VT_BINARY) return std::nullopt;
    const std::optional<std::uint64_t> n = in.count();
    if (!n) return std::nullopt;
    const unsigned char* p = in.take(*n);
    if (p == nullptr) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(*n));
}

}  // namespace

bool ReadPlainReplyEnvelope(const void* buffer, std::size_t length, const ReplyFields& out) {
    // The full reader reads each key and value at a depth of one.
    if (VRQ_GetMaxStreamDepth() < 1) return false;
    EnvelopeBytes in(buffer, length);
    const std::optional<std::uint8_t> tag = in.tag();
    if (!tag || *tag != VT_TABLE) return false;
    const std::optional<std::uint64_t> n = in.count();
    // Even an empty text key takes 6 bytes (tag, 4-byte count, closing byte), so a count that the
    // remaining bytes cannot hold is turned down before the loop. The count is below 2^31, so the
    // product cannot overflow 64 bits.
    if (!n || 6 * *n > in.remaining()) return false;
    // Gathered first: nothing changes unless the whole envelope is plain.
    std::optional<std::int32_t> errorno;
    std::optional<std::string_view> errormsg;
    std::optional<std::string_view> data;
    std::optional<std::string_view> env;
    // A key that comes twice replaces its earlier value; only an empty "errormsg" does not: "busy"
    // followed by "" keeps "busy".
    for (std::uint64_t i = 0; i < *n; ++i) {
        const std::optional<Key> key = PlainKey(in);
        if (!key) return false;
        switch (*key) {
            case Key::errorno:
                errorno = PlainCode(in);
                if (!errorno) return false;
                break;
            case Key::errormsg: {
                const std::optional<std::string_view> text = PlainText(in);
                if (!text) return false;
                // An empty message leaves the one set before.
                if (!text->empty()) errormsg = text;
                break;
            }
            case Key::data:
                data = PlainBinary(in);
                if (!data) return false;
                break;
            case Key::env:
                env = PlainBinary(in);
                if (!env) return false;
                break;
        }
    }
    // A field is written only if its key was present and the caller gave a pointer for it;
    // otherwise it keeps its old value.
    if (errorno && out.errorno) *out.errorno = *errorno;
    if (errormsg && out.errormsg) out.errormsg->assign(*errormsg);
    if (data && out.data) *out.data = *data;
    if (env && out.env) *out.env = *env;
    return true;
}

}  // namespace stm
