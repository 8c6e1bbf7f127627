/*
 * Keeps a DBF table open through a stdio stream and works on one record at a time. Open loads the
 * header into head_, lays out fields_ and allocates buffer_; ReadRecord fills that buffer, the
 * field getters and setters work inside it, and WriteRecord or AppendRecord sends it back to disk.
 * Counts and lengths are decoded from head_ whenever they are asked for, so rereading the header
 * changes them at once. Results go through status_, and fcntl locks on agreed byte ranges
 * coordinate with other processes. ReleaseAll returns the object to its empty state and runs
 * before a new file is taken.
 */
#include "library/dbf_file.h"

#include <fcntl.h>
#include <locale.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "runtime/libc_calls.h"
#include "runtime/vrqv2g.h"
#include "text/multibyte.h"

namespace {

// Lock positions are only numbers that cooperating programs agree on; fcntl accepts ranges past
// the end of the file, and no data is read or written there. The file lock covers 0x40000000 to
// 0x7FFFFFFE, which includes the head lock of the byte-range scheme.
constexpr int64_t kRangeLockBase = 0x40000000;
constexpr int64_t kHeadRangeLock = 0x40000001;
constexpr int64_t kFileLockLength = 0x3FFFFFFF;
constexpr int64_t kByteLockBase = 1000000000;
constexpr int64_t kHeadByteLock = 1000000001;
// Mode bits that Open clears when kDbfNoStreamLock is given.
constexpr int32_t kLockBits = 16 | 32 | 64 | 128;
constexpr auto kLockRetryPause = std::chrono::milliseconds(20);

// The header's numbers are little-endian; building them byte by byte makes the host's byte order
// and the pointer's alignment irrelevant. Bytes 61 00 (hex) give 97.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header bytes 1 to 3 hold year, month and day. tm_year counts from 1900, so 2031 is 131 and is
// stored as 31; tm_mon counts from 0, hence the 1 added.
void TodayInto(uint8_t* head) {
    const time_t now = time(nullptr);
    struct tm t{};
    LocalTime(&now, &t);
    head[1] = static_cast<uint8_t>(t.tm_year % 100);
    head[2] = static_cast<uint8_t>(t.tm_mon + 1);
    head[3] = static_cast<uint8_t>(t.tm_mday);
}

// Fixed notation with `decimals` decimals into out; the length. out must
// hold kFixedMax bytes: 309 integer digits, a sign, a point and up to 255
// decimals.
constexpr size_t kFixedMax = 600;
size_t Fixed(double v, uint32_t decimals, char* out) {
    const auto r = std::to_chars(out, out + kFixedMax, v, std::chars_format::fixed, static_cast<int>(decimals));
    return r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
}

// The value right-aligned in a number field of `width` bytes: with the
// field's decimals when it fits, else with as many as fit, else stars (a
// cut-off number would read back as another value).
void PutNumber(char* field, uint32_t width, uint32_t decimals, double v) {
    std::memset(field, ' ', width);
    char text[kFixedMax];
    size_t n = Fixed(v, decimals, text);
    if (n > width && decimals > 0) {
        // Each decimal dropped frees one byte, so the excess tells how many to drop. For 1234.5678
        // in a field of width 7 with 3 decimals, "1234.568" is one byte too long, and 2 decimals
        // give "1234.57".
        const size_t excess = n - width;
        uint32_t d = excess >= decimals ? 0 : static_cast<uint32_t>(decimals - excess);
        // Rounding to fewer decimals can add an integer digit, so one attempt may not be enough.
        // 9.996 in width 4 with 3 decimals goes from "9.996" to "10.00", still 5 bytes, and then
        // to "10.0", which fits.
        for (;;) {
            n = Fixed(v, d, text);
            if (n <= width || d == 0) break;
            --d;
        }
    }
    if (n > width) {
        std::memset(field, '*', width);
        return;
    }
    std::memcpy(field + (width - n), text, n);
}

// An integer right-aligned in a number field: every digit, then the
// field's decimals as zeros, as many of them as fit; stars when the digits
// alone do not fit.
void PutInteger(char* field, uint32_t width, uint32_t decimals, int64_t v) {
    char text[24 + 1 + kDbfMaxDecimals];
    size_t n = static_cast<size_t>(std::to_chars(text, text + 24, v).ptr - text);
    if (n > width) {
        std::memset(field, '*', width);
        return;
    }
    const size_t room = width - n;  // a point and at least one decimal need two
    const size_t d = room >= 2 ? std::min<size_t>(decimals, room - 1) : 0;
    if (d > 0) {
        text[n++] = '.';
        std::memset(text + n, '0', d);
        n += d;
    }
    std::memset(field, ' ', width - n);
    std::memcpy(field + (width - n), text, n);
}

int64_t Elapsed(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TDBFField::TDBFField(const char* name, char type, uint32_t length, uint32_t decimals) {
    SetField(name, type, length, decimals);
    Offset = 0;
}

void TDBFField::SetField(const char* name, char type, uint32_t length, uint32_t decimals) {
    // Clearing first gives short names their NUL padding, which New copies into the file. A name
    // that uses every byte has no terminator, so readers of Name must bound its length.
    std::memset(Name, 0, sizeof Name);
    if (name != nullptr) {
        // At most 11 bytes, not cutting a GBK character; the letters of its
        // one-byte characters upper-cased (a second byte is no letter).
        const size_t n = strnlen(name, sizeof Name + 1);
        const size_t kept = n > sizeof Name ? gbk::CharStart(name, n, sizeof Name) : n;
        for (size_t i = 0; i < kept;) {
            const size_t width = gbk::CharLenAt(name, kept, i);
            const char c = name[i];
            Name[i] = width == 1 && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            if (width == 2) Name[i + 1] = name[i + 1];
            i += width;
        }
    }
    Type = type;
    Length = length;
    Decimals = decimals;
}

TDBF::~TDBF() { ReleaseAll(); }

// Records a failure and returns it in one step. The field getters and setters do not reset status_
// on success but return it as it stands, so an earlier failure stays visible until an operation
// that starts by setting kDbfOk.
int32_t TDBF::Fail(int32_t code) {
    status_ = code;
    return code;
}

uint32_t TDBF::RecordCount() const { return Get32(head_ + 4); }
uint16_t TDBF::HeaderLength() const { return Get16(head_ + 8); }
uint16_t TDBF::RecordLength() const { return Get16(head_ + 10); }

// Counts the whole records the file really has room for, capped by the header's count. With a
// 97-byte header, 11-byte records and a 132-byte file, 35 / 11 gives 3 even if the header claims
// 5. Without an open file, or if fstat fails, it is 0.
uint32_t TDBF::RecordsInFile() const {
    if (file_ == nullptr || RecordLength() == 0) return 0;
    struct stat st{};
    if (fstat(fileno(file_), &st) != 0 || st.st_size <= HeaderLength()) return 0;
    const uint64_t fit = static_cast<uint64_t>(st.st_size - HeaderLength()) / RecordLength();
    return fit < RecordCount() ? static_cast<uint32_t>(fit) : RecordCount();
}

bool TDBF::SeekTo(int64_t offset) { return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0; }

// Records are numbered from 1: with a 97-byte header and 11-byte records, record 3 starts at 97 +
// 2 * 11 = 119. The arithmetic is 64-bit because the product can pass 32 bits.
int64_t TDBF::RecordOffset(int32_t n) const {
    return int64_t{HeaderLength()} + (int64_t{n} - 1) * int64_t{RecordLength()};
}

void TDBF::SetToday() { TodayInto(head_); }

// The file lock goes first because UnlockFile needs the stream and flushes it, and the stream lock
// must be given up before fclose. UnlockFile also writes status_, so callers set their own status
// after this call. Calling it on an empty object does no harm, since the pointers are null.
void TDBF::ReleaseAll() {
    if (file_ != nullptr) {
        if (fileLock_ != 0) UnlockFile();
        if (streamLocked_) funlockfile(file_);
        fclose(file_);
    }
    file_ = nullptr;
    streamLocked_ = false;
    fileLock_ = 0;
    std::free(path_);
    path_ = nullptr;
    delete[] buffer_;
    buffer_ = nullptr;
    delete[] fields_;
    fields_ = nullptr;
    fieldCount_ = 0;
    std::memset(head_, 0, sizeof head_);
}

int32_t TDBF::Open(const char* path, int32_t mode) {
    ReleaseAll();
    status_ = kDbfOk;
    if (path == nullptr) return Fail(kDbfOpenFailed);
    path_ = strdup(path);
    mode_ = mode;
    // The file must already exist in either mode. The "e" makes the descriptor close on exec, so a
    // child program does not inherit it.
    file_ = fopen(path, (mode & kDbfReadOnly) ? "rbe" : "rb+e");
    if (file_ == nullptr || path_ == nullptr) {
        ReleaseAll();
        return Fail(kDbfOpenFailed);
    }
    if (mode_ & kDbfNoStreamLock) {
        mode_ &= ~kLockBits;
    } else {
        // Holds the stream's own lock until ReleaseAll, so stdio calls on it from other threads
        // wait. Only the owning thread may unlock it, so the object has to be used and closed on
        // the thread that opened it.
        flockfile(file_);
        streamLocked_ = true;
    }
    int32_t code = kDbfOk;
    std::vector<uint8_t> desc;
    if (!SeekTo(0) || fread(head_, 1, sizeof head_, file_) != sizeof head_ || HeaderLength() == 0 ||
        RecordLength() == 0) {
        code = kDbfReadFailed;
    } else if (HeaderLength() < 64) {
        code = kDbfNoFields;
    } else {
        // The division drops the end byte after the descriptors: a header of 97 bytes gives 97 /
        // 32 - 1 = 2 fields.
        const uint32_t count = HeaderLength() / 32 - 1;
        desc.resize(size_t{count} * 32);
        fields_ = new (std::nothrow) TDBFField[count];
        if (fields_ == nullptr || !SeekTo(32) || fread(desc.data(), 1, desc.size(), file_) != desc.size()) {
            code = kDbfReadFailed;
        } else {
            // Byte 0 of a record is its deletion mark, so the first field starts at 1. Offsets are
            // summed from the lengths, and the offset stored in each descriptor is not consulted.
            uint64_t offset = 1;
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* d = desc.data() + size_t{i} * 32;
                TDBFField& f = fields_[i];
                std::memcpy(f.Name, d, sizeof f.Name);
                f.Type = static_cast<char>(d[11]);
                f.Offset = static_cast<uint32_t>(offset);
                f.Length = d[16];
                f.Decimals = d[17];
                offset += f.Length;
            }
            // The buffer is the header's record length: fields laid out
            // beyond it would be read and written past its end.
            if (offset > RecordLength()) code = kDbfReadFailed;
            fieldCount_ = count;
        }
        if (code == kDbfOk) {
            // The extra byte stays NUL, since record reads and writes cover RecordLength() bytes
            // only. The buffer starts as zero bytes, not blanks.
            buffer_ = new (std::nothrow) char[size_t{RecordLength()} + 1]();
            if (buffer_ == nullptr) code = kDbfReadFailed;
        }
    }
    if (code != kDbfOk) {
        ReleaseAll();
        return Fail(code);
    }
    return status_;
}

// Creates or overwrites the file with an empty table and opens it. Arguments are checked before
// anything is released, so a refused call leaves the current table open. With no fields the file
// is still written, but Open then returns kDbfNoFields.
int32_t TDBF::New(const char* path, const TDBFField* fields, uint32_t count) {
    status_ = kDbfOk;
    if (path == nullptr || (count > 0 && fields == nullptr) || count > kDbfMaxFields) return Fail(kDbfOpenFailed);
    uint64_t recordLength = 1;
    for (uint32_t i = 0; i < count; ++i) {
        if (fields[i].Length > kDbfMaxFieldLength || fields[i].Decimals > kDbfMaxDecimals)
            return Fail(kDbfOpenFailed);
        recordLength += fields[i].Length;
    }
    if (recordLength > kDbfMaxRecordLength) return Fail(kDbfOpenFailed);
    // The fixed 32-byte head, 32 bytes per field and the 0x0D end byte: two fields give 97.
    const uint32_t headerLength = 32 * count + 33;
    std::vector<uint8_t> header(headerLength, 0);
    header[0] = 3;
    TodayInto(header.data());
    Put16(header.data() + 8, headerLength);
    uint32_t offset = 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* d = header.data() + 32 + size_t{i} * 32;
        std::memcpy(d, fields[i].Name, sizeof fields[i].Name);
        d[11] = static_cast<uint8_t>(fields[i].Type);
        Put32(d + 12, offset);
        d[16] = static_cast<uint8_t>(fields[i].Length);
        d[17] = static_cast<uint8_t>(fields[i].Decimals);
        offset += fields[i].Length;
    }
    Put16(header.data() + 10, offset);
    header[headerLength - 1] = 0x0D;
    // Only released once the header is complete, so the fields passed in may be this object's own
    // fields_.
    ReleaseAll();
    FILE* f = fopen(path, "wbe");
    if (f == nullptr) return Fail(kDbfOpenFailed);
    const bool written = fwrite(header.data(), 1, header.size(), f) == header.size();
    // fclose runs first in the test, so the stream is closed even after a short write, and an
    // error in its final flush is noticed too.
    if (fclose(f) != 0 || !written) return Fail(kDbfWriteFailed);
    // Reopened with the two mode bits that Zap demands.
    return Open(path, kDbfNoFileLock | kDbfAllowZap);
}

