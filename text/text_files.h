// Whole files as byte strings: read and written in binary, with no charset
// or line-end translation. A narrow file name is used in the bytes given; a
// UTF-16 one is opened under its UTF-8 form.
//
// Failures are reported by false, never thrown, except that a byte string
// that cannot be allocated throws the standard library's exception. A file
// longer than the read cap (TextFileReadCap) is not read. Any thread; two
// writers of one file get no protection from each other.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/vrq_api.h"

// The longest file the readers load: INT_MAX bytes unless set otherwise.
std::uint64_t TextFileReadCap();
// Sets the cap for every later read (0 restores the default); returns the
// previous cap.
std::uint64_t SetTextFileReadCap(std::uint64_t bytes);

// Empties out, then reads the whole file into it. False for a missing,
// empty, unreadable or over-long file, out then empty; false also for a
// short read, out then holding the bytes read. The bool is not used.
bool StrLoadFromFile(const char* path, std::string& out, bool unused = false);
bool StrLoadFromFileW(const char16_t* path, std::string& out);

// Creates or truncates the file and writes every byte; true when all were
// written and the file closed cleanly. The bool is not used.
bool StrSaveToFile(const char* path, const std::string& s, bool unused = false);
bool StrSaveToFileW(const char16_t* path, const std::string& s);
VRQ_API bool DataPtrSaveToFile(const char* path, const char* data, unsigned long n, bool unused = false);
VRQ_API bool DataPtrSaveToFileW(const char16_t* path, const char* data, unsigned long n);
