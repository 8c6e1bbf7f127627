#include "runtime/block_cache.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace vrq_blocks {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeep = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeep = false;
#else
constexpr bool kKeep = true;
#endif
#else
constexpr bool kKeep = true;
#endif

// Every block is preceded by a header holding its usable size: its size
// class (a multiple of 32 bytes) for cached sizes, the exact size otherwise.
struct alignas(16) Header {
    std::size_t usable;
    std::size_t pad;
};
static_assert(sizeof(Header) == 16);  // as Footprint counts it

constexpr std::size_t kStep = kClassStep;
constexpr unsigned kClasses = kLargestCached / kStep;  // 32, 64, .. 4096 bytes

unsigned ClassOf(std::size_t n) { return n ? static_cast<unsigned>((n - 1) / kStep) : 0; }
std::size_t UsableOf(unsigned c) { return (c + 1) * kStep; }

struct FreeBlock {
    FreeBlock* next;
};

// A thread claims its share of kKeptBytesAll in chunks, so that keeping and
// reusing a block costs no atomic operation; claimed covers kept at all times.
constexpr std::size_t kClaimChunk = std::size_t{1} << 20;

struct ThreadBlocks {
    FreeBlock* lists[kClasses] = {};
    std::size_t kept = 0;     // bytes on the lists, headers included
    std::size_t claimed = 0;  // this thread's part of g_claimedAll
    ~ThreadBlocks();
};

// The bytes all threads have claimed for keeping.
std::atomic<std::size_t> g_claimedAll{0};

// Cleared once the thread's lists are gone: blocks freed later in the
// thread's exit go straight back to malloc.
thread_local bool t_alive = false;
thread_local ThreadBlocks t_blocks;

ThreadBlocks::~ThreadBlocks() {
    t_alive = false;
    for (FreeBlock*& head : lists) {
        while (FreeBlock* b = head) {
            head = b->next;
            std::free(reinterpret_cast<Header*>(b) - 1);
        }
    }
    g_claimedAll.fetch_sub(claimed, std::memory_order_relaxed);
    kept = 0;
    claimed = 0;
}

// Room for size more kept bytes: claims another chunk when the thread's claim
// is used up; false when the thread or the process keeps its limit.
bool Claim(ThreadBlocks& b, std::size_t size) {
    if (b.kept + size > kKeptBytes) return false;
    if (b.kept + size <= b.claimed) return true;
    const std::size_t chunk = size > kClaimChunk ? size : kClaimChunk;
    if (g_claimedAll.fetch_add(chunk, std::memory_order_relaxed) + chunk > kKeptBytesAll) {
        g_claimedAll.fetch_sub(chunk, std::memory_order_relaxed);
        return false;
    }
    b.claimed += chunk;
    return true;
}

// Gives back claimed bytes beyond two chunks of slack.
void Unclaim(ThreadBlocks& b) {
    if (b.claimed - b.kept <= 2 * kClaimChunk) return;
    b.claimed -= kClaimChunk;
    g_claimedAll.fetch_sub(kClaimChunk, std::memory_order_relaxed);
}

ThreadBlocks* Lists() {
    if (!kKeep) return nullptr;
    static thread_local bool started = false;
    if (!started) {
        started = true;
        t_alive = true;
        (void)t_blocks;  // constructs it, and registers its clean-up
    }
    return t_alive ? &t_blocks : nullptr;
}

// A large block (the slots of a table of a million rows take 44 MiB) is
// written in full as soon as it is made, so its pages are asked for as huge
// pages where the system gives them on request: faulting in 4 KiB pages one
// by one is most of the time of decoding such a table. Only whole 2 MiB
// pages inside the block are advised; a refusal changes nothing.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kAdviseFrom = 4 * kHugePage;

void AdviseHuge(void* p, std::size_t n) {
    if (n < kAdviseFrom) return;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + n) & ~(kHugePage - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* Fresh(std::size_t usable) {
    if (usable > SIZE_MAX - sizeof(Header)) return nullptr;
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + usable));
    if (!h) return nullptr;
    h->usable = usable;
    AdviseHuge(h + 1, usable);
    return h + 1;
}

}  // namespace

void PrefetchForWrite(const void* p, std::size_t n) {
    if (!p) return;
    const auto* b = static_cast<const char*>(p);
    const std::size_t end = n < kPrefetchBytes ? n : kPrefetchBytes;
    for (std::size_t at = 0; at < end; at += 64) __builtin_prefetch(b + at, 1);
}

void PrefetchForRead(const void* p, std::size_t n) {
    if (!p) return;
    const auto* b = static_cast<const char*>(p);
    const std::size_t end = n < kPrefetchBytes ? n : kPrefetchBytes;
    for (std::size_t at = 0; at < end; at += 64) __builtin_prefetch(b + at, 0);
}

void* AllocUninitialised(std::size_t n) {
    if (n <= kLargestCached) {
        const unsigned c = ClassOf(n);
        const std::size_t usable = UsableOf(c);
        if (ThreadBlocks* lists = Lists()) {
            if (FreeBlock* b = lists->lists[c]) {
                lists->lists[c] = b->next;
                // The next block of this class is most likely asked for soon
                // (tables come in runs of one shape) and was last touched
                // long ago: its first lines are fetched now.
                PrefetchForWrite(b->next, usable);
                lists->kept -= usable + sizeof(Header);
                Unclaim(*lists);
                return b;
            }
        }
        return Fresh(usable);
    }
    return Fresh(n);
}

void* Alloc(std::size_t n) {
    void* p = AllocUninitialised(n);
    if (p) std::memset(p, 0, n);
    return p;
}

void* Realloc(void* p, std::size_t n) {
    if (!p) return Alloc(n);
    Header* h = static_cast<Header*>(p) - 1;
    if (n <= h->usable && (h->usable <= kLargestCached || n == h->usable)) return p;
    void* q = Alloc(n);
    if (!q) return nullptr;
    std::memcpy(q, p, n < h->usable ? n : h->usable);
    Free(p);
    return q;
}

void Free(void* p) {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    if (h->usable <= kLargestCached) {
        if (ThreadBlocks* lists = Lists()) {
            const std::size_t size = h->usable + sizeof(Header);
            if (Claim(*lists, size)) {
                auto* b = static_cast<FreeBlock*>(p);
                const unsigned c = ClassOf(h->usable);
                b->next = lists->lists[c];
                lists->lists[c] = b;
                lists->kept += size;
                return;
            }
        }
    }
    std::free(h);
}

}  // namespace vrq_blocks
