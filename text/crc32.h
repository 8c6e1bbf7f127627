// CRC-32 (the reflected polynomial 0xEDB88320, as zlib computes it) over a
// buffer, over a file, and the checksum of a named buffer that the server
// expects for key downloads.
#pragma once

#include <cstdint>

// The CRC-32 of len bytes, written into crc; returns 0. An empty buffer gives
// 0. A null buf is taken as empty. crc is written while the call runs, so it
// is only meaningful once the call has returned.
int Crc32(const unsigned char* buf, unsigned int len, unsigned int& crc);

// The CRC-32 of a file's bytes from offset skip on (skip <= 0: the whole
// file), returned as the bit pattern of an int. 0 when the file cannot be
// opened or read, and for an empty file or a skip at or beyond its end.
int Crc32(const char* path, int skip);

// The checksum of a named buffer: the CRC-32 of the name's first byte
// repeated strlen(name) + 1 times, followed by the data. Only the first byte
// of the name and its length count. len < 1 feeds no data; a null name is
// taken as the empty name.
unsigned int FunCrc32(const char* name, const unsigned char* data, int len);
