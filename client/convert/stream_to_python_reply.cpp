// The run-reply envelope and its data blobs.
#include <cstring>

#include "client/convert/reply_envelope.h"
#include "client/convert/stream_to_python.h"
#include "client/convert/stream_to_python_decoder.h"
#include "runtime/lobject.h"

namespace stm {

namespace {

// The view points into the stream's own bytes, so it lives only as long as they do. A nil reads as
// an empty view, just as a blob of length zero does; a tag other than these two fails.
std::string_view BinaryView(StreamDecoder& d) {
    const uint8_t tag = d.TakeU8();
    if (tag == VT_NIL) return {};
    CheckResultToException(tag == VT_BINARY);
    const uint64_t n = d.TakeCount();
    const unsigned char* p = d.Take(n);
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

std::string_view GBKStringView(StreamDecoder& d) {
    const uint8_t tag = d.TakeU8();
    CheckResultToException(tag == VT_STRING || tag == VT_LSTR);
    const uint64_t n = d.TakeCount();
    // One byte follows the text and is taken but left out of the view: for n = 2, three bytes are
    // consumed and two are returned.
    const unsigned char* p = d.Take(n + 1);
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

bool KeyIs(const py::object& key, const char* name) { return PyUnicode_CompareWithASCIIString(key.ptr(), name) == 0; }

}  // namespace

void MustStreamDecodeBinary(TStream& in, std::string_view* out) {
    StreamDecoder d(in);
    *out = BinaryView(d);
}

void MustStreamDecodeGBKString(TStream& in, std::string_view* out) {
    StreamDecoder d(in);
    *out = GBKStringView(d);
}

bool StreamDecodeReplyEnvelope(const void* buffer, std::size_t length, const ReplyFields& out) {
    // The usual envelope needs no Python objects for its keys.
    if (ReadPlainReplyEnvelope(buffer, length, out)) return true;
    BytesView view(buffer, length);
    StreamDecoder d(view);
    if (d.TakeU8() != VT_TABLE) return false;
    const uint64_t n = d.TakeCount();
    // Bounds the loop by the bytes at hand before an entry is read: with 60 bytes left, 10 entries
    // pass and 11 fail.
    CheckResultToException(6 * n <= d.Remaining());
    for (uint64_t i = 0; i < n; ++i) {
        py::object key = d.Value();
        if (!PyUnicode_Check(key.ptr())) {
            // The value must still be read, or the next key would be looked for in the middle of
            // it.
            d.Value();
        } else if (KeyIs(key, "errorno")) {
            py::object v = d.Value();
            // The cast runs even when the caller gave no errorno field, so a value that is no
            // int32 throws either way.
            const int32_t code = v.cast<int32_t>();
            if (out.errorno) *out.errorno = code;
        } else if (KeyIs(key, "errormsg")) {
            const std::string_view msg = GBKStringView(d);
            // An empty message leaves the caller's text as it was, while a nil one fails in
            // GBKStringView.
            if (!msg.empty() && out.errormsg) out.errormsg->assign(msg);
        } else if (KeyIs(key, "data")) {
            const std::string_view blob = BinaryView(d);
            if (out.data) *out.data = blob;
        } else if (KeyIs(key, "env")) {
            const std::string_view blob = BinaryView(d);
            if (out.env) *out.env = blob;
        } else {
            d.Value();
        }
    }
    return true;
}

py::object DecodeReplyBlob(std::string_view blob) {
    if (blob.empty()) return py::none();
    return DecodeStreamBytes(blob.data(), blob.size());
}

}  // namespace stm
