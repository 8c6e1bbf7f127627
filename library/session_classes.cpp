/*
 * Lets scripts reach the session manager and its sessions as two runtime classes. SessionManMethod
 * checks the arguments and the user's rights and calls the manager, and SetSession turns the
 * session it gets into a cell that owns one reference; freeSession gives that reference back when
 * the runtime drops the object. SessionMethod answers a few members itself and lends the rest to
 * the INI dispatcher through Forward. Registration must come first: until then both descriptors
 * are null, so DataOf finds nothing and no session cell can be made.
 */
#include "library/session_classes.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "library/class_args.h"
#include "library/native_class.h"
#include "library/session_manager.h"
#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "text/string_compare.h"

_TAnyMan* SessionMan = nullptr;
_TAnyMan* SessionManMan = nullptr;

namespace {

using native_class::Is;

// The session or manager behind a cell of one of the two classes.
template <class T>
T* DataOf(TObject* self, _TAnyMan* man) {
    // Comparing descriptors is what makes the cast sound: data has the type T only for objects of
    // this class. A null man, as before registration, matches nothing.
    if (!self || self->tag != VT_ANY || !man) return nullptr;
    TAny* any = VRQ_GetAny(self);
    if (!any || any->man != man) return nullptr;
    return static_cast<T*>(any->data);
}

// A C-string argument (string or interned string).
bool IsCString(const TObject* cell) { return cell && VRQ_StringCheck(cell); }
std::string CText(const TObject* cell) {
    // A std::string must not be built from a null pointer, so null text becomes empty.
    const char* s = VRQ_AsString(cell);
    return s ? std::string(s) : std::string();
}

// Whether the state may act on the sessions of user: its own, or any with
// system rights.
bool MayActFor(VRQ_State* L, const std::string& user) {
    if (native_class::UserHoldsSystemRights(L)) return true;
    const char* own = VRQ_GetUserNameFromL(L);
    // Case is ignored as the manager ignores it, so BOB may act for bob. An empty name of its own
    // matches nobody, not even an empty user.
    return own && *own && AsciiCaseCompare(own, user.c_str()) == 0;
}

// The string list of an argument, or null.
TStringList* SessionListOf(VRQ_State* L, TObject* cell) {
    TStringList* list = nullptr;
    return cell && VRQ_isTStringList(L, cell, &list) ? list : nullptr;
}

// Takes over the reference that comes with session; a null session gives the script the number 0.
void SetSessionOrZero(VRQ_State* L, TObject* result, TVRQSession* session) {
    if (!session) {
        VRQ_SetInt(L, result, 0);
        return;
    }
    SetSession(L, result, session);
}

}  // namespace

TAny* SetSession(VRQ_State* L, TObject* value, TVRQSession* session) {
    if (!value || !session) return nullptr;
    // The caller's reference keeps session alive here, even if value held another reference to the
    // same session.
    VRQ_FreeObjectContent(L, value);
    TAny* any = SessionMan ? VRQ_NewAnyWithDataEx(L, SessionMan, session) : nullptr;
    if (!any) {
        // No object will give the reference back later, so it is given back now.
        session->Manager()->Release(session);
        VRQ_SetInt(L, value, 0);
        return nullptr;
    }
    VRQ_SetTypeAny(L, value, any);
    return any;
}

void freeSession(VRQ_State*, void* data, int) {
    if (auto* session = static_cast<TVRQSession*>(data)) session->Manager()->Release(session);
}

void freeSessionMan(VRQ_State*, void*, int) {}

void* NewSessionMan(VRQ_State*, TObject*, int) { return &VRQSessionMan(); }

namespace {

// Scripts cannot make a session by class name: the create answers none.
void* RefuseSession(VRQ_State*, TObject*, int) { return nullptr; }

}  // namespace

int SessionManMethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                     int isSet) {
    try {
        auto* manager = DataOf<TVRQSessionMan>(self, SessionManMan);
        // The manager has no writable members, and each of its members needs at least one
        // argument.
        if (!manager || isSet != 0 || !name || !result || argc < 1 || !args) return 0;
        const bool newSession = Is(name, "NewSession");
        if (newSession || Is(name, "GetSession") || Is(name, "DeleteSession")) {
            if (!IsCString(args[0])) return 0;
            const std::string user = CText(args[0]);
            int64_t maxSessions = 2147483647;
            std::string id;
            bool hasId = false;
            if (argc >= 2) {
                if (newSession) {
                    if (!native_class::IsNumber(args[1])) return 0;
                    maxSessions = VRQ_AsInt64(args[1]);
                } else {
                    if (!IsCString(args[1])) return 0;
                    id = CText(args[1]);
                    hasId = true;
                }
            }
            // Rights are tested after the arguments are read but before the manager is touched; a
            // refusal looks to the script like an unknown member.
            if (!MayActFor(L, user)) return 0;
            if (newSession) {
                SetSessionOrZero(L, result, manager->NewSession(user.c_str(), maxSessions));
            } else if (Is(name, "GetSession")) {
                SetSessionOrZero(L, result, manager->GetSession(user.c_str(), hasId ? id.c_str() : nullptr));
            } else {
                // Leaves result alone and counts as handled even when no session matched.
                manager->DeleteSession(user.c_str(), hasId ? id.c_str() : nullptr);
            }
            return 1;
        }
        if (Is(name, "OnlineUser")) {
            TStringList* list = argc == 1 ? SessionListOf(L, args[0]) : nullptr;
            if (!list || !native_class::UserHoldsSystemRights(L)) return 0;
            return manager->OnlineUser(list) ? 1 : 0;
        }
        if (Is(name, "OnlineSession")) {
            TStringList* list = argc == 2 ? SessionListOf(L, args[1]) : nullptr;
            if (!list || !IsCString(args[0])) return 0;
            const std::string user = CText(args[0]);
            if (!MayActFor(L, user)) return 0;
            return manager->OnlineSession(user.c_str(), list) ? 1 : 0;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

namespace {

// Passes a member to the INI class of the session's store, through a
// temporary instance that wraps the store without owning it.
int Forward(VRQ_State* L, TVRQSession* session, const char* name, TObject** args, int argc, TObject* result,
            int isSet) {
    _TAnyMan* man = session->Cgi() ? IniFileMan : MemIniFileMan;
    if (!man || !man->method) return 0;
    // The wrapper, the runtime object and the cell all live on this stack frame: Owned is false
    // and the cell is borrowed, so the session's own store outlives the call.
    TSafeClassStore store(false, session->Store(), nullptr, nullptr, session->Cgi() ? "inifile" : "meminifile");
    store.State = L;
    TAny any{};
    any.uses = 1;
    any.man = man;
    any.data = &store;
    TObject self{};
    self.tag = VT_ANY;
    self.value.p = &any;
    self.own = OWN_BORROWED;
    // The process lock comes before the session's mutex, the order the session's setters use; the
    // reverse could deadlock. It is null in memory mode.
    GuardCProcessMutex guard(session->ProcessMutex());
    std::lock_guard lock(session->Mutex());
    return man->method(L, &self, name, args, argc, result, isSet);
}

}  // namespace

int SessionMethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                  int isSet) {
    try {
        auto* session = DataOf<TVRQSession>(self, SessionMan);
        if (!session || !name || !result) return 0;
        if (isSet == 0) {
            if (Is(name, "LastActive")) {
                VRQ_SetReal(L, result, session->LastActive());
                return 1;
            }
            if (Is(name, "Refs")) {
                VRQ_SetInt(L, result, session->Refs());
                return 1;
            }
            if (Is(name, "LiveSeconds")) {
                VRQ_SetInt(L, result, session->LiveSeconds());
                return 1;
            }
            if (Is(name, "UserId") || Is(name, "SessionId")) {
                const std::string& text = Is(name, "UserId") ? session->UserId() : session->SessionId();
                lvalue::SetStringEx(L, result, text.data(), static_cast<int64_t>(text.size()));
                return 1;
            }
            if (Is(name, "UpdateTime")) {
                session->UpdateTime();
                return 1;
            }
        } else if (Is(name, "LiveSeconds")) {
            // On a write the new value arrives in result.
            if (!native_class::IsNumber(result)) return 0;
            session->SetLiveSeconds(VRQ_AsInt(result));
            return 1;
        }
        // Own members were tested first, so an INI member of the same name would be hidden. Writes
        // to members other than LiveSeconds also end here.
        return Forward(L, session, name, args, argc, result, isSet);
    } catch (...) {
        return 0;
    }
}

namespace {

std::once_flag g_sessionClasses;

void RegisterSessionClasses() {
    SessionMan = VRQ_NewAnyMan("tsession", &RefuseSession, &freeSession, &SessionMethod, nullptr, nullptr);
    SessionManMan = VRQ_NewAnyMan("tsessionman", &NewSessionMan, &freeSessionMan, &SessionManMethod, nullptr, nullptr);
    // Each descriptor is registered only if it could be made, so a failure of one leaves the other
    // usable.
    if (SessionMan) VRQ_RegisterAnyMan(SessionMan->name, SessionMan);
    if (SessionManMan) VRQ_RegisterAnyMan(SessionManMan->name, SessionManMan);
}

}  // namespace

void VRQ_RegisterSessionClass() { std::call_once(g_sessionClasses, RegisterSessionClasses); }
