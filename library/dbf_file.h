// TDBF: a dBASE III table file (version byte 3, no memo file) of
// fixed-length records. It creates a file from field descriptors, opens an
// existing one, moves records between the file and its record buffer
// (read, write, append, delete, undelete), gets and sets field texts in the
// buffer, copies the structure or the contents to a new file and empties
// a file.
//
// Nothing throws: every operation leaves its outcome in Status() (0 success,
// negative codes below) and returns it. A file's sizes are not trusted: a
// header whose record length is shorter than its fields, or whose
// descriptors lie beyond the file, is refused; offsets are 64-bit.
//
// Processes that share a file exclude one another with advisory POSIX
// record locks on regions far beyond the data (0x40000000 and up, or one
// byte at 1000000000 + n), tried without blocking and retried with short
// sleeps until the lock time-out passes. One object is used by one thread at
// a time; unless mode bit 2 is set the stream lock (flockfile) is held from
// Open to Close. Close (or destruction) releases every lock and the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/vrq_api.h"

// Status codes.
inline constexpr int32_t kDbfOk = 0;
inline constexpr int32_t kDbfOpenFailed = -1;      // cannot open or create; Zap not allowed
inline constexpr int32_t kDbfReadFailed = -2;      // seek, read or header rewrite failed; bad header
inline constexpr int32_t kDbfWriteFailed = -3;     // write failed
inline constexpr int32_t kDbfRecordLocked = -11;   // record lock not had within the time-out
inline constexpr int32_t kDbfFileLocked = -12;     // whole-file lock not had within the time-out
inline constexpr int32_t kDbfHeadLockFailed = -15;
inline constexpr int32_t kDbfRecordUnlockFailed = -16;
inline constexpr int32_t kDbfFileUnlockFailed = -17;
inline constexpr int32_t kDbfNoField = -18;        // index out of range or unknown name
inline constexpr int32_t kDbfNoRecord = -20;       // record number outside 1..count
inline constexpr int32_t kDbfNoFields = -21;       // header length below 64

// Open-mode bits.
inline constexpr int32_t kDbfNoFileLock = 1;     // LockFile, UnlockFile and the append lock do nothing
inline constexpr int32_t kDbfNoStreamLock = 2;   // no flockfile; also no record or file locking
inline constexpr int32_t kDbfReadOnly = 4;
inline constexpr int32_t kDbfAllowZap = 8;       // with bit 1
inline constexpr int32_t kDbfLockOnRead = 16;
inline constexpr int32_t kDbfLockOnWrite = 32;
inline constexpr int32_t kDbfByteRangeLocks = 64;

// Largest field length, decimal count, record length and field count a new
// file can have (the format stores them in one byte, one byte, 16 bits and
// a 16-bit header length).
inline constexpr uint32_t kDbfMaxFieldLength = 255;
inline constexpr uint32_t kDbfMaxDecimals = 255;
inline constexpr uint32_t kDbfMaxRecordLength = 65535;
inline constexpr uint32_t kDbfMaxFields = 2046;

// One field descriptor: the name upper-cased, at most 11 bytes (not
// terminated when 11 long), never cut inside a GBK character; the bytes of
// its two-byte characters are kept as they are.
struct VRQ_API TDBFField {
    char Name[11] = {};
    char Type = 'C';
    uint32_t Offset = 0;
    uint32_t Length = 10;
    uint32_t Decimals = 0;

    TDBFField() = default;
    TDBFField(const char* name, char type, uint32_t length, uint32_t decimals);
    void SetField(const char* name, char type, uint32_t length, uint32_t decimals);
};

class VRQ_API TDBF {
public:
    TDBF() = default;
    ~TDBF();
    TDBF(const TDBF&) = delete;
    TDBF& operator=(const TDBF&) = delete;

    // ---- Files
    // Opens an existing file and loads its header and descriptors.
    virtual int32_t Open(const char* path, int32_t mode);
    // Creates a file with these fields and no record, then opens it with
    // mode 9. Refused (-1, nothing created) beyond the format's limits.
    virtual int32_t New(const char* path, const TDBFField* fields, uint32_t count);
    virtual int32_t Close();
    // Removes every record; only with mode bits 1 and 8.
    virtual int32_t Zap();
    virtual bool CopyStructToFile(const char* path);
    virtual bool CopyToFile(const char* path, bool withDeleted);

    // ---- Records (1-based)
    virtual int32_t ReadRecord(int32_t n);
    virtual int32_t WriteRecord(int32_t n);
    virtual int32_t AppendRecord();
    virtual int32_t DeleteRecord(int32_t n);
    virtual int32_t UndeleteRecord(int32_t n);

