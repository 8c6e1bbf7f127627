// The create callbacks of the library's native classes and the functions
// that release their objects.
#include <memory>
#include <new>
#include <string>

#include "library/class_args.h"
#include "library/native_class.h"
#include "runtime/lvalue_access.h"
#include "services/ini/ini_classes.h"
#include "text/stringlist/string_list.h"
#include "textio/stream_classes.h"

using native_class::IsNumber;

// The cast must name the type the matching factory gave to Store: the store keeps a plain void
// pointer, and deleting it as another type is undefined. The same holds for the four functions
// below.
void freeMemoryStream(VRQ_State*, void* object) { delete static_cast<TMemoryStream*>(object); }
void freeFileStream(VRQ_State*, void* object) { delete static_cast<TFileStream*>(object); }
void freeHandleStream(VRQ_State*, void* object) { delete static_cast<THandleStream*>(object); }
void freeIniFile(VRQ_State*, void* object) { delete static_cast<TIniFile*>(object); }
void freeMemIniFile(VRQ_State*, void* object) { delete static_cast<TMemIniFile*>(object); }

namespace {

void freeStringList(VRQ_State* L, void* object) {
    // String lists go back through freeTStringList, which also wants a tag, so this adapter gives
    // it the two-argument shape of FreeProc.
    if (object) freeTStringList(L, object, VT_ANY);
}

// Wraps a new object in a store; the object is released when the store
// cannot be made.
template <class T>
void* Store(std::unique_ptr<T> object, VRQ_ObjectFree freeProc, const char* typeName) {
    // The object stays with the unique_ptr until the store exists; releasing it earlier would leak
    // it when the allocation answers null.
    auto* store = new (std::nothrow) TSafeClassStore(true, object.get(), freeProc, nullptr, typeName);
    if (store) object.release();
    return store;
}

// Read and write access for a mode that writes or creates: bit 1 or 2 of
// the access bits, or the create marker in the high byte.
bool ModeWrites(int mode) { return (mode & 3) != 0 || (mode & 0xFF00) == 0xFF00; }

}  // namespace

void* createMemoryStream(VRQ_State* L, TObject*, int argc) {
    if (argc != 0) return nullptr;
    try {
        auto stream = std::make_unique<TMemoryStream>();
        stream->L = L;
        return Store(std::move(stream), &freeMemoryStream, "memorystream");
    } catch (...) {
        return nullptr;
    }
}

void* createFileStream(VRQ_State* L, TObject* args, int argc) {
    // args is an array of cells: the two that Sandbox turns into a path, the open mode and,
    // optionally, the rights.
    if (!args || (argc != 3 && argc != 4)) return nullptr;
    if (!IsNumber(&args[2]) || (argc == 4 && !IsNumber(&args[3]))) return nullptr;
    try {
        const int mode = VRQ_AsInt(&args[2]);
        // A file created without rights given is readable and writable as
        // the process's umask allows.
        const int rights = argc == 4 ? VRQ_AsInt(&args[3]) : 0666;
        native_class::SandboxedPath path;
        // The path is checked before the stream is built, since building it opens the file. Mode
        // 0xFF00 has no write bit but carries the create marker, so it asks for write access; mode
        // 0x40 asks only for reading.
        if (!native_class::Sandbox(L, &args[0], &args[1], ModeWrites(mode), &path)) return nullptr;
        // ModeWrites looked at the whole number, but its tests lie inside these low 16 bits, so
        // the cut cannot change its answer: 0x1FF00 is opened as 0xFF00.
        const auto openMode = static_cast<std::uint16_t>(mode & 0xFFFF);
        auto stream = path.wide ? std::make_unique<TFileStream>(path.widePath.c_str(), openMode, rights)
                                : std::make_unique<TFileStream>(path.narrow.c_str(), openMode, rights);
        stream->L = L;
        return Store(std::move(stream), &freeFileStream, "filestream");
    } catch (...) {
        return nullptr;
    }
}

void* createHandleStream(VRQ_State* L, TObject* args, int argc) {
    if (!args || argc != 1 || !IsNumber(&args[0])) return nullptr;
    try {
        // A handle number has no path for Sandbox to check, so the user's system rights are tested
        // instead.
        if (!native_class::UserHoldsSystemRights(L)) return nullptr;
        auto stream = std::make_unique<THandleStream>(static_cast<int>(VRQ_AsIntPtr(&args[0])));
        stream->L = L;
        return Store(std::move(stream), &freeHandleStream, "handlestream");
    } catch (...) {
        return nullptr;
    }
}

void* createIniFile(VRQ_State* L, TObject* args, int argc) {
    if (!args || argc != 2) return nullptr;
    try {
        native_class::SandboxedPath path;
        // Write access is asked for even if the script means to read, because the object also
        // offers the write members.
        if (!native_class::Sandbox(L, &args[0], &args[1], true, &path)) return nullptr;
        return Store(std::make_unique<TIniFile>(L, path.OnDisk().c_str()), &freeIniFile, "inifile");
    } catch (...) {
        return nullptr;
    }
}

void* createMemIniFile(VRQ_State* L, TObject*, int argc) {
    if (argc != 0) return nullptr;
    try {
        return Store(std::make_unique<TMemIniFile>(L), &freeMemIniFile, "meminifile");
    } catch (...) {
        return nullptr;
    }
}

void* createTStringList(VRQ_State* L, TObject*, int argc) {
    if (argc != 0) return nullptr;
    try {
        return Store(std::make_unique<TStringList>(L), &freeStringList, "tstringlist");
    } catch (...) {
        return nullptr;
    }
}
