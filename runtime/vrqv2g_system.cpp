// Services named after their Windows models: files, sleeping, tick counts,
// local time, path search, and the CFile and CTime classes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

#include "runtime/libc_calls.h"
#include "runtime/vrqv2g.h"

namespace vrqv2g {

// Wraps POSIX and C library calls in functions with Windows-style names and results. The free file
// functions answer 1 or 0 and leave the reason in errno, which GetLastError reads, so it must be
// asked before another call changes errno; CFile throws the integer -1 from its read, write and
// seek members instead. One broken-down local time feeds the text formatters, GetLocalTime and
// CTime. The counter here is shared between threads and starts at zero, so the first tick request
// stores the clock.
std::atomic<std::uint64_t> globaltickcount64{0};

namespace {

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    LocalTime(&now, &tm);
    return tm;
}

// The 128 passed to strftime is the room that _strtime and _strdate demand of their callers. The
// result excludes the NUL: 8 for a time such as "09:05:00", 10 for a date.
int FormatNow(char* buf, const char* format) {
    const std::tm tm = LocalNow();
    return static_cast<int>(std::strftime(buf, 128, format, &tm));
}

// Failure is all bits set rather than 0, because 0 is the valid size of an empty file.
std::uint64_t SizeOf(const char* path) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

char* strupr(char* s) {
    for (char* p = s; *p; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));
    }
    return s;
}

char* strlwr(char* s) {
    for (char* p = s; *p; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + ('a' - 'A'));
    }
    return s;
}

int GetLastError() { return errno; }

int DeleteFile(const char* path) { return std::remove(path) == 0 ? 1 : 0; }

int MoveFile(const char* from, const char* to) { return std::rename(from, to) == 0 ? 1 : 0; }

int MoveFileEx(const char* from, const char* to, int /*flags*/) {
    if (std::rename(from, to) == 0) return 1;
    // Only a move across file systems is worth a copy. Any other rename error is final, and errno
    // still holds it.
    if (errno != EXDEV) return 0;
    std::error_code ec;
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec) ||
        ec) {
        // copy_file reports through ec, so its code is put into errno, where GetLastError looks.
        if (ec) errno = ec.value();
        return 0;
    }
    // The source goes only after the copy has succeeded. If removing it fails the result is 0,
    // though the target is already in place.
    return std::remove(from) == 0 ? 1 : 0;
}

