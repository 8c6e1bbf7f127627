/*
 * Moves values between files and the runtime, choosing the reader or writer by type code. An
 * import empties the result, then hands a DBF path to its own reader, or loads the file, tries the
 * built-in parser and, if that fails, lets the registered handler open the path itself. An export
 * creates directories, then runs the DBF writer, or the built-in writer and after it the handler.
 * Narrow and UTF-16 entry points share one template per direction. The handler registry is the
 * shared state, guarded by its lock.
 */
#include "library/import_export.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "library/csv_export.h"
#include "library/csv_import.h"
#include "library/dbf_files.h"
#include "runtime/fork_held.h"
#include "runtime/stream_registry.h"
#include "runtime/tstream.h"
#include "runtime/value_stream.h"
#include "runtime/vrqv2g.h"
#include "text/text_files.h"
#include "textio/file_functions.h"
#include "textio/path_expand.h"
#include "textio/stream_classes.h"

namespace {

constexpr int32_t kCsv = 0;
constexpr int32_t kValueStream = 2;
constexpr int32_t kDbf = 8;
constexpr std::uint16_t kCreateMode = 0xFF00;

// Registration is expected before any import or export; the lock only
// keeps a late registration from racing a lookup.
// Held across fork() (runtime/fork_held.h): a child finds the registry whole.
ForkHeldMutex g_registryLock{ForkHoldLevel::kTables};
// Built on first use and not destroyed, so a lookup still works while static objects are torn down
// at exit. Callers hold g_registryLock for as long as they use the reference.
std::map<int32_t, VRQImpExpMan*>& Registry() {
    static auto* registry = new std::map<int32_t, VRQImpExpMan*>();
    return *registry;
}

std::string ToGbk(const char16_t* path) { return vrqv2g::Char16ToString(path, 0); }
std::u16string ToU16(const char* path) { return vrqv2g::MultiToU16(path, 0); }

std::int64_t FileSize(const char* path) { return VRQ_GetFileSize(path); }
std::int64_t FileSize(const char16_t* path) { return VRQ_GetFileSizeW(path); }
bool LoadFile(const char* path, std::string& out) { return StrLoadFromFile(path, out); }
bool LoadFile(const char16_t* path, std::string& out) { return StrLoadFromFileW(path, out); }

// The whole file, refused above the stream size cap before reading.
bool LoadBounded(const auto* path, std::string& out) {
    const std::int64_t size = FileSize(path);
    // A size below 1 covers an empty file and a negative answer; testing it first keeps the
    // unsigned cast meaningful.
    if (size < 1 || static_cast<std::uint64_t>(size) > VRQ_GetMaxStreamSize()) return false;
    // Measured again after reading, because the file may have changed since its size was taken.
    return LoadFile(path, out) && !out.empty() && out.size() <= VRQ_GetMaxStreamSize();
}

// Parses bytes already in memory. A throw is swallowed here, not left to ImportCommon, so that a
// registered handler still gets its turn, and with an emptied result.
bool BuiltInImport(int32_t type, VRQ_State* L, TObject* result, const std::string& bytes, bool header, bool index,
                   bool single) {
    try {
        // ImportFromCSV takes index before header, the reverse of this function's order; both are
        // bool, so the compiler would not notice a swap.
        if (type == kCsv) return ImportFromCSV(L, result, bytes.data(), bytes.size(), index, header, single);
        if (type == kValueStream) return VRQ_MemToObjWhole(L, result, bytes.data(), bytes.size()) == 1;
    } catch (...) {
    }
    VRQ_FreeObjectContent(L, result);
    return false;
}

// Prefers the handler's narrow function, else calls the wide one with a converted path. That
// converted string dies when the handler returns, so a handler must not keep the pointer.
bool ImportA(VRQImpExpMan* rec, int32_t type, VRQ_State* L, TObject* result, const char* path, void* selector,
             void* aux2, void* aux3, bool header, bool index, bool single, bool unicode) {
    if (rec->ImportA) return rec->ImportA(type, L, result, path, selector, aux2, aux3, header, index, single, unicode);
    if (rec->ImportW) {
        const std::u16string w = ToU16(path);
        return rec->ImportW(type, L, result, w.c_str(), selector, aux2, aux3, header, index, single, unicode);
    }
    return false;
}

// The mirror of ImportA. The path is narrowed only for a handler without a wide function, because
// GBK cannot hold every UTF-16 character.
bool ImportW(VRQImpExpMan* rec, int32_t type, VRQ_State* L, TObject* result, const char16_t* path,
             void* selector, void* aux2, void* aux3, bool header, bool index, bool single, bool unicode) {
    if (rec->ImportW) return rec->ImportW(type, L, result, path, selector, aux2, aux3, header, index, single, unicode);
    if (rec->ImportA) {
        const std::string a = ToGbk(path);
        return rec->ImportA(type, L, result, a.c_str(), selector, aux2, aux3, header, index, single, unicode);
    }
    return false;
}

// Import for both path types. Code 1, for example, passes LoadBounded, matches no built-in, leaves
// ok false, and its handler then reads the file from the path; code 0 reaches a handler only after
// the CSV parser has failed.
template <typename Ch>
bool ImportCommon(int32_t type, VRQ_State* L, TObject* result, const Ch* path, void* selector, void* aux2,
                  void* aux3, bool header, bool index, bool single, bool unicode) {
    if (result == nullptr) return false;
    bool ok = false;
    try {
        // Done before the path test, so even a null path leaves the result without its old
        // content.
        VRQ_FreeObjectContent(L, result);
        if (path == nullptr) return false;
        if (type == kDbf) {
            if constexpr (std::is_same_v<Ch, char>) {
                ok = ReadDBF(L, path, result);
            } else {
                std::string utf8;
                ok = FilePathFromU16(path, utf8) && ReadDBF(L, utf8.c_str(), result);
            }
        } else {
            std::string bytes;
            // This gate also applies to codes that only a handler serves, although their bytes are
            // then dropped. Returning here needs no cleanup, since the result is already empty.
            if (!LoadBounded(path, bytes)) return false;
            if (type == kCsv || type == kValueStream)
                ok = BuiltInImport(type, L, result, bytes, header, index, single);
            if (!ok) {
                // Gives the buffer back before the handler runs, so a large file does not stay in
                // memory beside whatever the handler loads.
                bytes = std::string();
                if (VRQImpExpMan* rec = VRQ_GetRegisteredImpExp(type)) {
                    if constexpr (std::is_same_v<Ch, char>)
                        ok = ImportA(rec, type, L, result, path, selector, aux2, aux3, header, index, single,
                                     unicode);
                    else
                        ok = ImportW(rec, type, L, result, path, selector, aux2, aux3, header, index, single,
                                     unicode);
                }
            }
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        try {
            VRQ_FreeObjectContent(L, result);
        } catch (...) {
        }
    }
    return ok;
}

int ForceDirs(const char* path) {
    std::string copy(path);
    return VRQ_ForceDirectoriesForFile(copy.data());
}
int ForceDirs(const char16_t* path) { return VRQ_ForceDirectoriesForFileW(path); }

template <typename Ch>
bool ExportEntry(int32_t type, VRQ_State* L, TObject* value, const Ch* path, int32_t* rowOrder, bool header,
                 bool index) {
    if (value == nullptr || path == nullptr) return false;
    try {
        // The result is ignored: whether the export succeeds is decided by the writer that
        // follows.
        ForceDirs(path);
        if (type == kDbf) {
            if constexpr (std::is_same_v<Ch, char>) {
                return WriteDBF(L, path, value);
            } else {
                std::string utf8;
                return FilePathFromU16(path, utf8) && WriteDBF(L, utf8.c_str(), value);
            }
        }
        // The inner guard lets a built-in writer that throws lead on to the handler, just as one
        // returning false does. The outer guard covers the handler and the path conversions.
        try {
            if (VRQ_ExportObjCommon(type, L, value, path, rowOrder, header, index)) return true;
        } catch (...) {
        }
        VRQImpExpMan* rec = VRQ_GetRegisteredImpExp(type);
        if (rec == nullptr) return false;
        if constexpr (std::is_same_v<Ch, char>) {
            if (rec->ExportA) return rec->ExportA(type, L, value, path, rowOrder, header, index);
            if (rec->ExportW) {
                const std::u16string w = ToU16(path);
                return rec->ExportW(type, L, value, w.c_str(), rowOrder, header, index);
            }
        } else {
            if (rec->ExportW) return rec->ExportW(type, L, value, path, rowOrder, header, index);
            if (rec->ExportA) {
                const std::string a = ToGbk(path);
                return rec->ExportA(type, L, value, a.c_str(), rowOrder, header, index);
            }
        }
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace

// A value stream is serialised in full before its file is opened, so a value that cannot be
// serialised leaves the target untouched. CSV opens the file first and writes into it.
template <typename Ch>
bool VRQ_ExportObjCommon(int32_t type, VRQ_State* L, TObject* value, const Ch* path, int32_t* rowOrder,
                         bool header, bool index) {
    if (type == kCsv) {
        TFileStream file(path, kCreateMode);
        return ExportToCSV(L, value, &file, rowOrder, index, header);
    }
    if (type != kValueStream) return false;
    TStream* s = VRQ_ObjToStrm(L, value, 0, -1);
    if (s == nullptr) return false;
    // Frees the stream on every way out, including a throw while the file is opened.
    struct Release {
        TStream* s;
        ~Release() { VRQ_DelStrm(s); }
    } release{s};
    if (s->size < 1) return false;
    TFileStream file(path, kCreateMode);
    std::uint64_t done = 0;
    while (done < s->size) {
        // The count is an int, so a large stream goes out in pieces of at most 1,073,741,824
        // bytes: 2,500,000,000 bytes take two full pieces and a last one of 352,516,352.
        const int n = static_cast<int>(std::min<std::uint64_t>(s->size - done, 1u << 30));
        if (file.Write(s->data + done, n) != n) return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

template bool VRQ_ExportObjCommon<char>(int32_t, VRQ_State*, TObject*, const char*, int32_t*, bool, bool);
template bool VRQ_ExportObjCommon<char16_t>(int32_t, VRQ_State*, TObject*, const char16_t*, int32_t*, bool, bool);

int32_t VRQ_RegisterImpExp(int32_t type, VRQImpExpMan* record) {
    if (record == nullptr) return 0;
    try {
        std::lock_guard lock(g_registryLock);
        return Registry().emplace(type, record).second ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The lock ends with the lookup and the record is used without it, which works because no entry is
// erased or replaced here.
VRQImpExpMan* VRQ_GetRegisteredImpExp(int32_t type) {
    std::lock_guard lock(g_registryLock);
    const auto& r = Registry();
    const auto it = r.find(type);
    return it == r.end() ? nullptr : it->second;
}

bool VRQ_ImportObj(int32_t type, VRQ_State* L, TObject* result, const char* path, void* selector, void* aux2,
                   void* aux3, bool header, bool index, bool single, bool unicode) {
    return ImportCommon(type, L, result, path, selector, aux2, aux3, header, index, single, unicode);
}

bool VRQ_ImportObjW(int32_t type, VRQ_State* L, TObject* result, const char16_t* path, void* selector, void* aux2,
                    void* aux3, bool header, bool index, bool single, bool unicode) {
    return ImportCommon(type, L, result, path, selector, aux2, aux3, header, index, single, unicode);
}

// The unnamed parameters only keep the signature in line with the file entry points. This function
// applies no size cap of its own.
bool VRQ_ImportObjFromMem(int32_t type, VRQ_State* L, TObject* result, const char* data, size_t length, void*,
                          void*, void*, bool header, bool index, bool single, bool) {
    if (result == nullptr) return false;
    try {
        if (type == kCsv) return ImportFromCSV(L, result, data, length, index, header, single);
        if (type == kValueStream) return data != nullptr && VRQ_MemToObjWhole(L, result, data, length) == 1;
    } catch (...) {
        try {
            VRQ_FreeObjectContent(L, result);
        } catch (...) {
        }
    }
    return false;
}

bool VRQ_ExportObj(int32_t type, VRQ_State* L, TObject* value, const char* path, int32_t* rowOrder, bool header,
                   bool index) {
    return ExportEntry(type, L, value, path, rowOrder, header, index);
}

bool VRQ_ExportObjW(int32_t type, VRQ_State* L, TObject* value, const char16_t* path, int32_t* rowOrder,
                    bool header, bool index) {
    return ExportEntry(type, L, value, path, rowOrder, header, index);
}
