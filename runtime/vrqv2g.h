// Windows-style text and file services on Linux: code-page names, charset
// conversions between GBK, UTF-8, UTF-16 and wide text, NUL-terminated
// UTF-16 string functions, and a few services named after their Windows
// models (Sleep, tick counts, file size, CFile, CTime, SYSTEMTIME).
//
// Text forms: "Multi" is GBK bytes, whatever the locale; UTF-16 is char16_t
// little-endian with surrogate pairs; wide text is wchar_t holding UTF-32
// code points. Counts are in units of the input form and never include the
// NUL. Conversions return new strings by value and report failure by an
// empty result; they throw only when the result cannot be allocated.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "runtime/iconv_converter.h"

static_assert(sizeof(wchar_t) == 4, "wide text holds UTF-32 code points");

namespace vrqv2g {

// ---- Code page names ------------------------------------------------------

// The charset name of a Windows code page, for iconv and locale names. Below
// 1 gives "GB18030", 936 "GBK" (the runtime's own multibyte charset; 20936
// and 51936 stay "GB2312"); an unlisted code page gives "cp" and its digits
// in a per-thread buffer that stays valid until the same thread asks for
// another unlisted code page. Every other name is a constant.
const char* LocaleNameFromCodePage(int codePage);

// ---- Conversions through iconv --------------------------------------------
// A negative count gives an empty result.

// The converter names of each conversion. The overloads taking a converter
// do the same work over a converter the caller opened with these names and
// keeps across many texts; they apply the same count rules (0 meaning
// "measure" or "empty" as the plain form does).
inline constexpr IconvNames kU16ToGbk{"GBK//IGNORE", "UTF-16LE"};
inline constexpr IconvNames kU16ToGbkExact{"GBK", "UTF-16LE"};
inline constexpr IconvNames kGbkToU16{"UTF-16LE//IGNORE", "GBK"};
inline constexpr IconvNames kUtf8ToU16{"UTF-16LE//IGNORE", "UTF-8"};
inline constexpr IconvNames kUtf8ToWide{"UTF-32LE//IGNORE", "UTF-8"};
inline constexpr IconvNames kGbkToWide{"UTF-32LE//TRANSLIT", "GBK"};
inline constexpr IconvNames kWideToUtf8{"UTF-8//TRANSLIT", "UTF-32LE"};
inline constexpr IconvNames kWideToGbk{"GBK//TRANSLIT", "UTF-32LE"};

// UTF-16 to GBK. Count 0: up to the NUL. A lone surrogate becomes
// kGbkStandIn.
std::string Char16ToString(const char16_t* s, int n);
std::string Char16ToString(IconvConverter& cv, const char16_t* s, std::size_t n);
// UTF-16 to GBK without loss: false (out emptied) when a unit has no GBK
// form (a character GBK lacks, a lone surrogate). Exactly n units.
bool Char16ToStringExact(const char16_t* s, std::size_t n, std::string& out);
// UTF-16 to the named charset (null: GBK), skipping what it lacks, however
// many bytes the target takes for a unit (UTF-8, UTF-32, a byte-order mark).
// A lone surrogate becomes U+FFFD, or kGbkStandIn where the charset lacks it.
std::string Char16ToStringEx(const char16_t* s, int n, const char* charset);
// GBK to UTF-16. Count 0: strlen.
std::u16string MultiToU16(const char* s, int n);
std::u16string MultiToU16(IconvConverter& cv, const char* s, std::size_t n);
// The named charset (null: GBK) to UTF-16. Count 0: strlen.
std::u16string MultiToU16Ex(const char* s, int n, const char* charset);
// UTF-8 to UTF-16. Count 0: strlen.
std::u16string UTF8ToU16(const char* s, int n);
std::u16string UTF8ToU16(IconvConverter& cv, const char* s, std::size_t n);
// UTF-8 to wide text, dropping invalid UTF-8. Count 0 gives an empty result.
std::wstring UTF8ToUnicodeLinux(const char* s, int n);
std::wstring UTF8ToUnicodeLinux(IconvConverter& cv, const char* s, std::size_t n);
// GBK to wide text. Count 0: strlen.
std::wstring MultiToWStringLinux(const char* s, int n);
std::wstring MultiToWStringLinux(IconvConverter& cv, const char* s, std::size_t n);
// Wide text to UTF-8. Count 0 gives an empty result.
std::string UnicodeToUTF8Linux(const wchar_t* s, int n);
std::string UnicodeToUTF8Linux(IconvConverter& cv, const wchar_t* s, std::size_t n);
// Wide text to GBK, a character GBK lacks as the converter's stand-in
// (" 1/2 " for "½", "?" where it knows none). Count 0: wcslen.
std::string WideToStringLinux(const wchar_t* s, int n);
std::string WideToStringLinux(IconvConverter& cv, const wchar_t* s, std::size_t n);
// Bytes in fromCode to bytes in toCode, however many bytes the target takes
// for an input byte. mode 0 appends "//IGNORE" to toCode, 1 "//TRANSLIT", other values
// nothing. An empty src gives an empty dst and true; on failure dst is
// emptied and the result is false.
bool StrConvBetweenLinux(const std::string& src, std::string& dst, const std::string& toCode,
                         const std::string& fromCode, int mode);

// ---- UTF-16 and wide text without a converter -----------------------------

// What a lone surrogate (a high one without a low one after it, a low one
// without a high one before it) becomes where UTF-16 is read: U+FFFD, or in
// a charset that lacks it (GBK) the stand-in "?". It costs only itself; the
// units around it read as they would without it.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr char16_t kGbkStandIn = u'?';
// Copies the n units at s into out with each lone surrogate replaced by
// standIn; false, with out untouched, when the text has none.
bool ReplaceLoneSurrogates(const char16_t* s, std::size_t n, char16_t standIn, std::u16string& out);

// UTF-16 to wide text. Count 0: up to the NUL. A high surrogate followed by
// a low one is one code point; a lone surrogate becomes U+FFFD.
std::wstring u16toWString(const char16_t* s, int n);
// As u16toWString, then to UTF-8 as UnicodeToUTF8Linux does.
std::string U16ToUTF8FromPtr(const char16_t* s, int n);
// Wide text to UTF-16. Count 0: wcslen.
std::u16string WtoU16String(const wchar_t* s, int n);
// Decodes exactly n units into dst (room for n); returns the units written.
std::size_t _wcsu16_utf162wcs(const char16_t* src, wchar_t* dst, std::size_t n);
// Encodes exactly n code points into dst (room for 2n); returns the units
// written.
int _wcsu16_wcs2utf16(const wchar_t* src, char16_t* dst, int n);

// ---- NUL-terminated UTF-16 strings ----------------------------------------
// Units compare as unsigned 16-bit numbers; the case-insensitive forms fold
// only the ASCII letters.

std::size_t u16cslen(const char16_t* s);
int u16cscmp(const char16_t* a, const char16_t* b);
int u16cscasecmp(const char16_t* a, const char16_t* b);
int u16csncasecmp(const char16_t* a, const char16_t* b, int n);
const char16_t* u16csstr(const char16_t* hay, const char16_t* needle);
const char16_t* u16cscasestr(const char16_t* hay, const char16_t* needle);
char16_t* u16cscpy(char16_t* dst, const char16_t* src);
// Copies until a NUL has been copied or n units, whichever comes first; no
// padding and no NUL after n units. n of 0 or less sets no limit.
char16_t* u16csncpy(char16_t* dst, const char16_t* src, int n);
// The first unit equal to c; the NUL itself is never found.
const char16_t* u16chr(const char16_t* s, char16_t c);

// ---- Numbers from UTF-16 --------------------------------------------------
// The text goes to GBK first (as Char16ToString), then strtol / strtod.

int u16toi(const char16_t* s);
long u16tol(const char16_t* s);
double u16tof(const char16_t* s);
// *end is null when the whole text was consumed (an empty text included),
// else s advanced by the units the parse consumed. end must not be null.
double u16tod(const char16_t* s, char16_t** end);

// ---- Services named after Windows -----------------------------------------

// ASCII letters to upper / lower case in place; s must not be null.
char* strupr(char* s);
char* strlwr(char* s);

// The calling thread's errno.
int GetLastError();
// 1 on success, 0 on failure (GetLastError tells why).
int DeleteFile(const char* path);
int MoveFile(const char* from, const char* to);
// As MoveFile, but a move across file systems copies and removes the
// source. flags are not consulted.
int MoveFileEx(const char* from, const char* to, int flags);
// Sleeps ms milliseconds, on through signal interruptions; below 1 returns
// at once.
void Sleep(int ms);
// The file's size; all bits set when stat fails.
std::uint64_t GetFileSize(const char* path);
std::uint64_t GetFileSize(const char16_t* path);

// The largest tick count handed out so far (milliseconds since 1970).
extern std::atomic<std::uint64_t> globaltickcount64;
// Milliseconds since 1970, never going backwards: when the clock is set back
// the count stands still until the clock catches up.
std::uint64_t GetTickCount64();
std::uint64_t GetTickCount();

// The local time now as "%H:%M:%S" / the local date as "%Y/%m/%d" into buf
// (room for 128 bytes); returns the characters written.
int _strtime(char* buf);
int _strdate(char* buf);
// Yields the processor; the result of sched_yield.
int SwitchToThread();
// Joins path, "/" when needed, fileName and extension; copies at most bufLen
// bytes of the joined text into buffer (no NUL when it fills bufLen) and
// points *filePart at the extension's place in buffer. True when the joined
// path exists. A joined text of 512 bytes or more is refused (false, nothing
// written).
bool SearchPath(const char* path, const char* fileName, const char* extension, int bufLen,
                char* buffer, char** filePart);

struct SYSTEMTIME {
    std::uint16_t wYear;
    std::uint16_t wMonth;      // 1-12
    std::uint16_t wDayOfWeek;  // 0 Saturday, 1 Sunday, ... 6 Friday
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

// Fills t from a broken-down local time; wMilliseconds is left as it was.
void SystemTimeFromTm(const std::tm& tm, SYSTEMTIME* t);
// The local time now, as SystemTimeFromTm.
void GetLocalTime(SYSTEMTIME* t);

// A thin owner of one file descriptor; -1 while no file is open.
class CFile {
public:
    enum SeekPosition : int { begin = 0, current = 1, end = 2 };

    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // open(path, flags, 0700). 0 on failure, else the descriptor plus one. A
    // file already open is closed first.
    int Open(const char* path, int flags);
    void Close();
    void Abort();
    int Handle() const { return fd_; }

