// Opening a file beneath a directory through descriptors, so that a name
// checked by the file sandbox cannot be swapped for a link between the check
// and the open.
//
// The directory is opened once; every name below it is then walked from that
// descriptor with openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS). The
// kernel refuses, beneath a directory, any absolute link, even one that
// points back inside; a walk it refuses that way (and every walk on a kernel
// without openat2) is done again with links followed, and its descriptor is
// kept only when the path the kernel gives for it (/proc/self/fd) lies
// beneath the directory's own. Either way what is admitted is the object the
// descriptor holds, not whatever the name means a moment later.
//
// Readers and writers that take a path reach the held file through
// DescriptorPath ("/proc/self/fd/N"), which reopens that same file.
//
// Threads: any; each object is used by one thread. Descriptors are
// close-on-exec and closed by the destructors.
#pragma once

#include <string>

// "/proc/self/fd/<fd>".
std::string DescriptorPath(int fd);
// Whether path has the form DescriptorPath gives.
bool IsDescriptorPath(const char* path);

// A regular file beneath a directory, opened for reading.
class BeneathReadFile {
public:
    BeneathReadFile() = default;
    BeneathReadFile(const BeneathReadFile&) = delete;
    BeneathReadFile& operator=(const BeneathReadFile&) = delete;
    ~BeneathReadFile();

    // Opens rel (leading '/' ignored) beneath dir. False, with errno set,
    // when a component is missing, the walk leaves dir, or the file is not a
    // regular file (a directory, a FIFO, a device).
    bool Open(const std::string& dir, const std::string& rel);
    // The path that reads the opened file.
    std::string Path() const { return DescriptorPath(fd_); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A file written beneath a directory under a fresh name, then renamed over
// its target in one step: readers see the old file or the whole new one,
// and a link at the target is replaced, never followed.
class BeneathWriteFile {
public:
    BeneathWriteFile() = default;
    BeneathWriteFile(const BeneathWriteFile&) = delete;
    BeneathWriteFile& operator=(const BeneathWriteFile&) = delete;
    // Removes the fresh file unless Commit succeeded.
    ~BeneathWriteFile();

    // Opens the target's directory beneath dir (creating the missing ones
    // beneath it) and creates the fresh file there, empty. rel names the
    // target (leading '/' ignored) and must end in a file name. False, with
    // errno set, on failure.
    bool Create(const std::string& dir, const std::string& rel);
    // The path that writes the fresh file.
    std::string Path() const { return DescriptorPath(fd_); }
    // Renames the fresh file over the target. False when the fresh name no
    // longer holds the file written or the rename fails (the target is then
    // left as it was).
    bool Commit();

private:
    int parent_ = -1;
    int fd_ = -1;
    std::string temp_;
    std::string leaf_;
    bool committed_ = false;
};

// Tests: false makes every walk take the route without openat2, as on a
// kernel that lacks it. Returns the previous setting.
bool UseOpenat2ForBeneath(bool use);
