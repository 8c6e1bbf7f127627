/*
 * Lets scripts hold native streams, INI files and string lists as runtime objects. Each object
 * sits in a store that knows how to free it and keeps its owner alive; the descriptors registered
 * here share one free function, whose address later tells a store from other native data. The type
 * tests use that to get the object back, or else ask the host. At load time the tests are hooked
 * into the text functions, and reading the CGI setting is queued for kernel initialisation.
 */
#include "library/native_class.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "library/class_methods.h"
#include "library/uri.h"
#include "runtime/alloc.h"
#include "runtime/fork_held.h"
#include "runtime/lobject.h"
#include "services/ini/ini_classes.h"
#include "services/kernel_registries.h"
#include "services/module_paths.h"
#include "text/library_seam.h"
#include "text/number_read.h"
#include "text/stringlist/string_list_capi.h"

// Both stay null until RegisterClasses has run.
_TAnyMan* IniFileMan = nullptr;
_TAnyMan* MemIniFileMan = nullptr;

// ---- Store -------------------------------------------------------------------

TSafeClassStore::TSafeClassStore(bool owned, void* object, VRQ_ObjectFree freeProc, TAny* owner,
                                 const char* typeName)
    : Owned(owned), Object(object), FreeProc(freeProc), State(nullptr), Owner(owner), TypeName(typeName) {
    if (Owner) VRQ_AnyAddRef(Owner);
}

// The object goes before the owner's reference is dropped, since it may depend on the owner. Each
// pointer is cleared before its release call, so code re-entered from there does not find a dying
// object.
TSafeClassStore::~TSafeClassStore() {
    if (FreeProc && Owned && Object) {
        void* object = Object;
        Object = nullptr;
        FreeProc(State, object);
    }
    if (Owner) {
        TAny* owner = Owner;
        Owner = nullptr;
        VRQ_FreeAny(State, owner, VT_ANY);
    }
}

// The state must be set before the delete, because the destructor passes it to both release calls.
// The store must come from new and is gone on return.
void TSafeClassStore::Free(VRQ_State* L) {
    State = L;
    delete this;
}

void freeClassStore(VRQ_State* L, void* data, int) {
    if (data) static_cast<TSafeClassStore*>(data)->Free(L);
}

// Native data has no type of its own, so the cast is made only when the descriptor frees its data
// with freeClassStore. The result may still be null when data is.
TSafeClassStore* ClassStoreOf(TObject* self) {
    if (!self || self->tag != VT_ANY) return nullptr;
    TAny* any = VRQ_GetAny(self);
    if (!any || !any->man || any->man->free != &freeClassStore) return nullptr;
    return static_cast<TSafeClassStore*>(any->data);
}

// ---- Type tests --------------------------------------------------------------

namespace {

// The object of a native object whose data is a store of a type whose name
// holds kind; else the host's answer for one of the class names.
void* Recognise(VRQ_State* L, TObject* value, const char* kind, const char* const* hostNames) {
    // The name test is a case-sensitive substring search, so the kind "stringlist" accepts both
    // "tstringlist" and "thashedstringlist". A store of another kind falls through to the host.
    if (TSafeClassStore* store = ClassStoreOf(value)) {
        if (store->TypeName && std::strstr(store->TypeName, kind)) return store->Object;
    }
    if (!L || !L->callback) return nullptr;
    for (const char* const* name = hostNames; *name; ++name) {
        auto* any = static_cast<TAny*>(VRQ_FindAnyByName(L, *name, value));
        if (!any) continue;
        auto* store = static_cast<TSafeClassStore*>(any->data);
        // The first class name the host accepts settles the answer, even when it has no store.
        return store ? store->Object : nullptr;
    }
    return nullptr;
}

constexpr const char* kStreamHostNames[] = {"TMemoryStream", "TFileStream", "THandleStream", nullptr};
constexpr const char* kListHostNames[] = {"TStringList", "THashedStringList", nullptr};

}  // namespace

// Writes out only on success. The object travels as void*, so it must have been stored as a
// TAbsStream pointer for the cast back to be valid.
bool VRQ_isStream(VRQ_State* L, TObject* value, TAbsStream** out) {
    if (!out) return false;
    try {
        void* object = Recognise(L, value, "stream", kStreamHostNames);
        if (!object) return false;
        *out = static_cast<TAbsStream*>(object);
        return true;
    } catch (...) {
        return false;
    }
}