    // The members below throw the integer -1 when the system call fails.
    std::size_t Write(const void* p, std::size_t n);
    std::size_t Read(void* p, std::size_t n);
    std::int64_t SeekToBegin();
    std::int64_t SeekToEnd();
    // From the start for 0, from the end for 2, else from the current
    // position; returns the new offset.
    std::int64_t Seek(long offset, SeekPosition from);
    void SetLength(std::size_t n);
    // The length; the position is kept.
    std::int64_t GetLength();

private:
    int fd_ = -1;
};

// A broken-down local time.
class CTime {
public:
    CTime() = default;
    explicit CTime(const std::tm& tm) : tm_(tm) {}

    // The local time now.
    static CTime GetTickCount();

    int GetYear() const { return tm_.tm_year + 1900; }
    int GetMonth() const { return tm_.tm_mon + 1; }
    int GetDay() const { return tm_.tm_mday; }
    int GetHour() const { return tm_.tm_hour; }
    int GetMinute() const { return tm_.tm_min; }
    int GetSecond() const { return tm_.tm_sec; }
    // 1 Sunday ... 7 Saturday.
    int GetDayOfWeek() const { return tm_.tm_wday + 1; }
    const std::tm& Tm() const { return tm_; }

private:
    std::tm tm_{};
};

}  // namespace vrqv2g

// The same conversion at global scope, for the text subsystem.
bool StrConvBetweenLinux(const std::string& src, std::string& dst, const std::string& toCode,
                         const std::string& fromCode, int mode);