    int32_t ReadHead();
    // Sets the header date to today and rewrites the first 12 bytes.
    int32_t WriteHead();
    bool IsDelete() const;
    // Spaces over the whole buffer, flag byte included.
    void ClearRecordBuffer();
    void SetRecordBuffer(const char* text);

    // ---- Fields of the record buffer
    // The raw bytes, at most size - 1 of them (the whole field when size is
    // 0), and a NUL.
    int32_t GetField(uint32_t index, char* out, uint32_t size);
    int32_t GetField(const char* name, char* out, uint32_t size);
    int32_t GetField(const char* name, char& value);
    int32_t GetField(const char* name, short& value);
    int32_t GetField(const char* name, unsigned short& value);
    int32_t GetField(const char* name, unsigned int& value);
    int32_t GetField(const char* name, long& value);
    int32_t GetField(const char* name, unsigned long& value);
    int32_t GetField(const char* name, double& value);
    // 'N' and 'F': the text read as a number, in fixed notation with the
    // field's decimals (fewer when that is too wide; stars over the whole
    // field when even the integer part is), right-aligned; other types:
    // left-aligned, cut to the field. Spaces fill the rest.
    int32_t SetField(uint32_t index, const char* text);
    int32_t SetField(const char* name, const char* text);
    // Raw bytes, spaces after them.
    int32_t SetField(uint32_t index, const char* data, int32_t size);
    int32_t SetField(const char* name, char value);
    int32_t SetField(const char* name, int value);
    int32_t SetField(const char* name, unsigned int value);
    int32_t SetField(const char* name, short value);
    int32_t SetField(const char* name, unsigned short value);
    int32_t SetField(const char* name, long value);
    int32_t SetField(const char* name, unsigned long value);
    int32_t SetField(const char* name, double value);
    // Typed setter for a field given by index (the double form of the
    // import's writer).
    int32_t SetFieldDouble(uint32_t index, double value);
    // An integer by index: every digit kept (no trip through a double); in
    // 'N' and 'F' fields right-aligned with the field's decimals as zeros,
    // fewer when that is too wide, stars when the digits alone are.
    int32_t SetFieldInt64(uint32_t index, int64_t value);
    TDBFField* GetFieldInfo(uint32_t index);
    TDBFField* GetFieldInfo(const char* name);
    // The index of the field with this name (case-insensitive, first match),
    // or -1.
    int32_t FieldIndex(const char* name) const;

    // ---- Locks
    int32_t LockRecord(int32_t n);
    int32_t UnlockRecord(int32_t n);
    int32_t LockHead();
    int32_t UnlockHead();
    int32_t LockFile();
    int32_t UnlockFile();
    VRQ_INLINE_API void ClearError() { status_ = kDbfOk; }

    // ---- State
    int32_t Status() const { return status_; }
    bool IsOpen() const { return file_ != nullptr; }
    uint32_t FieldCount() const { return fieldCount_; }
    uint32_t RecordCount() const;
    uint16_t HeaderLength() const;
    uint16_t RecordLength() const;
    // Records that fit the file as it is now: the header's count, clamped to
    // what lies after the header.
    uint32_t RecordsInFile() const;
    // The record buffer (record length + 1 bytes), null while closed.
    char* RecordBuffer() { return buffer_; }
    const TDBFField* Fields() const { return fields_; }
    int32_t Mode() const { return mode_; }
    int32_t LockTimeout() const { return lockTimeout_; }
    // Seconds a lock is tried for (0: one try).
    void SetLockTimeout(int32_t seconds) { lockTimeout_ = seconds < 0 ? 0 : seconds; }

private:
    int32_t Fail(int32_t code);
    bool SeekTo(int64_t offset);
    int64_t RecordOffset(int32_t n) const;
    // Takes an exclusive lock on the region, retrying until the time-out;
    // false when not had.
    bool LockRegion(int64_t start, int64_t length);
    bool UnlockRegion(int64_t start, int64_t length);
    void RecordRegion(int32_t n, int64_t* start, int64_t* length) const;
    int64_t HeadLockOffset() const;
    void SetToday();
    void ReleaseAll();

    FILE* file_ = nullptr;
    uint8_t head_[12] = {};
    char* path_ = nullptr;
    char* buffer_ = nullptr;
    int32_t mode_ = 0;
    int32_t lockTimeout_ = 5;
    int32_t status_ = kDbfOk;
    uint32_t fieldCount_ = 0;
    TDBFField* fields_ = nullptr;
    int32_t fileLock_ = 0;  // 2 while LockFile holds the whole file
    bool streamLocked_ = false;
};

// The number a field's text holds (blanks around it allowed), read in the C
// locale whatever the process's locale; 0 for an empty or unreadable text.
double DbfReadReal(const char* text);