bool VRQ_isTStringList(VRQ_State* L, TObject* value, TStringList** out) {
    if (!out) return false;
    try {
        void* object = Recognise(L, value, "stringlist", kListHostNames);
        if (!object) return false;
        *out = static_cast<TStringList*>(object);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- Registration ------------------------------------------------------------

namespace {

// Every descriptor made lives for the whole process, also after the
// registry itself is gone at exit or a later registration replaced it.
std::vector<_TAnyMan*>& Descriptors() {
    static auto* all = new std::vector<_TAnyMan*>();
    return *all;
}
// Held across fork() (runtime/fork_held.h): a child finds the list whole.
ForkHeldMutex g_descriptorsMutex{ForkHoldLevel::kTables};

_TAnyMan* NewMan(const char* name, VRQ_AnyCreate create, VRQ_AnyMethod method, VRQ_AnyOperator op,
                 const TClassMethodsInfo& info) {
    return VRQ_NewAnyMan(name, create, &freeClassStore, method, op, const_cast<TClassMethodsInfo*>(&info));
}

// All descriptors are made before the lock is taken, and one that could not be made is skipped.
// The hashed list shares the plain list's create, method and operator functions and differs only
// in its registered name.
void RegisterClasses() {
    _TAnyMan* memoryStream =
        NewMan("tmemorystream", &createMemoryStream, &MemoryStreammethod, nullptr, TMemoryStreamMethodsInfo);
    _TAnyMan* fileStream = NewMan("tfilestream", &createFileStream, &Streammethod, nullptr, TFileStreamMethodsInfo);
    _TAnyMan* handleStream =
        NewMan("thandlestream", &createHandleStream, &Streammethod, nullptr, THandleStreamMethodsInfo);
    _TAnyMan* iniFile = NewMan("tinifile", &createIniFile, &TIniFilemethod, nullptr, TIniFileMethodsInfo);
    _TAnyMan* memIniFile =
        NewMan("tmeminifile", &createMemIniFile, &TMemIniFilemethod, nullptr, TMemIniFileMethodsInfo);
    _TAnyMan* stringList = NewMan("tstringlist", &createTStringList, &TStringListmethod, &TStringListOperator,
                                  TStringListMethodsInfo);
    _TAnyMan* hashedList = NewMan("thashedstringlist", &createTStringList, &TStringListmethod,
                                  &TStringListOperator, TStringListMethodsInfo);
    IniFileMan = iniFile;
    MemIniFileMan = memIniFile;
    std::lock_guard lock(g_descriptorsMutex);
    for (_TAnyMan* man : {memoryStream, fileStream, handleStream, iniFile, memIniFile, stringList, hashedList}) {
        if (!man) continue;
        Descriptors().push_back(man);
        VRQ_RegisterAnyMan(man->name, man);
    }
}

std::once_flag g_registered;
std::once_flag g_started;
std::atomic<bool> g_cgiMode{false};

}  // namespace

void VRQ_InitVRQNativeClass() { std::call_once(g_registered, RegisterClasses); }

// Bypasses the once flag: each construction makes and registers a new set, and the two INI
// pointers move to it.
InitVRQNativeClass::InitVRQNativeClass() { RegisterClasses(); }

bool NativeClassCgiMode() { return g_cgiMode.load(std::memory_order_acquire); }
void SetNativeClassCgiMode(bool on) { g_cgiMode.store(on, std::memory_order_release); }

// Runs once and overwrites a mode set earlier through SetNativeClassCgiMode. Exceptions are caught
// inside the lambda because one leaving call_once would make the next call run it again.
void VRQ_NativeClass() {
    std::call_once(g_started, [] {
        try {
            const char* home = VR_GetUserConfigHome(2);
            // No separator is added, so the home path must end with one; a null home leaves the
            // bare file name.
            const std::string path = std::string(home ? home : "") + "VRSessionMan.INI";
            TIniFile ini(nullptr, path.c_str());
            const std::string text = ini.ReadString("System Section", "CGIMode", "");
            g_cgiMode.store(!text.empty() && VR_strtobooldef(text.c_str(), false), std::memory_order_release);
        } catch (...) {
            g_cgiMode.store(false, std::memory_order_release);
        }
    });
}

// ---- Start-up ------------------------------------------------------------------

namespace {

bool HookIsStream(VRQ_State* L, TObject* value, TAbsStream** out) { return VRQ_isStream(L, value, out); }
bool HookIsTStringList(VRQ_State* L, TObject* value, TStringList** out) {
    return VRQ_isTStringList(L, value, out);
}

// The text functions' hooks go in at load time; the configuration read
// waits for the kernel's initialisation.
struct StartUp {
    StartUp() {
        ScriptLibraryHooks hooks;
        hooks.isStream = &HookIsStream;
        hooks.isTStringList = &HookIsTStringList;
        hooks.splitUrl = &TVRQURI::Split;
        SetScriptLibraryHooks(hooks);
        VRQ_InitAttach(&VRQ_NativeClass);
    }
};

// Nothing refers to this object; constructing it during static initialisation is what installs the
// hooks.
const StartUp g_startUp;

}  // namespace
