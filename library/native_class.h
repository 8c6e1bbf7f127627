// The script library's native classes: memory, file and handle streams, INI
// files (on disk and in memory) and string lists that script code creates by
// class name, whose members it calls and whose properties it reads and
// writes by name through the runtime's native-type registry (runtime/lany.h).
//
// Every instance's data is a TSafeClassStore holding the runtime object and
// the function that releases it. VRQ_InitVRQNativeClass registers the seven
// class names once per process; a host that initialises the runtime calls
// it (the library also queues it with the kernel's deferred initialisers at
// load time). VRQ_isStream / VRQ_isTStringList recognise the instances (or
// a host's own, through the state's callback) wherever a member takes a
// stream or a string list; the library installs them, with the URI split,
// as the text functions' hooks at load time.
//
// Threads: registration is safe from any thread (a once guard). An instance
// belongs to one state at a time; the dispatchers take no lock. No
// exception leaves a factory, a dispatcher or a type test.
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

VRQ_C_CLASS(TAbsStream)
VRQ_C_CLASS(TStringList)

VRQ_EXTERN_C_BEGIN

// Registers tmemorystream, tfilestream, thandlestream, tinifile,
// tmeminifile, tstringlist and thashedstringlist, once per process.
VRQ_API void VRQ_InitVRQNativeClass(void);

// True when value is an instance of a stream class (or the host answers a
// stream object for it); *out then holds the stream. False leaves *out.
VRQ_API bool VRQ_isStream(VRQ_State* L, TObject* value, TAbsStream** out);
VRQ_API bool VRQ_isTStringList(VRQ_State* L, TObject* value, TStringList** out);

// The deferred start-up of the classes (once): reads the CGI mode.
VRQ_API void VRQ_NativeClass(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
#include "runtime/lany.h"

using VRQ_ObjectFree = void (*)(VRQ_State* L, void* object);

// The per-instance record of every native class of the library.
struct TSafeClassStore {
    TSafeClassStore(bool owned, void* object, VRQ_ObjectFree freeProc, TAny* owner, const char* typeName);
    ~TSafeClassStore();
    TSafeClassStore(const TSafeClassStore&) = delete;
    TSafeClassStore& operator=(const TSafeClassStore&) = delete;

    // Records L for the release, releases and deletes the store.
    void Free(VRQ_State* L);

    bool Owned;            // releasing the store releases Object
    void* Object;          // the runtime object
    VRQ_ObjectFree FreeProc;
    VRQ_State* State;      // the state handed to FreeProc; null until then
    TAny* Owner;           // kept alive by one reference; may be null
    const char* TypeName;  // static text: "memorystream", "inifile", "tstringlist" ...
};

// The free callback of every descriptor of the library's classes.
void freeClassStore(VRQ_State* L, void* data, int tag);

// The store behind a tag-16 cell of one of the library's classes, or null.
TSafeClassStore* ClassStoreOf(TObject* self);

// Descriptors of "tinifile" and "tmeminifile"; null until registration.
extern _TAnyMan* IniFileMan;
extern _TAnyMan* MemIniFileMan;

// The two-word class information a descriptor's info points at.
struct TClassMethodsInfo {
    const char* declaration;
    void* reserved;  // always null
};

extern const TClassMethodsInfo TMemoryStreamMethodsInfo;
extern const TClassMethodsInfo TFileStreamMethodsInfo;
extern const TClassMethodsInfo THandleStreamMethodsInfo;
extern const TClassMethodsInfo TIniFileMethodsInfo;
extern const TClassMethodsInfo TMemIniFileMethodsInfo;
extern const TClassMethodsInfo TStringListMethodsInfo;

// Factories (create callbacks): null for a refused argument, a refusal of
// the sandbox or of the rights test, or a failure to build.
void* createMemoryStream(VRQ_State* L, TObject* args, int argc);
void* createFileStream(VRQ_State* L, TObject* args, int argc);
void* createHandleStream(VRQ_State* L, TObject* args, int argc);
void* createIniFile(VRQ_State* L, TObject* args, int argc);
void* createMemIniFile(VRQ_State* L, TObject* args, int argc);
void* createTStringList(VRQ_State* L, TObject* args, int argc);

// Release functions of the factories' objects (the stores' FreeProc); each
// destroys the object through its virtual destructor and ignores null.
void freeMemoryStream(VRQ_State* L, void* object);
void freeFileStream(VRQ_State* L, void* object);
void freeHandleStream(VRQ_State* L, void* object);
void freeIniFile(VRQ_State* L, void* object);
void freeMemIniFile(VRQ_State* L, void* object);

// Registers the seven classes when constructed, every time (the exported
// VRQ_InitVRQNativeClass does it once per process). A name registered
// before points at the new descriptor afterwards; the old one stays valid
// for the objects that use it.
class InitVRQNativeClass {
public:
    InitVRQNativeClass();
};

// Set by the start-up callback from VRSessionMan.INI [System Section]
// CGIMode; read by the session classes.
bool NativeClassCgiMode();
void SetNativeClassCgiMode(bool on);
#endif  // __cplusplus
