/*
 * Moves byte strings through stream objects in bounded pieces. The two script-value entry points
 * first ask LibraryIsStream for the underlying stream, then hand it to ReadStreamRest or
 * WriteStreamAll, which loop until everything has gone or the stream stops giving or taking bytes.
 * Exceptions from the stream or from allocation end as false inside those two.
 */
#include "text/text_streams.h"

#include <algorithm>

#include "runtime/abs_stream.h"
#include "text/library_seam.h"
#include "text/text_files.h"

namespace {

// The most one stream call is asked for.
constexpr std::uint64_t kChunk = std::uint64_t{1} << 30;

}  // namespace

bool ReadStreamRest(TAbsStream* stream, std::string& out) {
    out.clear();
    if (!stream) return false;
    try {
        const i64 size = stream->GetSize();
        const i64 position = stream->GetPosition();
        if (size < 0 || position < 0 || position > size) return false;
        const auto left = static_cast<std::uint64_t>(size - position);
        // The cap is tested before the resize, so an over-long remainder allocates nothing.
        if (left > TextFileReadCap() || left > out.max_size()) return false;
        out.resize(static_cast<std::size_t>(left));
        std::uint64_t got = 0;
        while (got < left) {
            // A request never exceeds 2^30, so it fits the int parameter whatever the remainder.
            const int r = stream->Read(out.data() + got, static_cast<int>(std::min(left - got, kChunk)));
            if (r <= 0) break;
            got += static_cast<std::uint64_t>(r);
        }
        out.resize(static_cast<std::size_t>(got));
        // At the end of the stream left is 0, so the result is true with out empty.
        return got == left;
    } catch (...) {
        out.clear();
        return false;
    }
}

bool WriteStreamAll(TAbsStream* stream, const std::string& s) {
    if (!stream) return false;
    try {
        std::uint64_t done = 0;
        while (done < s.size()) {
            const int w = stream->Write(s.data() + done, static_cast<int>(std::min<std::uint64_t>(s.size() - done, kChunk)));
            // Bytes accepted by earlier calls stay in the stream after this failure.
            if (w <= 0) return false;
            done += static_cast<std::uint64_t>(w);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool StrSaveToStream(VRQ_State* L, TObject* stream, std::string& s) {
    TAbsStream* target = nullptr;
    if (!LibraryIsStream(L, stream, &target)) return false;
    return WriteStreamAll(target, s);
}

bool StrLoadFromStream(VRQ_State* L, TObject* stream, std::string& out) {
    TAbsStream* source = nullptr;
    if (!LibraryIsStream(L, stream, &source)) return false;
    return ReadStreamRest(source, out);
}
