/*
 * Moves bytes between a memory buffer, open descriptors and named files through one stream
 * interface. The memory stream's file loads and saves open a temporary file stream and hand it to
 * the stream-to-stream versions, so size checks and short transfers are handled in one place. The
 * descriptor methods keep no position of their own and pass their work to the VRQ_File calls. The
 * C functions run the class methods inside a wrapper that turns exceptions into failure values.
 * The load cap is process-wide, while other state belongs to a single stream.
 */
#include "textio/stream_classes.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "runtime/vrqv2g.h"
#include "textio/file_functions.h"

namespace {

constexpr u64 kDefaultLoadCap = u64{1} << 36;
constexpr u64 kShrinkFloor = 65'536;

// Atomic because streams on different threads read the one cap while a host may be changing it.
std::atomic<u64> g_loadCap{kDefaultLoadCap};

[[noreturn]] void Fail() { throw TAbsStream::kFailed; }

}  // namespace

// The exchange stores the new cap and fetches the old one in a single step, so two concurrent
// callers each get the value they really replaced.
u64 SetStreamLoadCap(u64 bytes) { return g_loadCap.exchange(bytes ? bytes : kDefaultLoadCap); }
u64 StreamLoadCap() { return g_loadCap.load(); }

// ---- TMemoryStream ---------------------------------------------------------

TMemoryStream::~TMemoryStream() = default;

i64 TMemoryStream::GetSize() { return static_cast<i64>(buf_.size); }

void TMemoryStream::SetSize(i64 n) {
    // Must come before the cast, which would turn -1 into an enormous unsigned size.
    if (n < 0) Fail();
    buf_.SetSize(static_cast<unsigned long>(n));
}

i64 TMemoryStream::GetPosition() { return static_cast<i64>(buf_.position); }

void TMemoryStream::SetPosition(i64 p) {
    // A position equal to the size is valid and means the end; there is no seeking past it as
    // there is in a file.
    if (p < 0 || static_cast<u64>(p) > buf_.size) Fail();
    buf_.position = static_cast<u64>(p);
}

int TMemoryStream::Read(void* buf, int n) {
    if (n <= 0 || !buf) return 0;
    return static_cast<int>(buf_.Read(buf, static_cast<unsigned long>(n)));
}

int TMemoryStream::Write(const void* buf, int n) {
    if (n <= 0 || !buf) return 0;
    buf_.Write(buf, static_cast<unsigned long>(n));
    return n;
}

i64 TMemoryStream::Seek(i64 offset, int origin) {
    i64 base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = GetPosition(); break;
    case 2: base = GetSize(); break;
    default: Fail();
    }
    // Tested before the addition because signed overflow is undefined. With base 10 and offset
    // INT64_MAX the limit is 0, and 10 > 0 fails. The sign test on offset keeps the subtraction
    // itself from overflowing.
    if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset)) Fail();
    SetPosition(base + offset);
    return GetPosition();
}

void TMemoryStream::LoadFromStream(TAbsStream* src) {
    // Loading a stream from itself would resize the very buffer being read.
    if (!src || src == this) Fail();
    src->SetPosition(0);
    const i64 size = src->GetSize();
    if (size < 0 || static_cast<u64>(size) > StreamLoadCap() || static_cast<u64>(size) > TStream::kMaxCapacity) Fail();
    // The buffer gets its full size first, so the loop can read straight into it without resizing
    // on the way.
    SetSize(size);
    i64 got = 0;
    while (got < size) {
        // Read takes an int count, so a large source is fetched in pieces of at most kMaxCall
        // bytes.
        const int r = src->Read(buf_.data + got, static_cast<int>(std::min(size - got, kMaxCall)));
        // A source that reports 100 bytes but gives 60 and then 0 stops here with got at 60, and
        // the size is cut to 60 below.
        if (r <= 0) break;
        got += r;
    }
    // Only what was read is content.
    if (got < size) SetSize(got);
}

