#include "runtime/stream_registry.h"

#include <atomic>
#include <sched.h>

#include <absl/container/flat_hash_set.h>

#include "runtime/alloc.h"
#include "runtime/fork_held.h"

namespace {

// The set of live handles behind a spin flag. Critical sections are one hash
// lookup, insertion or erasure (plus one delete in VRQ_DelStrm).
struct StrmRegistry {
    absl::flat_hash_set<TStream*> StrmStore;
    std::atomic<bool> StrmStoreLock{false};
};

// Built on first use and never destroyed, so threads still running while the
// process exits never meet a destroyed set. Streams left registered then are
// not freed.
StrmRegistry& registry() {
    static StrmRegistry* r = new StrmRegistry;
    return *r;
}

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void TakeSpinFlag(std::atomic<bool>& flag) noexcept {
    unsigned backoff = 1;
    while (flag.exchange(true, std::memory_order_acquire)) {
        if (backoff <= 16) {
            for (unsigned i = 0; i < backoff; ++i) cpu_pause();
            backoff *= 2;
        } else {
            sched_yield();
        }
    }
}

// Not reentrant: the holder must not call back into the registry.
class SpinGuard {
public:
    explicit SpinGuard(std::atomic<bool>& flag) : flag_(flag) { TakeSpinFlag(flag_); }
    ~SpinGuard() { flag_.store(false, std::memory_order_release); }

    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    std::atomic<bool>& flag_;
};

// The fork handlers hold the spin flag across fork(), so that a child finds
// the set whole and the flag free, whatever a thread of the parent was
// registering or freeing at the fork.
class RegistryAcrossFork final : private ForkHeld {
public:
    // Made at load, with the registry: no fork finds either half made.
    RegistryAcrossFork() noexcept : ForkHeld(ForkHoldLevel::kLeaves) {
        registry();
        enrol();
    }

private:
    void hold() noexcept override { TakeSpinFlag(registry().StrmStoreLock); }
    void release_in_parent() noexcept override { registry().StrmStoreLock.store(false, std::memory_order_release); }
    void remake_in_child() noexcept override { registry().StrmStoreLock.store(false, std::memory_order_relaxed); }
};

RegistryAcrossFork registryAcrossFork;

}  // namespace

void VRQ_AddStrm(TStream* h) {
    if (!h) return;
    StrmRegistry& r = registry();
    SpinGuard hold(r.StrmStoreLock);
    r.StrmStore.insert(h);
}

bool VRQ_CheckStrm(TStream* h) {
    if (!h) return false;
    StrmRegistry& r = registry();
    SpinGuard hold(r.StrmStoreLock);
    return r.StrmStore.contains(h);
}

void VRQ_DelStrm(TStream* h) {
    if (!h) return;
    StrmRegistry& r = registry();
    SpinGuard hold(r.StrmStoreLock);
    if (r.StrmStore.erase(h) != 0) delete h;
}

void VRQ_StrmInfo(TStream* h, VRQ_StreamInfo* out) {
    if (!out) return;
    out->data = nullptr;
    out->size = 0;
    if (!h) return;
    StrmRegistry& r = registry();
    SpinGuard hold(r.StrmStoreLock);
    if (!r.StrmStore.contains(h)) return;
    out->data = h->data;
    out->size = static_cast<u32>(h->size);
}

void* VRQ_StrmInfoEx(TStream* h, VRQ_StreamInfoEx* out) {
    if (!out) return nullptr;
    out->data = nullptr;
    out->size = 0;
    if (!h) return nullptr;
    StrmRegistry& r = registry();
    SpinGuard hold(r.StrmStoreLock);
    if (!r.StrmStore.contains(h)) return nullptr;
    out->data = h->data;
    out->size = h->size;
    return out->data;
}

VRQ_StreamInfo* VRQ_NewStreamInfo() {
    auto* r = static_cast<VRQ_StreamInfo*>(VRQ_Malloc(sizeof(VRQ_StreamInfo)));
    if (r) *r = VRQ_StreamInfo{nullptr, 0};
    return r;
}

VRQ_StreamInfoEx* VRQ_NewStreamInfoEx() {
    auto* r = static_cast<VRQ_StreamInfoEx*>(VRQ_Malloc(sizeof(VRQ_StreamInfoEx)));
    if (r) *r = VRQ_StreamInfoEx{nullptr, 0};
    return r;
}

void* VRQ_GetStreamInfo(VRQ_StreamInfo* r, u32* len) {
    if (!r) {
        if (len) *len = 0;
        return nullptr;
    }
    if (len) *len = r->size;
    return r->data;
}

void* VRQ_GetStreamInfoEx(VRQ_StreamInfoEx* r, u64* len) {
    if (!r) {
        if (len) *len = 0;
        return nullptr;
    }
    if (len) *len = r->size;
    return r->data;
}
