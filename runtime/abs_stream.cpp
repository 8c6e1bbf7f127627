#include "runtime/abs_stream.h"

#include <algorithm>
#include <memory>

namespace {

constexpr i64 kCopyBlock = 61'440;

[[noreturn]] void Fail() { throw TAbsStream::kFailed; }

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
    if (n < 1) {
        src->SetPosition(0);
        n = src->GetSize();
        if (n < 1) return 0;
    }
    const i64 block = std::min(n, kCopyBlock);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[static_cast<std::size_t>(block)]);
    i64 copied = 0;
    while (copied < n) {
        const int got = src->Read(buf.get(), static_cast<int>(std::min(block, n - copied)));
        if (got <= 0) break;
        const i64 put = WriteFully(this, buf.get(), got);
        copied += put;
        if (put < got) break;
    }
    return copied;
}

void TAbsStream::LoadFromStream(TAbsStream* src) {
    if (!src) Fail();
    src->SetPosition(0);
    SetSize(0);
    CopyFrom(src, -1);
}

void freeTAbsStream(VRQ_State*, void* stream, int) { delete static_cast<TAbsStream*>(stream); }