void TMemoryStream::SaveToStream(TAbsStream* dst) {
    if (!dst) Fail();
    const i64 size = GetSize();
    if (size == 0) return;
    if (WriteFully(dst, buf_.data, size) != size) Fail();
}

void TMemoryStream::LoadFromFile(const char* name) {
    // Mode 48 has no bits in 0xFF00, so an existing file is opened. The local object closes it
    // again, also when the load throws.
    TFileStream file(name, 48);
    LoadFromStream(&file);
}

void TMemoryStream::LoadFromFileW(const char16_t* name) {
    TFileStream file(name, 48);
    LoadFromStream(&file);
}

void TMemoryStream::SaveToFile(const char* name) {
    // The file is made before anything is written, so an empty stream still leaves an empty file.
    TFileStream file(name, 0xFF00, 0666);
    SaveToStream(&file);
}

void TMemoryStream::SaveToFileW(const char16_t* name) {
    TFileStream file(name, 0xFF00, 0666);
    SaveToStream(&file);
}

void TMemoryStream::shrink() {
    const u64 size = buf_.size;
    if (size <= kShrinkFloor) return;
    // With size 1,048,576 and position 100,000 the candidate falls to 524,288, 262,144 and
    // 131,072, then stops because 65,536 is not above the position.
    u64 candidate = size;
    while (candidate / 2 > buf_.position && candidate / 2 > kShrinkFloor) candidate /= 2;
    if (candidate < size) buf_.SetSize(candidate);
}

void TMemoryStream::DiscardHead(u64 n) {
    if (n > buf_.position) n = buf_.position;
    if (n == 0) return;
    // Only the bytes between n and the position move: with position 100 and n 30, 70 bytes go to
    // the start. The ranges may overlap, hence memmove.
    std::memmove(buf_.data, buf_.data + n, buf_.position - n);
    // Lowered before shrink, which uses the position as a bound for its halving.
    buf_.position -= n;
    shrink();
}

// ---- THandleStream ---------------------------------------------------------

void THandleStream::SetSize(i64 n) {
    // Moves the descriptor to n as well, so the next write continues at the new end.
    SetPosition(n);
    if (n < 0 || ::ftruncate(fd_, n) != 0) Fail();
}

// A move by 0 from the current place reports the offset held by the descriptor.
i64 THandleStream::GetPosition() { return Seek(0, 1); }

void THandleStream::SetPosition(i64 p) { Seek(p, 0); }

int THandleStream::Read(void* buf, int n) {
    if (n <= 0) return 0;
    const int r = VRQ_FileRead(fd_, buf, n);
    // Errors are folded into 0, so a caller cannot tell them from the end of the data.
    return r < 0 ? 0 : r;
}

int THandleStream::Write(const void* buf, int n) {
    if (n <= 0) return 0;
    const int w = VRQ_FileWrite(fd_, buf, n);
    return w < 0 ? 0 : w;
}

i64 THandleStream::Seek(i64 offset, int origin) { return VRQ_FileSeek(fd_, offset, origin); }

// ---- TFileStream -----------------------------------------------------------

namespace {

bool IsCreate(std::uint16_t mode) { return (mode & 0xFF00) == 0xFF00; }
// The low byte of a create mode: 0xFFFF gives 16, 0xFF20 gives 32.
std::uint32_t CreateShare(std::uint16_t mode) {
    const std::uint32_t share = mode & 0xFF;
    return share == 0xFF ? 16 : share;
}

}  // namespace

