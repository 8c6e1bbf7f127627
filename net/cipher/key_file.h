// Key files on disk: reading one safely from an io thread, and writing one
// that only its owner may read. No key byte is ever logged here.
//
// Reading opens regular files only (a FIFO, device or directory is refused
// without blocking: the file is opened non-blocking and checked before any
// read) and never hands the descriptor to a child process. Writing creates
// the file anew (never through a symbolic link, never over an existing
// file) with mode 0600. Any thread.
#pragma once

#include <cstddef>

// Reads up to `room` bytes of the file at `path` into `out`: the count, or
// 0 when the file is not a readable regular file or holds fewer than
// `least` bytes (out then holds nothing of it).
std::size_t ReadKeyFile(const char* path, unsigned char* out, std::size_t least, std::size_t room);

// Creates the file at `path` with `n` bytes; false (and no file left) when
// it exists already, is a symbolic link or cannot be written.
bool WriteKeyFile(const char* path, const void* bytes, std::size_t n);
