// CRC-32 (the reflected polynomial 0xEDB88320, as zlib computes it) over a
// buffer, over a file, and the checksum of a named buffer that the server
// expects for key downloads. Hosts find FunCrc32 by its plain name and the
// two Crc32 forms, one name with two overloads, under C++ linkage.
//
// Threads: any; nothing is shared.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// The checksum of a named buffer: the CRC-32 of the name's first byte
// repeated strlen(name) + 1 times, followed by the data. Only the first byte
// of the name and its length count. len < 1 feeds no data; a null name is
// taken as the empty name.
VRQ_API unsigned int FunCrc32(const char* name, const unsigned char* data, int len);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// The CRC-32 of len bytes, written into crc; returns 0. An empty buffer gives
// 0. A null buf is taken as empty. crc is written while the call runs, so it
// is only meaningful once the call has returned. (buf is not written; it is
// not const so that the symbol is the one hosts declare.)
VRQ_API int Crc32(unsigned char* buf, unsigned int len, unsigned int& crc);

// The CRC-32 of a file's bytes from offset skip on (skip <= 0: the whole
// file), returned as the bit pattern of an int. 0 when the file cannot be
// opened or read, and for an empty file or a skip at or beyond its end.
VRQ_API int Crc32(const char* path, int skip);
#endif  // __cplusplus