int32_t TDBF::Close() {
    ReleaseAll();
    status_ = kDbfOk;
    return status_;
}

// Refreshes head_ from disk, which is how records appended by others become visible to RecordCount
// and to the range checks that use it.
int32_t TDBF::ReadHead() {
    if (file_ == nullptr || !SeekTo(0) || fread(head_, 1, sizeof head_, file_) != sizeof head_)
        return Fail(kDbfReadFailed);
    return status_;
}

int32_t TDBF::WriteHead() {
    if (file_ == nullptr) return Fail(kDbfReadFailed);
    SetToday();
    if (!SeekTo(0) || fwrite(head_, 1, sizeof head_, file_) != sizeof head_ || fflush(file_) != 0)
        return Fail(kDbfReadFailed);
    return status_;
}

// Removes every record while keeping the fields. Both mode bits must be set, otherwise nothing is
// touched.
int32_t TDBF::Zap() {
    status_ = kDbfOk;
    if (file_ == nullptr || (mode_ & (kDbfNoFileLock | kDbfAllowZap)) != (kDbfNoFileLock | kDbfAllowZap))
        return Fail(kDbfOpenFailed);
    head_[0] = 3;
    Put32(head_ + 4, 0);
    SetToday();
    // Buffered record writes have to go out before the cut; flushed later, they would extend the
    // file again.
    fflush(file_);
    if (ftruncate(fileno(file_), HeaderLength()) != 0) return Fail(kDbfWriteFailed);
    if (SeekTo(0)) {
        fwrite(head_, 1, sizeof head_, file_);
        fflush(file_);
    }
    return status_;
}