TFileStream::TFileStream(const char* name, std::uint16_t mode, int rights) {
    fd_ = IsCreate(mode) ? VRQ_FileCreateEx2(name, CreateShare(mode), static_cast<std::uint32_t>(rights))
                         : VRQ_FileOpen(name, mode);
    if (fd_ == -1) Fail();
    // The descriptor is already open here, and a constructor that throws never runs its own
    // destructor, so the handler has to close it.
    try {
        name_ = name;
        nameW_ = vrqv2g::MultiToU16(name, 0);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

TFileStream::TFileStream(const char16_t* name, std::uint16_t mode, int rights) {
    fd_ = IsCreate(mode) ? VRQ_FileCreateEx2W(name, CreateShare(mode), static_cast<std::uint32_t>(rights))
                         : VRQ_FileOpenW(name, mode);
    if (fd_ == -1) Fail();
    try {
        nameW_ = name;
        name_ = vrqv2g::Char16ToString(name, 0);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

TFileStream::~TFileStream() {
    if (fd_ != -1) VRQ_FileClose(fd_);
}

// ---- C interface -----------------------------------------------------------

namespace {

// R is deduced from the failure value. That is why callers write i64{-1}: a plain -1 would make R
// an int and cut large sizes.
template <class R, class Fn>
R Guard(TAbsStream* s, R failure, Fn&& fn) {
    if (!s) return failure;
    try {
        return fn();
    } catch (...) {
        return failure;
    }
}

}  // namespace

extern "C" {

i64 VRQ_StreamGetSize(TAbsStream* s) { return Guard(s, i64{-1}, [&] { return s->GetSize(); }); }
bool VRQ_StreamSetSize(TAbsStream* s, i64 n) {
    return Guard(s, false, [&] {
        s->SetSize(n);
        return true;
    });
}
i64 VRQ_StreamGetPosition(TAbsStream* s) { return Guard(s, i64{-1}, [&] { return s->GetPosition(); }); }
bool VRQ_StreamSetPosition(TAbsStream* s, i64 p) {
    return Guard(s, false, [&] {
        s->SetPosition(p);
        return true;
    });
}
int VRQ_StreamRead(TAbsStream* s, void* buf, int n) { return Guard(s, 0, [&] { return s->Read(buf, n); }); }
int VRQ_StreamWrite(TAbsStream* s, const void* buf, int n) { return Guard(s, 0, [&] { return s->Write(buf, n); }); }
i64 VRQ_StreamSeek(TAbsStream* s, i64 offset, int origin) {
    return Guard(s, i64{-1}, [&] { return s->Seek(offset, origin); });
}
i64 VRQ_StreamCopyFrom(TAbsStream* s, TAbsStream* src, i64 n) {
    // A null source is caught here, before CopyFrom is called.
    return Guard(s, i64{-1}, [&] { return src ? s->CopyFrom(src, n) : i64{-1}; });
}
bool VRQ_StreamLoadFromStream(TAbsStream* s, TAbsStream* src) {
    return Guard(s, false, [&] {
        s->LoadFromStream(src);
        return true;
    });
}

TAbsStream* VRQ_StreamMemCreate(VRQ_State* L) {
    auto* s = new (std::nothrow) TMemoryStream();
    if (s) s->L = L;
    return s;
}

void* VRQ_StreamMemGetBuf(TAbsStream* s) {
    // The cast gives null both for a null stream and for another kind of stream.
    auto* m = dynamic_cast<TMemoryStream*>(s);
    return m ? m->Memory() : nullptr;
}

TAbsStream* VRQ_StreamFileCreate(VRQ_State*, const char* name, int mode) {
    if (!name) return nullptr;
    try {
        return new TFileStream(name, static_cast<std::uint16_t>(mode), 0666);
    } catch (...) {
        return nullptr;
    }
}

TAbsStream* VRQ_StreamFileCreateW(VRQ_State*, const char16_t* name, int mode) {
    if (!name) return nullptr;
    try {
        return new TFileStream(name, static_cast<std::uint16_t>(mode), 0666);
    } catch (...) {
        return nullptr;
    }
}

// The destructor is virtual, so freeing a file stream also closes its file.
void VRQ_StreamFree(TAbsStream* s) { delete s; }

}  // extern "C"
