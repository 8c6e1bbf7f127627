// The blocks of the runtime's tables (table records, node arrays, string
// indexes), kept for reuse once freed. Decoding a large reply makes and
// drops many thousands of small tables; handed back to malloc, their memory
// is returned to the system at the end of each decode and has to be
// faulted in again by the next. Here each thread keeps freed blocks of up to
// kLargestCached bytes on lists by size class, up to kKeptBytes a thread and
// kKeptBytesAll in the process (claimed by threads in 1 MiB chunks, so a
// thread may hold up to 2 MiB of claim it does not use), and hands them out
// again; larger blocks, and blocks beyond the bounds, go back to malloc. The
// process's malloc settings are not touched.
//
// Blocks may be freed on any thread (the freeing thread keeps them). A
// thread's kept blocks are freed when it ends. Under AddressSanitizer
// nothing is kept, so that a use after free is still found.
#pragma once

#include <cstddef>

namespace vrq_blocks {

inline constexpr std::size_t kLargestCached = 4096;
// Cached blocks come in size classes of this step.
inline constexpr std::size_t kClassStep = 32;
inline constexpr std::size_t kKeptBytes = std::size_t{128} << 20;
inline constexpr std::size_t kKeptBytesAll = std::size_t{256} << 20;

// A zeroed block of n bytes (n > 0), or null when there is no memory.
void* Alloc(std::size_t n);
// As Alloc, for a caller that writes every byte itself: the bytes are left
// as they are.
void* AllocUninitialised(std::size_t n);
// A block of n bytes (n > 0) holding the first bytes of p (a block of this
// unit or null; a null p gives a zeroed block); null, with p unchanged,
// when there is no memory. The bytes past p's old size are not zeroed.
void* Realloc(void* p, std::size_t n);
// Gives back a block of this unit; null is ignored.
void Free(void* p);

// Bytes malloc takes for a block of n bytes (glibc on x86-64: an 8-byte
// chunk header, 16-byte steps, 32 bytes at least).
inline constexpr std::size_t MallocFootprint(std::size_t n) {
    const std::size_t chunk = (n + 8 + 15) & ~std::size_t{15};
    return chunk < 32 ? 32 : chunk;
}

// Bytes a block of n bytes from Alloc takes from malloc: its size class (for
// a cached size), its 16-byte header and malloc's own share. Callers use it
// to bound what their structures really cost before making them.
inline constexpr std::size_t Footprint(std::size_t n) {
    const std::size_t usable = n <= kLargestCached ? (n + kClassStep - 1) / kClassStep * kClassStep : n;
    return MallocFootprint(usable + 16);
}

// Asks the processor for the first bytes (up to kPrefetchBytes) of n bytes
// at p (null is ignored) ahead of their use: blocks that were kept for a
// while have left the caches.
inline constexpr std::size_t kPrefetchBytes = 1024;
void PrefetchForWrite(const void* p, std::size_t n);
void PrefetchForRead(const void* p, std::size_t n);

}  // namespace vrq_blocks