// Replaces the buffer with record n, counted from 1; unsaved changes in the buffer are lost.
int32_t TDBF::ReadRecord(int32_t n) {
    status_ = kDbfOk;
    if (file_ == nullptr || n < 1 || static_cast<uint32_t>(n) > RecordCount()) return Fail(kDbfNoRecord);
    const bool lock = (mode_ & kDbfLockOnRead) != 0;
    if (lock && LockRecord(n) != kDbfOk) return status_;
    const size_t length = RecordLength();
    const bool read = SeekTo(RecordOffset(n)) && fread(buffer_, 1, length, file_) == length;
    // Locking and unlocking reset status_, so the outcome of the read is kept aside and applied
    // last; a failed read outranks a failed unlock.
    if (lock && UnlockRecord(n) != kDbfOk) status_ = kDbfRecordUnlockFailed;
    if (!read) status_ = kDbfReadFailed;
    return status_;
}

int32_t TDBF::WriteRecord(int32_t n) {
    status_ = kDbfOk;
    if (file_ == nullptr || n < 1 || static_cast<uint32_t>(n) > RecordCount()) return Fail(kDbfNoRecord);
    // No record lock is taken under the file lock. In the byte-range scheme the record's region
    // lies inside the file lock, and unlocking it would open a hole there, since fcntl locks of
    // one process merge and split.
    const bool lock = (mode_ & kDbfLockOnWrite) != 0 && fileLock_ == 0;
    if (lock && LockRecord(n) != kDbfOk) return status_;
    const size_t length = RecordLength();
    const bool written = SeekTo(RecordOffset(n)) && fwrite(buffer_, 1, length, file_) == length;
    if (lock && UnlockRecord(n) != kDbfOk && written) status_ = kDbfRecordUnlockFailed;
    if (!written) status_ = kDbfWriteFailed;
    return status_;
}