void Sleep(int ms) {
    if (ms < 1) return;
    // nanosleep requires the nanoseconds to stay below one second, hence the split: 2500 ms
    // becomes 2 s and 500000000 ns.
    timespec want{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    timespec left{};
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

std::uint64_t GetFileSize(const char* path) { return SizeOf(path); }

std::uint64_t GetFileSize(const char16_t* path) { return SizeOf(U16ToUTF8FromPtr(path, 0).c_str()); }

std::uint64_t GetTickCount64() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const std::uint64_t now = static_cast<std::uint64_t>(tv.tv_sec) * 1000u +
                              static_cast<std::uint64_t>(tv.tv_usec) / 1000u;
    // Hand out the larger of the clock and what was handed out before, and
    // publish the clock when it is ahead. A racing thread that stored a
    // later time makes the exchange fail and is looked at again, so the
    // stored count never steps back.
    std::uint64_t seen = globaltickcount64.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so each round compares against the current count. With 5000
    // stored and the clock at 4000 the loop is skipped and 5000 is returned.
    while (seen <= now) {
        if (globaltickcount64.compare_exchange_weak(seen, now, std::memory_order_relaxed)) return now;
    }
    return seen;
}

std::uint64_t GetTickCount() { return GetTickCount64(); }

int _strtime(char* buf) { return FormatNow(buf, "%H:%M:%S"); }

int _strdate(char* buf) { return FormatNow(buf, "%Y/%m/%d"); }

int SwitchToThread() { return sched_yield(); }

bool SearchPath(const char* path, const char* fileName, const char* extension, int bufLen,
                char* buffer, char** filePart) {
    char joined[512] = {};
    std::size_t len = 0;
    // Appends text; false when the joined path would not fit with its NUL.
    auto append = [&](const char* text) {
        if (text == nullptr) return true;
        const std::size_t n = std::strlen(text);
        // Strictly less than the remaining room must be used, which leaves one of the zeros joined
        // started with as the NUL. The longest path is thus 511 bytes.
        if (n >= sizeof joined - len) return false;
        std::memcpy(joined + len, text, n);
        len += n;
        return true;
    };
    if (!append(path)) return false;
    if (len > 0 && joined[len - 1] != '/' && !append("/")) return false;
    if (!append(fileName)) return false;
    // Marks where the extension starts: "/a", "b" and ".txt" join to "/a/b.txt" with the mark at
    // 4.
    const std::size_t namePart = len;
    if (!append(extension)) return false;

    if (buffer != nullptr) {
        const std::size_t room = bufLen > 0 ? static_cast<std::size_t>(bufLen) : 0;
        // strncpy zero-fills what the path leaves over, so buffer must really hold bufLen bytes
        // even for a short path.
        std::strncpy(buffer, joined, room);
        if (filePart != nullptr) *filePart = buffer + (namePart < room ? namePart : room);
    }
    struct stat st;
    return ::stat(joined, &st) == 0;
}

void SystemTimeFromTm(const std::tm& tm, SYSTEMTIME* t) {
    t->wYear = static_cast<std::uint16_t>(tm.tm_year + 1900);
    t->wMonth = static_cast<std::uint16_t>(tm.tm_mon + 1);
    // Shifts Sunday from 0 to 1 and wraps Saturday: (6 + 1) % 7 is 0.
    t->wDayOfWeek = static_cast<std::uint16_t>((tm.tm_wday + 1) % 7);
    t->wDay = static_cast<std::uint16_t>(tm.tm_mday);
    t->wHour = static_cast<std::uint16_t>(tm.tm_hour);
    t->wMinute = static_cast<std::uint16_t>(tm.tm_min);
    t->wSecond = static_cast<std::uint16_t>(tm.tm_sec);
}

void GetLocalTime(SYSTEMTIME* t) { SystemTimeFromTm(LocalNow(), t); }

// ---- CFile ----------------------------------------------------------------

CFile::~CFile() { Close(); }

int CFile::Open(const char* path, int flags) {
    Close();
    fd_ = ::open(path, flags, 0700);
    // Adding one keeps descriptor 0 apart from failure. System calls need Handle(), not this
    // value.
    return fd_ == -1 ? 0 : fd_ + 1;
}

void CFile::Close() {
    if (fd_ != -1) ::close(fd_);
    fd_ = -1;
}

void CFile::Abort() { Close(); }

std::size_t CFile::Write(const void* p, std::size_t n) {
    // One system call, which may write fewer than n bytes; the caller must check the count and
    // continue. Read behaves likewise, and returns 0 at the end of the file.
    const ssize_t done = ::write(fd_, p, n);
    if (done < 0) throw -1;
    return static_cast<std::size_t>(done);
}

std::size_t CFile::Read(void* p, std::size_t n) {
    const ssize_t done = ::read(fd_, p, n);
    if (done < 0) throw -1;
    return static_cast<std::size_t>(done);
}

std::int64_t CFile::SeekToBegin() { return Seek(0, begin); }

std::int64_t CFile::SeekToEnd() { return Seek(0, end); }

std::int64_t CFile::Seek(long offset, SeekPosition from) {
    const int whence = from == begin ? SEEK_SET : (from == end ? SEEK_END : SEEK_CUR);
    const off_t at = ::lseek(fd_, offset, whence);
    if (at == static_cast<off_t>(-1)) throw -1;
    return at;
}

void CFile::SetLength(std::size_t n) {
    if (::ftruncate(fd_, static_cast<off_t>(n)) != 0) throw -1;
}

std::int64_t CFile::GetLength() {
    const off_t here = ::lseek(fd_, 0, SEEK_CUR);
    if (here == static_cast<off_t>(-1)) throw -1;
    const off_t length = ::lseek(fd_, 0, SEEK_END);
    // Puts the position back after the trip to the end; failing to do so counts as failure too.
    // Until then, anything sharing this open file sees the moved position.
    if (length == static_cast<off_t>(-1) || ::lseek(fd_, here, SEEK_SET) == static_cast<off_t>(-1)) {
        throw -1;
    }
    return length;
}

// ---- CTime ----------------------------------------------------------------

CTime CTime::GetTickCount() { return CTime(LocalNow()); }

}  // namespace vrqv2g
