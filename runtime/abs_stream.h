// The interface of a byte stream: a size, a position and virtual read,
// write and seek, with copying and loading written once over them. The
// memory, handle and file streams (textio/stream_classes.h) implement it;
// the text functions read and write any stream through it.
//
// Failures are thrown as the plain integer kFailed (255). A stream object
// belongs to one thread at a time.
#pragma once

#include "runtime/vrq_api.h"

struct VRQ_State;

class TAbsStream {
public:
    static constexpr int kFailed = 255;
    // The most bytes one Read or Write call is asked for.
    static constexpr i64 kMaxCall = i64{1} << 30;

    TAbsStream() = default;
    TAbsStream(const TAbsStream&) = delete;
    TAbsStream& operator=(const TAbsStream&) = delete;

    // Measured by seeking to the end and back.
    virtual i64 GetSize();
    virtual void SetSize(i64 n) = 0;
    virtual i64 GetPosition() = 0;
    virtual void SetPosition(i64 p) = 0;
    virtual int Read(void* buf, int n) = 0;
    virtual int Write(const void* buf, int n) = 0;
    // origin 0 from the start, 1 from the position, 2 from the end.
    virtual i64 Seek(i64 offset, int origin) = 0;
    // Copies n bytes from the source's position (n below 1: the whole
    // source from its start) through a buffer of at most 61,440 bytes;
    // stops early when the source ends or this stream takes no more.
    // Returns the bytes copied.
    virtual i64 CopyFrom(TAbsStream* src, i64 n);
    // This stream's content becomes the source's whole content, read from
    // its start until it ends. Throws 255 when this stream takes fewer bytes
    // than the source gave (a full disk): what it took stays.
    virtual void LoadFromStream(TAbsStream* src);
    virtual ~TAbsStream();

    VRQ_State* L = nullptr;  // set by VRQ_StreamMemCreate; not used here
};

// Writes all n bytes through dst's Write, at most kMaxCall a call; the bytes
// written (fewer when a write takes nothing).
i64 WriteFully(TAbsStream* dst, const unsigned char* data, i64 n);

// The release function of the stream family's native objects: deletes the
// stream. The script library's stream classes register it.
void freeTAbsStream(VRQ_State* L, void* stream, int tag);