int32_t TDBF::AppendRecord() {
    status_ = kDbfOk;
    if (file_ == nullptr) return Fail(kDbfWriteFailed);
    // The whole file is locked because two appenders working from the same count would write to
    // the same place.
    const bool lock = (mode_ & kDbfLockOnWrite) != 0 && (mode_ & kDbfNoFileLock) == 0 && fileLock_ == 0;
    if (lock && LockFile() != kDbfOk) return status_;
    int32_t code = kDbfOk;
    // The count must be read again under the lock, as another process may have appended since
    // head_ was loaded.
    if (ReadHead() != kDbfOk) {
        code = kDbfReadFailed;
    } else if (RecordCount() == UINT32_MAX) {
        code = kDbfWriteFailed;
    } else {
        const size_t length = RecordLength();
        static const char kEnd = 0x1A;
        // The new record starts where the last one ends, over the old end byte, and a new end byte
        // follows. With a 97-byte header, 11-byte records and a count of 3, the record fills bytes
        // 130 to 140 and the end byte is 141.
        if (!SeekTo(int64_t{HeaderLength()} + int64_t{RecordCount()} * int64_t{RecordLength()}) ||
            fwrite(buffer_, 1, length, file_) != length || fwrite(&kEnd, 1, 1, file_) != 1) {
            code = kDbfWriteFailed;
        } else {
            // The count is raised only after the record is written, so a failed write leaves the
            // count on disk as it was.
            Put32(head_ + 4, RecordCount() + 1);
            status_ = kDbfOk;
            if (WriteHead() != kDbfOk) code = kDbfReadFailed;
        }
    }
    status_ = code;
    // UnlockFile resets status_, hence the result kept in code; an unlock failure is reported only
    // if nothing failed before it.
    if (lock && UnlockFile() != kDbfOk && code == kDbfOk) code = kDbfFileUnlockFailed;
    status_ = code;
    return status_;
}

