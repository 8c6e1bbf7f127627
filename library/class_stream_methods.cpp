// The member dispatchers of the stream classes: raw bytes between a stream
// and a script variable, whose kind decides how many bytes may move, plus
// position, size, seek and copy; memory streams add clear, load and save
// (a UTF-16 file name goes to the UTF-16 file forms).
// A memory stream never grows beyond the maximum string length.
#include <cstring>
#include <memory>
#include <string>

#include "library/class_args.h"
#include "library/class_methods.h"
#include "library/native_class.h"
#include "runtime/lobject.h"
#include "runtime/lvalue_access.h"
#include "textio/stream_classes.h"

using native_class::Is;

namespace {

// Zero bytes are written this many at a time.
constexpr int kPadBlock = 4096;

// "tfilestream", "thandlestream" and "tmemorystream" all contain "stream", so one test covers the
// three. It has to come before the static cast, which would accept an object of another class.
TAbsStream* StreamOf(TObject* self) {
    TSafeClassStore* store = ClassStoreOf(self);
    if (!store || !store->TypeName || !std::strstr(store->TypeName, "stream")) return nullptr;
    return static_cast<TAbsStream*>(store->Object);
}

// Whether writing n bytes at the position keeps a memory stream within the
// maximum string length (other streams are not limited here).
bool GrowthAllowed(TAbsStream* s, i64 n) {
    // The limit is judged from the position and not from the present size. Testing n first keeps
    // max - n from going below zero: with a maximum of 100 and position 40, 60 bytes pass because
    // 40 <= 40, and 61 do not because 40 > 39.
    if (!dynamic_cast<TMemoryStream*>(s)) return true;
    const i64 max = native_class::MaxStrLen();
    const i64 pos = s->GetPosition();
    return n <= max && pos <= max - n;
}

// Bytes a buffer cell of a text kind holds, and where.
bool TextBytes(TObject* cell, char** p, i64* n) {
    // The length is given in bytes for each kind, so a UTF-16 string of 5 units counts as 10.
    // Other tags give false and leave p and n alone.
    switch (cell->tag) {
    case VT_STRING:
    case VT_BINARY:
    case VT_WSTRING: {
        *p = VRQ_AsString(cell);
        *n = cell->tag == VT_WSTRING ? 2 * VRQ_WStringLen(cell) : VRQ_StringLen(cell);
        if (*n < 0) *n = 0;
        return true;
    }
    default: return false;
    }
}

// Fills the variable in args[0] with up to args[1] bytes, and the variable's present kind decides
// how they are stored. The answer is the number of bytes the stream delivered, which may be less
// than asked for; 0 as the return value means the request itself did not fit.
int Read(VRQ_State* L, TAbsStream* s, TObject** args, TObject* result) {
    const int count = VRQ_AsInt(args[1]);
    if (count < 0) return 0;
    TObject* buf = args[0];
    // This has to run before the tests below, because the bytes are written straight into the cell
    // and the cell must own its value for that.
    VRQ_StaticToVariable(L, buf);
    if (buf->own != OWN_OWNED) return 0;
    switch (buf->tag) {
    case VT_INT: {
        if (count < 1 || count > 4) return 0;
        // Starting from zero matters for short reads: bytes not delivered stay 0. On a
        // little-endian machine a count of 2 with the bytes FF FF gives 65535, not -1, since
        // nothing is sign-extended.
        std::uint32_t v = 0;
        const int got = s->Read(&v, count);
        buf->value.i = static_cast<std::int32_t>(v);
        VRQ_SetInt(L, result, got);
        return 1;
    }
    case VT_DOUBLE: {
        if (count == 8) {
            double d = 0;
            const int got = s->Read(&d, 8);
            // A partial double would be meaningless, so the variable keeps its old value unless
            // all 8 bytes arrived; the 4-byte form below follows the same rule.
            if (got == 8) buf->value.d = d;
            VRQ_SetInt(L, result, got);
            return 1;
        }
        if (count != 4) return 0;
        float f = 0;
        const int got = s->Read(&f, 4);
        VRQ_SetInt(L, result, got);
        if (got == 4) buf->value.d = static_cast<double>(f);
        return 1;
    }
    default: {
        char* p = nullptr;
        i64 n = 0;
        // Text buffers are filled in place and never enlarged: a string of 10 bytes takes a count
        // of at most 10. The script has to make the buffer long enough beforehand.
        if (!TextBytes(buf, &p, &n) || count > n || (count > 0 && !p)) return 0;
        VRQ_SetInt(L, result, count > 0 ? s->Read(p, count) : 0);
        return 1;
    }
    }
}

// The counterpart of Read, with one difference: for text kinds the count may exceed the value's
// length, and the rest is filled with zero bytes.
int Write(VRQ_State* L, TAbsStream* s, TObject** args, TObject* result) {
    const int count = VRQ_AsInt(args[1]);
    if (count < 0) return 0;
    TObject* buf = args[0];
    switch (buf->tag) {
    case VT_INT: {
        if (count < 1 || count > 4 || !GrowthAllowed(s, count)) return 0;
        // On a little-endian machine a count below 4 writes the low bytes: 258 with a count of 1
        // writes the single byte 2.
        const auto v = static_cast<std::uint32_t>(buf->value.i);
        VRQ_SetInt(L, result, s->Write(&v, count));
        return 1;
    }
    case VT_DOUBLE: {
        if ((count != 8 && count != 4) || !GrowthAllowed(s, count)) return 0;
        const double d = buf->value.d;
        // A count of 4 stores the value as a float, so precision is lost: 0.1 does not come back
        // as the same double.
        const float f = static_cast<float>(d);
        VRQ_SetInt(L, result, count == 8 ? s->Write(&d, 8) : s->Write(&f, 4));
        return 1;
    }
    default: {
        char* p = nullptr;
        i64 n = 0;
        // The whole count is tested before the first byte goes out, padding included, so a request
        // beyond the limit leaves the stream untouched.
        if (!TextBytes(buf, &p, &n) || !GrowthAllowed(s, count)) return 0;
        if (count <= n) {
            VRQ_SetInt(L, result, count > 0 && p ? s->Write(p, count) : 0);
            return 1;
        }
        // Here count is greater than n, so n fits an int and the cast loses nothing.
        const int own = n > 0 && p ? s->Write(p, static_cast<int>(n)) : 0;
        // After a short write the padding is skipped; zeros placed now would stand where the rest
        // of the text belongs.
        if (own < n) {
            VRQ_SetInt(L, result, own);
            return 1;
        }
        // The rest of Count is zero bytes, written a block at a time.
        static const char zeros[kPadBlock] = {};
        int written = own;
        while (written < count) {
            // With a count of 10000 and 1000 bytes of text, the blocks are 4096, 4096 and 808
            // bytes.
            const int want = count - written < kPadBlock ? count - written : kPadBlock;
            const int got = s->Write(zeros, want);
            // A failed or short block ends the loop, so it cannot spin on a full target, and the
            // answer tells how much really went out.
            if (got <= 0) break;
            written += got;
            if (got < want) break;
        }
        VRQ_SetInt(L, result, written);
        return 1;
    }
    }
}

int CopyFrom(VRQ_State* L, TAbsStream* s, TObject** args, TObject* result) {
    TAbsStream* src = nullptr;
    if (args[0]->tag != VT_ANY || !VRQ_isStream(L, args[0], &src) || !src) return 0;
    const i64 count = VRQ_AsInt64(args[1]);
    // A count below 1 is measured by the source's full size for the limit test; CopyFrom itself
    // still receives the count as the script gave it.
    const i64 wanted = count < 1 ? src->GetSize() : count;
    if (!GrowthAllowed(s, wanted)) return 0;
    VRQ_SetInt64(L, result, s->CopyFrom(src, count));
    return 1;
}

// Handles calls and property reads for all stream classes; memory streams arrive here through
// MemoryGet once their own names have been tried.
int StreamGet(VRQ_State* L, TAbsStream* s, const char* name, TObject** args, int argc, TObject* result) {
    if (Is(name, "Seek")) {
        if (argc != 1 && argc != 2) return 0;
        // The origin is optional and is 0 when left out.
        const int origin = argc == 2 ? VRQ_AsInt(args[1]) : 0;
        VRQ_SetInt64(L, result, s->Seek(VRQ_AsInt64(args[0]), origin));
        return 1;
    }
    if (Is(name, "Position") || Is(name, "Size")) {
        if (argc != 0) return 0;
        VRQ_SetInt64(L, result, Is(name, "Size") ? s->GetSize() : s->GetPosition());
        return 1;
    }
    if (argc != 2) return 0;
    if (Is(name, "CopyFrom")) return CopyFrom(L, s, args, result);
    if (Is(name, "Read")) return Read(L, s, args, result);
    if (Is(name, "Write")) return Write(L, s, args, result);
    return 0;
}

// Position and Size take no index arguments. The limit on a memory stream's size is not known
// here; MemoryStreammethod applies it before calling.
int StreamSet(TAbsStream* s, const char* name, int argc, TObject* value) {
    if (argc != 0) return 0;
    if (Is(name, "Position")) {
        s->SetPosition(VRQ_AsInt64(value));
        return 1;
    }
    if (Is(name, "Size")) {
        s->SetSize(VRQ_AsInt64(value));
        return 1;
    }
    return 0;
}

// Stream arguments of LoadFromStream / SaveToStream come as a native
// object, a host object or a weak reference to one.
TAbsStream* StreamArgument(VRQ_State* L, TObject* cell) {
    // The tag is tested first, so strings, numbers and other plain values are turned down without
    // asking the runtime.
    switch (cell->tag) {
    case VT_FUNCTION:
    case VT_ANY:
    case VT_SELF:
    case VT_WEAKANY:
    case VT_WEAKFUNCTION:
    case VT_WEAKSELF: break;
    default: return nullptr;
    }
    TAbsStream* s = nullptr;
    return VRQ_isStream(L, cell, &s) ? s : nullptr;
}

int StreamFileMember(VRQ_State* L, TMemoryStream* m, const char* name, TObject** args) {
    // The first letter is enough because MemoryGet calls this only for LoadFromFile and
    // SaveToFile. The flag also decides whether the sandbox resolves the path for writing.
    const bool save = name[0] == 'S' || name[0] == 's';
    native_class::SandboxedPath path;
    if (!native_class::Sandbox(L, args[0], args[1], save, &path)) return 0;
    if (save) {
        if (path.wide)
            m->SaveToFileW(path.widePath.c_str());
        else
            m->SaveToFile(path.narrow.c_str());
        return 1;
    }
    // The unique_ptr closes the source when the function is left, whether by the size refusal,
    // after loading or by an exception.
    const auto file = path.wide ? std::make_unique<TFileStream>(path.widePath.c_str(), 48)
                                : std::make_unique<TFileStream>(path.narrow.c_str(), 48);
    // The size is tested before loading, so a file that is too large leaves the present contents
    // of the memory stream as they were.
    if (file->GetSize() > native_class::MaxStrLen()) return 0;
    m->LoadFromStream(file.get());
    return 1;
}

int MemoryGet(VRQ_State* L, TMemoryStream* m, const char* name, TObject** args, int argc, TObject* result) {
    if (Is(name, "Clear")) {
        m->Clear();
        return 1;
    }
    if (Is(name, "LoadFromStream") || Is(name, "SaveToStream")) {
        if (argc != 1) return 0;
        TAbsStream* other = StreamArgument(L, args[0]);
        if (!other) return 0;
        if (Is(name, "SaveToStream")) {
            m->SaveToStream(other);
            return 1;
        }
        // Compares the full size of the source, wherever its position stands. SaveToStream above
        // has no such test.
        if (other->GetSize() > native_class::MaxStrLen()) return 0;
        m->LoadFromStream(other);
        return 1;
    }
    if (Is(name, "LoadFromFile") || Is(name, "SaveToFile")) {
        if (argc != 2 || !native_class::IsText(args[0]) || !native_class::IsText(args[1])) return 0;
        return StreamFileMember(L, m, name, args);
    }
    // Names that are not special to memory streams are left to the general stream members.
    return StreamGet(L, m, name, args, argc, result);
}

}  // namespace

int Streammethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                 int isSet) {
    try {
        TAbsStream* s = StreamOf(self);
        if (!s || !name || !result || argc < 0 || (argc > 0 && !args)) return 0;
        // The functions below read the tags of their cells directly, so a null cell has to be
        // stopped here.
        for (int i = 0; i < argc; ++i)
            if (!args[i]) return 0;
        return isSet ? StreamSet(s, name, argc, result) : StreamGet(L, s, name, args, argc, result);
    } catch (...) {
        return 0;
    }
}

int MemoryStreammethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                       int isSet) {
    try {
        // StreamOf accepts the other stream classes too; the cast narrows that to memory streams
        // and gives null for the rest.
        auto* m = dynamic_cast<TMemoryStream*>(StreamOf(self));
        if (!m || !name || !result || argc < 0 || (argc > 0 && !args)) return 0;
        for (int i = 0; i < argc; ++i)
            if (!args[i]) return 0;
        if (isSet) {
            // The new size comes in through result. One above the maximum string length is refused
            // before SetSize could allocate for it; Position is passed on without a limit.
            if (Is(name, "Size") && argc == 0 && VRQ_AsInt64(result) > native_class::MaxStrLen()) return 0;
            return StreamSet(m, name, argc, result);
        }
        return MemoryGet(L, m, name, args, argc, result);
    } catch (...) {
        return 0;
    }
}
