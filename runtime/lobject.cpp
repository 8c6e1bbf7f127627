/*
 * Sets up and tears down a state's string buckets and locks, and supplies the shared nil cell,
 * error reporting, scoped locking and typed cell reads. A state goes through VRQ_SInit, then
 * VRQ_SetLockForL if threads will share it, and last VRQ_SFreeAll. The rwlock pointer decides
 * whether TGuardForL locks at all, in mutex mode too.
 */
#include "runtime/lobject.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <system_error>

#include "runtime/alloc.h"
#include "runtime/lstring.h"
#include "runtime/lvalue_access.h"
#include "runtime/shared_states.h"
#include "runtime/vrqv2g.h"

TObject vrqO_nilobject;

TObject* VRQ_GetGlobalNilObj() { return &vrqO_nilobject; }
TObject* get_vrqO_nilobj() { return &vrqO_nilobject; }

// Tables, matrices and other content that needs a state are not released here; such cells must go
// through VRQ_FreeObjectContent first.
TObject::~TObject() {
    if (own != OWN_OWNED) return;
    if ((tag == VT_STRING || tag == VT_WSTRING) && aux.len != 0) {
        VRQ_Free(value.p);
    } else if (tag == VT_BINARY && aux.len != 0 && value.p) {
        VRQ_Free(value.p);
    }
}

namespace {
constexpr uint32_t kInitialStringBuckets = 64;
}

int VRQ_SInit(VRQ_State* L) {
    L->memBytes = 0;
    L->strBuckets = static_cast<TLstr**>(VRQ_Realloc(L, nullptr, kInitialStringBuckets * sizeof(TLstr*)));
    std::memset(L->strBuckets, 0, kInitialStringBuckets * sizeof(TLstr*));
    // Reads L->mutex before it is set below, which is why the state must arrive zero-filled.
    // Counts 64 * 8 = 512 bytes.
    vrqMemAdjust(L, kInitialStringBuckets * sizeof(TLstr*));
    L->strSize = kInitialStringBuckets;
    L->mutex = nullptr;
    L->rwlock = nullptr;
    L->reserved3[4] = nullptr;
    return 0;
}

void VRQ_SFreeAll(VRQ_State* L) {
    vrqMemAdjust(L, -static_cast<int64_t>(sizeof(TLstr*)) * L->strSize);
    VRQ_Free(L->strBuckets);
    L->strBuckets = nullptr;
    L->strSize = 0;
    if (L->rwlock) {
        // Undoes the enrolment while the lock still exists; after the destroy it would refer to a
        // dead lock.
        LeaveSharedState(L);
        pthread_rwlock_destroy(L->rwlock);
        delete L->rwlock;
        L->rwlock = nullptr;
    }
    if (L->mutex) {
        pthread_mutex_destroy(L->mutex);
        delete L->mutex;
        L->mutex = nullptr;
    }
}

// The test and the assignments are not synchronised, so call it before other threads use the
// state.
void VRQ_SetLockForL(VRQ_State* L) {
    if (L->rwlock) return;
    auto* rw = new pthread_rwlock_t;
    pthread_rwlock_init(rw, nullptr);
    auto* mx = new pthread_mutex_t;
    pthread_mutex_init(mx, nullptr);
    L->mutex = mx;
    L->rwlock = rw;
    EnrolSharedState(L);
}

// Callers must handle both outcomes: a host callback lets this return, otherwise it throws.
int64_t vrqp_error(VRQ_State* L, const char* text) {
    if (L && L->callback) return L->callback(L, VRQ_CB_ERROR, const_cast<char*>(text), nullptr);
    if (text) std::fprintf(stderr, "error: %s\n", text);
    throw VRQ_EXC_LANGUAGE;
}

TGuardForL::TGuardForL(VRQ_State* L, LGuardState mode) : L_(L), mode_(mode) {
    if (!L_ || !L_->rwlock) return;
    int rc = 0;
    switch (mode_) {
    // EAGAIN means the lock has reached its maximum number of readers, so the loop yields and
    // tries again.
    case lgsRead:
        while ((rc = pthread_rwlock_rdlock(L_->rwlock)) == EAGAIN) sched_yield();
        break;
    case lgsWrite:
        rc = pthread_rwlock_wrlock(L_->rwlock);
        break;
    case lgsMutex:
        rc = L_->mutex ? pthread_mutex_lock(L_->mutex) : EINVAL;
        break;
    }
    // Any failure (EDEADLK above all) leaves nothing held, so nothing must be
    // released later.
    if (rc != 0) throw std::system_error(rc, std::system_category());
    held_ = true;
}

TGuardForL::~TGuardForL() {
    if (!held_) return;
    if (mode_ == lgsMutex)
        pthread_mutex_unlock(L_->mutex);
    else
        pthread_rwlock_unlock(L_->rwlock);
}

template <>
std::optional<int> As<int>(const TObject* cell) {
    if (!VRQ_NumberCheck(cell)) return std::nullopt;
    return VRQ_AsInt(cell);
}

template <>
std::optional<std::string> As<std::string>(const TObject* cell) {
    if (!VRQ_StringCheckAll(cell)) return std::nullopt;
    const char* s = VRQ_AsString(cell);
    // A null text of the right kind gives an empty string, not an empty optional.
    if (!s) return std::string();
    return std::string(s, static_cast<std::size_t>(VRQ_StringLen(cell)));
}