// Marks the record and leaves its data in place. A record whose mark is not a blank is not
// rewritten. Record n stays in the buffer afterwards.
int32_t TDBF::DeleteRecord(int32_t n) {
    if (ReadRecord(n) != kDbfOk) return status_;
    if (buffer_[0] != ' ') return status_;
    buffer_[0] = '*';
    return WriteRecord(n);
}

int32_t TDBF::UndeleteRecord(int32_t n) {
    if (ReadRecord(n) != kDbfOk) return status_;
    if (buffer_[0] != '*') return status_;
    buffer_[0] = ' ';
    return WriteRecord(n);
}

// The path must not name the table open here, because New truncates the file it creates. The copy
// is closed when it goes out of scope.
bool TDBF::CopyStructToFile(const char* path) {
    if (file_ == nullptr) return false;
    TDBF copy;
    copy.New(path, fields_, fieldCount_);
    return copy.Status() == kDbfOk;
}

bool TDBF::CopyToFile(const char* path, bool withDeleted) {
    if (file_ == nullptr) return false;
    TDBF copy;
    if (copy.New(path, fields_, fieldCount_) != kDbfOk) return false;
    // The source's records may be longer than the sum of their fields, while New makes them
    // exactly that sum. Field offsets agree in both, so copying the shorter length keeps every
    // field.
    const size_t length = std::min<size_t>(RecordLength(), copy.RecordLength());
    const uint32_t count = RecordCount();
    for (uint32_t n = 1; n <= count && n <= INT32_MAX; ++n) {
        // A failed read ends the loop and stays in status_, which the final return tests.
        // Afterwards the buffer holds the last record read.
        if (ReadRecord(static_cast<int32_t>(n)) != kDbfOk) break;
        if (!withDeleted && buffer_[0] == '*') continue;
        std::memcpy(copy.buffer_, buffer_, length);
        if (copy.AppendRecord() != kDbfOk) return false;
    }
    return status_ == kDbfOk && copy.Status() == kDbfOk;
}

bool TDBF::IsDelete() const { return buffer_ != nullptr && buffer_[0] == '*'; }

// Blanks also set the deletion mark to "not deleted". Call it before filling the first new record
// after Open: a zero byte left as the mark is neither ' ' nor '*', so DeleteRecord and
// UndeleteRecord would pass over that record.
void TDBF::ClearRecordBuffer() {
    if (buffer_ != nullptr) std::memset(buffer_, ' ', RecordLength());
}

