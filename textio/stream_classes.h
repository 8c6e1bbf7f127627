// The byte streams (runtime/abs_stream.h gives their common interface):
// TMemoryStream keeps its bytes in a TStream buffer, THandleStream works on
// an open file descriptor (which it never closes) and TFileStream opens or
// creates a named file for it (and closes it). The VRQ_Stream functions
// give C hosts the same objects.
//
// Failures inside the classes are thrown as the plain integer 255: a failed
// open or create, a memory position outside 0..size, an unknown seek
// origin, a failed truncate, growth or file write (a save or a load that
// the destination takes only part of). Reads and writes on a descriptor
// that fail give 0; a negative count reads or writes nothing. The C
// functions catch at their edge and give their failure value.
//
// A stream object belongs to one thread at a time.
#pragma once

#ifdef __cplusplus
#include <string>

#include "runtime/abs_stream.h"
#endif

#include "runtime/tstream.h"
#include "runtime/vrq_api.h"

struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)
VRQ_C_CLASS(TAbsStream)

#ifdef __cplusplus
class TMemoryStream : public TAbsStream {
public:
    i64 GetSize() override;
    void SetSize(i64 n) override;
    i64 GetPosition() override;
    void SetPosition(i64 p) override;
    int Read(void* buf, int n) override;
    int Write(const void* buf, int n) override;
    i64 Seek(i64 offset, int origin) override;
    // Reads the source from its start until it ends or has given the size
    // it reported; keeps exactly the bytes read. A reported size above the
    // load cap throws 255 before anything is allocated. The position is
    // only lowered when the content shrinks below it.
    void LoadFromStream(TAbsStream* src) override;
    ~TMemoryStream() override;

    void* Memory() { return buf_.data; }
    void Clear() { buf_.Clear(); }
    // Writes the whole content to dst (nothing for an empty stream); throws
    // 255 when dst takes less.
    void SaveToStream(TAbsStream* dst);
    void LoadFromFile(const char* name);
    void LoadFromFileW(const char16_t* name);
    // Creates (or truncates) the file and writes the whole content.
    void SaveToFile(const char* name);
    void SaveToFileW(const char16_t* name);
    // Above 65,536 bytes, cuts the content to the smallest halving that
    // stays above both the position and 65,536 bytes.
    void shrink();
    // Drops the first min(n, position) bytes, moving the rest to the start.
    void DiscardHead(u64 n);

    TStream& Buffer() { return buf_; }

private:
    TStream buf_;
};

class THandleStream : public TAbsStream {
public:
    THandleStream() = default;
    explicit THandleStream(int fd) : fd_(fd) {}

    void SetSize(i64 n) override;
    i64 GetPosition() override;
    void SetPosition(i64 p) override;
    int Read(void* buf, int n) override;
    int Write(const void* buf, int n) override;
    i64 Seek(i64 offset, int origin) override;

    int GetHandle() const { return fd_; }

protected:
    int fd_ = -1;
};

class TFileStream : public THandleStream {
public:
    // (mode & 0xFF00) == 0xFF00 creates the file (sharing mode & 0xFF, 16
    // for 0xFF); any other mode opens an existing file with that mode.
    TFileStream(const char* name, std::uint16_t mode, int rights = 0666);
    TFileStream(const char16_t* name, std::uint16_t mode, int rights = 0666);
    ~TFileStream() override;

    const std::string& GetFileName() const { return name_; }
    const std::u16string& GetFileNameW() const { return nameW_; }

private:
    std::string name_;
    std::u16string nameW_;
};

// The largest size TMemoryStream::LoadFromStream accepts from a source (64
// GiB unless set); 0 restores the default. Returns the previous cap.
u64 SetStreamLoadCap(u64 bytes);
u64 StreamLoadCap();

#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// Failure values: -1 for sizes, positions and copy counts, 0 for reads and
// writes, false for the setters and loads (a load into a file that takes
// only part of the source among them: what it took stays); a null stream
// fails.
VRQ_API i64 VRQ_StreamGetSize(TAbsStream* s);
VRQ_API bool VRQ_StreamSetSize(TAbsStream* s, i64 n);
VRQ_API i64 VRQ_StreamGetPosition(TAbsStream* s);
VRQ_API bool VRQ_StreamSetPosition(TAbsStream* s, i64 p);
VRQ_API int VRQ_StreamRead(TAbsStream* s, void* buf, int n);
VRQ_API int VRQ_StreamWrite(TAbsStream* s, const void* buf, int n);
VRQ_API i64 VRQ_StreamSeek(TAbsStream* s, i64 offset, int origin);
VRQ_API i64 VRQ_StreamCopyFrom(TAbsStream* s, TAbsStream* src, i64 n);
VRQ_API bool VRQ_StreamLoadFromStream(TAbsStream* s, TAbsStream* src);
// A new empty memory stream remembering L; null when it cannot be made.
VRQ_API TAbsStream* VRQ_StreamMemCreate(VRQ_State* L);
// The memory stream's bytes (null for another kind of stream).
VRQ_API void* VRQ_StreamMemGetBuf(TAbsStream* s);
// A new file stream, or null when the file cannot be opened or created.
VRQ_API TAbsStream* VRQ_StreamFileCreate(VRQ_State* L, const char* name, int mode);
VRQ_API TAbsStream* VRQ_StreamFileCreateW(VRQ_State* L, const char16_t* name, int mode);
// Null does nothing.
VRQ_API void VRQ_StreamFree(TAbsStream* s);

VRQ_EXTERN_C_END
