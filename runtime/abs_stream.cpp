#include "runtime/abs_stream.h"

#include <algorithm>
#include <memory>

namespace {

constexpr i64 kCopyBlock = 61'440;

[[noreturn]] void Fail() { throw TAbsStream::kFailed; }

struct Copied {
    i64 read = 0;     // bytes the source gave
    i64 written = 0;  // bytes the destination took
};

// The copy loop of CopyFrom and LoadFromStream: n bytes (n below 1: the
// whole source from its start) through a buffer of at most kCopyBlock
// bytes, until the source ends or the destination takes less than it was
// given.
Copied CopyBlocks(TAbsStream* dst, TAbsStream* src, i64 n) {
    Copied c;
    if (n < 1) {
        src->SetPosition(0);
        n = src->GetSize();
        if (n < 1) return c;
    }
    const i64 block = std::min(n, kCopyBlock);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[static_cast<std::size_t>(block)]);
    while (c.read < n) {
        const int got = src->Read(buf.get(), static_cast<int>(std::min(block, n - c.read)));
        if (got <= 0) break;
        c.read += got;
        const i64 put = WriteFully(dst, buf.get(), got);
        c.written += put;
        if (put < got) break;
    }
    return c;
}

}  // namespace

i64 WriteFully(TAbsStream* dst, const unsigned char* data, i64 n) {
    i64 done = 0;
    while (done < n) {
        const int w = dst->Write(data + done, static_cast<int>(std::min(n - done, TAbsStream::kMaxCall)));
        if (w <= 0) break;
        done += w;
    }
    return done;
}

TAbsStream::~TAbsStream() = default;

i64 TAbsStream::GetSize() {
    const i64 position = Seek(0, 1);
    const i64 size = Seek(0, 2);
    Seek(position, 0);
    return size;
}

i64 TAbsStream::CopyFrom(TAbsStream* src, i64 n) {
    if (!src) return 0;
    return CopyBlocks(this, src, n).written;
}

void TAbsStream::LoadFromStream(TAbsStream* src) {
    if (!src) Fail();
    src->SetPosition(0);
    SetSize(0);
    const Copied c = CopyBlocks(this, src, -1);
    if (c.written < c.read) Fail();
}

void freeTAbsStream(VRQ_State*, void* stream, int) { delete static_cast<TAbsStream*>(stream); }