// The text covers the record from byte 0, so its first character is the deletion mark. A shorter
// text leaves the rest of the buffer unchanged.
void TDBF::SetRecordBuffer(const char* text) {
    if (buffer_ == nullptr || text == nullptr) return;
    std::memcpy(buffer_, text, std::min<size_t>(RecordLength(), std::strlen(text)));
}

// ---- Fields

int32_t TDBF::FieldIndex(const char* name) const {
    if (name == nullptr) return -1;
    for (uint32_t i = 0; i < fieldCount_; ++i) {
        const char* n = fields_[i].Name;
        // Names that fill the array have no NUL, hence the bounded length. Lengths are compared
        // first so that a prefix does not match; case is ignored, and the first of several equal
        // names wins.
        const size_t len = strnlen(n, sizeof fields_[i].Name);
        if (std::strlen(name) == len && strncasecmp(n, name, len) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

// The pointer leads into fields_ and is valid until the next Open, New or Close.
TDBFField* TDBF::GetFieldInfo(uint32_t index) { return index < fieldCount_ ? &fields_[index] : nullptr; }

TDBFField* TDBF::GetFieldInfo(const char* name) {
    const int32_t i = FieldIndex(name);
    return i < 0 ? nullptr : &fields_[i];
}

// Copies the field with its padding blanks and adds a NUL. A size of 0 means unchecked: out must
// then hold the field's length plus one. Otherwise at most size - 1 bytes are copied.
int32_t TDBF::GetField(uint32_t index, char* out, uint32_t size) {
    if (index >= fieldCount_ || buffer_ == nullptr || out == nullptr) return Fail(kDbfNoField);
    const TDBFField& f = fields_[index];
    const size_t n = size == 0 ? f.Length : std::min<size_t>(f.Length, size - 1);
    std::memcpy(out, buffer_ + f.Offset, n);
    out[n] = '\0';
    return status_;
}

int32_t TDBF::GetField(const char* name, char* out, uint32_t size) {
    const int32_t i = FieldIndex(name);
    if (i < 0) return Fail(kDbfNoField);
    return GetField(static_cast<uint32_t>(i), out, size);
}

namespace {

// The field as a NUL-terminated text of at most 255 bytes.
struct FieldBuffer {
    char text[256];
};

}  // namespace

// A missing field leaves value untouched. Field lengths come from one header byte, so the 256-byte
// buffer holds any field whole. A field without a number, such as a blank one, converts to 0.
#define PYVRQ_DBF_GETTER(T, CONVERT)                                   \
    int32_t TDBF::GetField(const char* name, T& value) {               \
        FieldBuffer t;                                                   \
        const int32_t i = FieldIndex(name);                            \
        if (i < 0 || buffer_ == nullptr) return Fail(kDbfNoField);     \
        GetField(static_cast<uint32_t>(i), t.text, sizeof t.text);     \
        value = static_cast<T>(CONVERT);                               \
        return status_;                                                \
    }

PYVRQ_DBF_GETTER(char, t.text[0])
PYVRQ_DBF_GETTER(short, strtol(t.text, nullptr, 10))
PYVRQ_DBF_GETTER(unsigned short, strtol(t.text, nullptr, 10))
PYVRQ_DBF_GETTER(unsigned int, strtol(t.text, nullptr, 10))
PYVRQ_DBF_GETTER(long, strtol(t.text, nullptr, 10))
PYVRQ_DBF_GETTER(unsigned long, strtoul(t.text, nullptr, 10))
PYVRQ_DBF_GETTER(double, DbfReadReal(t.text))

#undef PYVRQ_DBF_GETTER

int32_t TDBF::SetField(uint32_t index, const char* text) {
    if (index >= fieldCount_ || buffer_ == nullptr) return Fail(kDbfNoField);
    const TDBFField& f = fields_[index];
    char* field = buffer_ + f.Offset;
    if (text == nullptr) text = "";
    // Number fields are parsed and formatted again, so an empty or null text stores zero: "  0.00"
    // in width 6 with 2 decimals. Other types are left-aligned, filled with blanks and cut at the
    // field's length.
    if (f.Type == 'F' || f.Type == 'N') {
        PutNumber(field, f.Length, f.Decimals, DbfReadReal(text));
        return status_;
    }
    std::memset(field, ' ', f.Length);
    std::memcpy(field, text, std::min<size_t>(f.Length, std::strlen(text)));
    return status_;
}

int32_t TDBF::SetField(const char* name, const char* text) {
    const int32_t i = FieldIndex(name);
    if (i < 0) return Fail(kDbfNoField);
    return SetField(static_cast<uint32_t>(i), text);
}

// Stores the bytes as they are, whatever the field's type, and needs no terminator. Null data or a
// size of 0 or less blanks the field, which is the way to empty a number field.
int32_t TDBF::SetField(uint32_t index, const char* data, int32_t size) {
    if (index >= fieldCount_ || buffer_ == nullptr) return Fail(kDbfNoField);
    const TDBFField& f = fields_[index];
    char* field = buffer_ + f.Offset;
    std::memset(field, ' ', f.Length);
    if (data != nullptr && size > 0) std::memcpy(field, data, std::min<size_t>(f.Length, static_cast<size_t>(size)));
    return status_;
}

int32_t TDBF::SetFieldDouble(uint32_t index, double value) {
    if (index >= fieldCount_ || buffer_ == nullptr) return Fail(kDbfNoField);
    const TDBFField& f = fields_[index];
    if (f.Type == 'F' || f.Type == 'N') {
        PutNumber(buffer_ + f.Offset, f.Length, f.Decimals, value);
        return status_;
    }
    char text[kFixedMax + 1];
    text[Fixed(value, f.Decimals, text)] = '\0';
    return SetField(index, text);
}

// Avoids a detour through double, which would turn 9007199254740993 into 9007199254740992.
int32_t TDBF::SetFieldInt64(uint32_t index, int64_t value) {
    if (index >= fieldCount_ || buffer_ == nullptr) return Fail(kDbfNoField);
    const TDBFField& f = fields_[index];
    if (f.Type == 'F' || f.Type == 'N') {
        PutInteger(buffer_ + f.Offset, f.Length, f.Decimals, value);
        return status_;
    }
    char text[24];
    // The digits carry no NUL, so the overload taking a size is used.
    const size_t n = static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text);
    return SetField(index, text, static_cast<int32_t>(n));
}

int32_t TDBF::SetField(const char* name, double value) {
    const int32_t i = FieldIndex(name);
    if (i < 0) return Fail(kDbfNoField);
    return SetFieldDouble(static_cast<uint32_t>(i), value);
}

int32_t TDBF::SetField(const char* name, char value) {
    const char text[2] = {value, '\0'};
    return SetField(name, text);
}

#define PYVRQ_DBF_SETTER(T, FORMAT, CAST)                               \
    int32_t TDBF::SetField(const char* name, T value) {                 \
        char text[32];                                                  \
        std::snprintf(text, sizeof text, FORMAT, static_cast<CAST>(value)); \
        return SetField(name, static_cast<const char*>(text));          \
    }

PYVRQ_DBF_SETTER(int, "%d", int)
PYVRQ_DBF_SETTER(short, "%d", int)
PYVRQ_DBF_SETTER(unsigned int, "%u", unsigned)
PYVRQ_DBF_SETTER(unsigned short, "%u", unsigned)
PYVRQ_DBF_SETTER(long, "%lld", long long)
PYVRQ_DBF_SETTER(unsigned long, "%llu", unsigned long long)

#undef PYVRQ_DBF_SETTER

// ---- Locks

bool TDBF::LockRegion(int64_t start, int64_t length) {
    if (file_ == nullptr) return false;
    const int fd = fileno(file_);
    const int access = fcntl(fd, F_GETFL);
    // The locks are advisory and belong to the process: they hold off other processes that use the
    // same ranges, but not a second TDBF in this one. Closing any descriptor of the file drops
    // them.
    struct flock lk{};
    // A read-only descriptor can hold only a shared lock; it still keeps
    // out every exclusive locker.
    lk.l_type = (access >= 0 && (access & O_ACCMODE) == O_RDONLY) ? F_RDLCK : F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = static_cast<off_t>(start);
    lk.l_len = static_cast<off_t>(length);
    const auto since = std::chrono::steady_clock::now();
    // Polls with F_SETLK because F_SETLKW could wait forever. The first attempt comes before the
    // clock is checked, so a timeout of 0 seconds still tries once. EACCES and EAGAIN mean another
    // process holds the range; other errors, except an interruption, end the attempt.
    for (;;) {
        if (fcntl(fd, F_SETLK, &lk) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EACCES && errno != EAGAIN) return false;
        if (Elapsed(since) >= int64_t{lockTimeout_} * 1000) return false;
        std::this_thread::sleep_for(kLockRetryPause);
    }
}

bool TDBF::UnlockRegion(int64_t start, int64_t length) {
    if (file_ == nullptr) return false;
    // What was written under the lock reaches the file before others may
    // take it.
    fflush(file_);
    struct flock lk{};
    lk.l_type = F_UNLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = static_cast<off_t>(start);
    lk.l_len = static_cast<off_t>(length);
    return fcntl(fileno(file_), F_SETLK, &lk) == 0;
}

void TDBF::RecordRegion(int32_t n, int64_t* start, int64_t* length) const {
    // Two schemes, which exclude each other only among programs using the same one. For record 3
    // with a 97-byte header and 11-byte records, the first locks 11 bytes at 0x40000000 + 119, the
    // second the single byte 1000000003.
    if (mode_ & kDbfByteRangeLocks) {
        *start = kRangeLockBase + RecordOffset(n);
        *length = RecordLength();
    } else {
        *start = kByteLockBase + n;
        *length = 1;
    }
}

int64_t TDBF::HeadLockOffset() const { return (mode_ & kDbfByteRangeLocks) ? kHeadRangeLock : kHeadByteLock; }

// The number is checked against the count in head_, so a record appended by another process can be
// locked only after ReadHead.
int32_t TDBF::LockRecord(int32_t n) {
    status_ = kDbfOk;
    if (file_ == nullptr || n < 1 || static_cast<uint32_t>(n) > RecordCount()) return Fail(kDbfNoRecord);
    int64_t start, length;
    RecordRegion(n, &start, &length);
    return LockRegion(start, length) ? status_ : Fail(kDbfRecordLocked);
}

int32_t TDBF::UnlockRecord(int32_t n) {
    status_ = kDbfOk;
    if (file_ == nullptr || n < 1 || static_cast<uint32_t>(n) > RecordCount()) return Fail(kDbfNoRecord);
    int64_t start, length;
    RecordRegion(n, &start, &length);
    return UnlockRegion(start, length) ? status_ : Fail(kDbfRecordUnlockFailed);
}

// ReadHead and WriteHead do not take this lock themselves; it is for callers that need several
// header steps to stay together.
int32_t TDBF::LockHead() {
    status_ = kDbfOk;
    return LockRegion(HeadLockOffset(), 1) ? status_ : Fail(kDbfHeadLockFailed);
}

int32_t TDBF::UnlockHead() {
    status_ = kDbfOk;
    return UnlockRegion(HeadLockOffset(), 1) ? status_ : Fail(kDbfHeadLockFailed);
}

// With kDbfNoFileLock this succeeds without locking and fileLock_ stays 0. A nonzero fileLock_
// makes WriteRecord and AppendRecord skip their own locks and ReleaseAll unlock.
int32_t TDBF::LockFile() {
    status_ = kDbfOk;
    if (mode_ & kDbfNoFileLock) return status_;
    if (!LockRegion(kRangeLockBase, kFileLockLength)) return Fail(kDbfFileLocked);
    fileLock_ = 2;
    return status_;
}

// Unlocking the whole range also releases byte-range record locks this process holds inside it.
// fileLock_ is cleared even if the unlock fails.
int32_t TDBF::UnlockFile() {
    status_ = kDbfOk;
    if (mode_ & kDbfNoFileLock) return status_;
    fileLock_ = 0;
    return UnlockRegion(kRangeLockBase, kFileLockLength) ? status_ : Fail(kDbfFileUnlockFailed);
}

double DbfReadReal(const char* text) {
    const char* p = text;
    while (*p == ' ') ++p;
    const char* end = p + std::strlen(p);
    while (end > p && end[-1] == ' ') --end;
    double d = 0;
    // Accepted only if the number takes up the whole trimmed text, as in "  12.50 ". The rest
    // falls to strtod_l, which also takes a leading plus and reads a leading number, so "12abc"
    // gives 12 and a text without a number gives 0.
    const auto r = std::from_chars(p, end, d);
    if (r.ec == std::errc() && r.ptr == end && end > p) return d;
    return strtod_l(text, nullptr, TheCLocale());
}
