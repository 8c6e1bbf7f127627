// gpFile: a binary file over a POSIX descriptor with reads and writes at
// explicit positions (a block number times a block size plus an offset, or a
// 64-bit offset), at the current position, and retry wrappers for the one
// transient result code a replacing operation may report.
//
// Every operation answers a result code and nothing throws: 0 success, -1
// fewer bytes moved than asked, a positive value the errno of the failed call,
// kGpTransient (1450) the code on which the retry operations try again.
//
// Threads: no lock. The positional operations leave the shared file position
// alone, so several threads may use them on one object; the operations at the
// current position, setPos, setEnd and setSize need the caller's
// serialisation. The destructor closes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kGpTransient = 1450;

class gpFile {
public:
    // Mode bits of open: 1 read-only (the file must exist), otherwise read
    // and write (created when missing); 2 truncates an existing file.
    static constexpr int kReadOnly = 1;
    static constexpr int kTruncate = 2;

    gpFile() = default;
    gpFile(const gpFile&) = delete;
    gpFile& operator=(const gpFile&) = delete;

    virtual int open(const char* name, int mode);
    virtual ~gpFile();
    virtual int flush();
    virtual int close();
    virtual bool isopen();
    // write(buf, n) retried while it answers kGpTransient (10 tries, 100 ms
    // apart).
    virtual int rewrite(const void* buf, std::size_t n);
    // n bytes at block * blockSize (the block number itself when blockSize is
    // 0): 0, -1 or errno.
    virtual int write(std::uint32_t block, const void* buf, std::size_t n, int blockSize);
    virtual int write64(std::uint64_t offset, const void* buf, std::size_t n);
    // a then b back to back at offset in one gathering write.
    virtual int write64vec2(std::uint64_t offset, const void* a, std::size_t aLen, const void* b,
                            std::size_t bLen);
    // The block write retried while it answers kGpTransient.
    virtual int rewrite(std::uint32_t block, const void* buf, std::size_t n, int blockSize);
    // n bytes at block * blockSize + offset (the block number itself as the
    // base when blockSize is 0): 0, or -1 for anything else.
    virtual int read(std::uint32_t block, void* buf, std::size_t n, int blockSize, int offset);
    // The block read retried while it answers kGpTransient.
    virtual int reread(std::uint32_t block, void* buf, std::size_t n, int blockSize, int offset);
    virtual int read64(std::uint64_t offset, void* buf, std::size_t n);
    // The bytes read at offset, or -1.
    virtual std::int64_t readsome(std::uint64_t offset, void* buf, std::size_t n);

    // At the current position: 0 all, -1 fewer, errno on failure.
    int read(void* buf, std::size_t n);
    int write(const void* buf, std::size_t n);

    // The calling thread's errno.
    int error() const;
    // The text of a result code, cut to size - 1 bytes and always ended by a
    // NUL (size 0 writes nothing).
    static void errorText(int code, char* buf, std::size_t size);
    // The size of the file by its stored name (not the descriptor); -1 when
    // the name cannot be examined.
    std::int64_t getSize() const;
    // Truncates or extends to size and moves the position to the new end.
    int setSize(std::uint64_t size);
    int setPos(std::uint64_t pos);
    int setEnd();

    int descriptor() const { return fd_; }
    const std::string& name() const { return name_; }

private:
    int fd_ = -1;
    std::string name_;
};
