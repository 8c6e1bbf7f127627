// The workbook plug-in class (numbers 1 to 32), the method map and its
// look-up, and attaching a sheet object to a workbook's sheet.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "documents/spreadsheet/plugin_args.h"
#include "documents/spreadsheet/plugin_classes.h"
#include "documents/spreadsheet/workbook_kind.h"
#include "library/native_class.h"
#include "runtime/value_stream.h"
#include "text/string_compare.h"
#include "textio/stream_classes.h"

// getdefine looks its names up here after folding them to lower case, so a key stored with a
// capital letter would not be found. A key is the class prefix and the method name joined, as
// "xls::" and the name.
VRQ_API std::unordered_map<std::string, std::int32_t> def_ = [] {
    std::unordered_map<std::string, std::int32_t> m;
    m.max_load_factor(1.0f);
    return m;
}();

namespace {

using namespace vrq_plugin;
using vrq_documents::WorkbookModel;

// A file of our own in the temporary directory, removed when done.
struct WorkbookTempFile {
    // Empty when the file could not be created; both users test this before they go on.
    std::string path;
    WorkbookTempFile() {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/vrq-workbook-XXXXXX";
        // mkstemp replaces the X's in path itself, so path then names the file it created. The
        // descriptor is closed at once because the file is later opened again by name.
        const int fd = mkstemp(path.data());
        if (fd < 0) {
            path.clear();
        } else {
            close(fd);
        }
    }
    ~WorkbookTempFile() {
        if (!path.empty()) unlink(path.c_str());
    }
};

// The parts of a ';'-separated list, empty parts skipped.
std::vector<std::string> SplitNames(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // With "a;;b" the parts found are "a", an empty one that is skipped, and "b"; the last end is
    // the size 4, so start becomes 5 and the loop stops.
    while (start <= s.size()) {
        std::size_t end = s.find(';', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Writes the workbook, as an .xlsx file's bytes, to the stream.
bool SaveToStream(const WorkbookModel& book, TAbsStream* stream) {
    // The model saves to a path, not to a stream, so the bytes take the way through a file, which
    // the destructor removes on every return below.
    WorkbookTempFile tmp;
    if (tmp.path.empty() || !book.SaveXlsx(tmp.path)) return false;
    const int fd = open(tmp.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buf(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0) ok = false;
        if (n <= 0) break;
        // A short write counts as failure; what the stream has taken by then stays in it.
        if (VRQ_StreamWrite(stream, buf.data(), static_cast<int>(n)) != n) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

// LoadFromStream compares the first eight bytes of the content with these to choose the loader.
constexpr unsigned char kCompoundFile[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Loads the workbook from the whole content of the stream (an .xlsx or an
// Excel 97-2003 workbook); refuses a stream larger than the value-stream
// size limit.
bool LoadFromStream(WorkbookModel& book, TAbsStream* stream) {
    const std::int64_t size = VRQ_StreamGetSize(stream);
    // The negative test comes first, so the cast to unsigned only sees real sizes.
    if (size < 0 || static_cast<std::uint64_t>(size) > VRQ_GetMaxStreamSize()) return false;
    if (!VRQ_StreamSetPosition(stream, 0)) return false;
    WorkbookTempFile tmp;
    if (tmp.path.empty()) return false;
    const int fd = open(tmp.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buf(1 << 16);
    std::int64_t left = size;
    bool ok = true, compound = false;
    while (ok && left > 0) {
        const int want = static_cast<int>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
        const int n = VRQ_StreamRead(stream, buf.data(), want);
        if (n <= 0) break;
        // Only in the first round is left still the full size, so only the start of the content is
        // tested; n >= 8 keeps the comparison within the bytes just read.
        if (left == size) compound = n >= 8 && std::memcmp(buf.data(), kCompoundFile, 8) == 0;
        ok = write(fd, buf.data(), static_cast<std::size_t>(n)) == n;
        left -= n;
    }
    // close stands first so that it runs even after a failed write, and its own failure counts
    // too, since the loader must not get an incomplete file.
    ok = close(fd) == 0 && ok;
    if (!ok) return false;
    // The content tells the kind: an Excel 97-2003 workbook is a compound file.
    return compound ? book.LoadXls(tmp.path) : book.LoadXlsx(tmp.path);
}

// Carries out one method by its number. False means that the arguments do not fit; a failed save
// or load instead returns true with false in result. For number 21, result also brings the value
// to set. The caller has already checked that result is there and that args is not null when argc
// is above 0.
bool WorkbookMethod(VRQ_State* L, TXls* x, std::int32_t number, TObject** args, std::int32_t argc,
                    TObject* result, bool isSet) {
    WorkbookModel& book = x->book;
    switch (number) {
        case 1:
            // ErrNotSupport throws, so a set does not reach the next line.
            if (isSet) ErrNotSupport();
            VRQ_SetInt(L, result, static_cast<int>(book.Active()));
            return true;
        case 19:
            VRQ_SetInt(L, result, static_cast<int>(book.SheetCount()));
            return true;
        case 21:
            if (isSet) {
                std::int32_t v;
                if (!IntOf(result, v)) return false;
                book.version = v;
            } else {
                VRQ_SetInt(L, result, book.version.value_or(0));
            }
            return true;
        case 23:
            return argc >= 1;
        case 24:
            book.AddSheet();
            return true;
        case 25:
        // 25 inserts or adds sheets and 26 removes them, by one index or by a ';'-separated list
        // of names. The second argument receives how many were handled: "A;;B" gives 2.
        case 26: {
            if (argc < 2) return false;
            TObject* what = Arg(args, 0);
            std::int32_t n, done = 0;
            std::string names;
            if (IntOf(what, n)) {
                // Tested before the cast to an unsigned size, which would turn -1 into a huge
                // index.
                if (n < 0) throw vrq_documents::WorkbookError("sheet index out of range");
                number == 25 ? (void)book.InsertSheet(static_cast<std::size_t>(n))
                             : book.RemoveSheet(static_cast<std::size_t>(n));
                done = 1;
            } else if (TextOf(what, names, vrq_documents::kMaxCellText)) {  // at most some thousand titles
                for (const std::string& name : SplitNames(names)) {
                    number == 25 ? (void)book.AddSheet(name) : book.RemoveSheet(name);
                    ++done;
                }
            } else {
                return false;
            }
            VRQ_SetInt(L, Arg(args, 1), done);
            return true;
        }
        case 27:
            book.Clear();
            return true;
        case 28:
        case 29: {
            TAbsStream* stream = nullptr;
            if (argc < 1 || !VRQ_isStream(L, Arg(args, 0), &stream) || !stream) return false;
            const bool ok = number == 28 ? SaveToStream(book, stream) : LoadFromStream(book, stream);
            VRQ_SetBool(L, result, ok ? 1 : 0);
            return true;
        }
        case 30:
        case 31: {
            std::string path;
            if (argc < 2 || !IsText(Arg(args, 0)) || !TextOf(Arg(args, 1), path, 4096) || path.empty()) return false;
            bool ok = false;
            if (number == 30) {
                // The kind kept in the object decides the format, not the ending of this path; a
                // load by file name sets it.
                ok = x->kind == 1 ? book.SaveXlsx(path) : book.SaveXls(path);
            } else {
                x->kind = vrq_documents::IsXlsxName(path.c_str()) ? 1 : 0;
                ok = x->kind == 1 ? book.LoadXlsx(path) : book.LoadXls(path);
            }
            VRQ_SetBool(L, result, ok ? 1 : 0);
            return true;
        }
        case 32:
            if (isSet) {
                std::int32_t v;
                if (argc < 1 || !IntOf(Arg(args, 0), v)) return false;
                book.calcId = v;
            } else {
                VRQ_SetInt(L, result, book.calcId);
            }
            return true;
        default:
            if (number >= 2 && number <= 22) ErrNotSupport();  // 2 to 18, 20 and 22
            return false;
    }
}

}  // namespace

// Null parts count as empty. An unknown name gives 0, which TXlsPluginMethod refuses, so no method
// may have the number 0.
int32_t getdefine(const char* prefix, const char* name) {
    std::string key = std::string(prefix ? prefix : "") + (name ? name : "");
    // The map's names are ASCII: folded as such, whatever the host's locale
    // makes of 'I'.
    for (char& c : key) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
    auto it = def_.find(key);
    return it == def_.end() ? 0 : it->second;
}

// Throws a plain int, so a handler has to catch int; callers rely on it not returning.
void ErrNotSupport() { throw 255; }

TXls* TXlsPluginNew() { return new TXls(); }

void TXlsPluginFree(void*, TXls* p) { delete p; }

TSheet* TSheetPluginNew() { return new TSheet(); }

void TSheetPluginFree(void*, TSheet* p) { delete p; }

// Positions count from 0. When it refuses, the sheet object keeps whatever it was attached to
// before.
bool TSheetPluginAttach(TSheet* sheet, TXls* book, int32_t position) {
    if (!sheet || !book || position < 0 || static_cast<std::size_t>(position) >= book->book.SheetCount()) return false;
    sheet->sheet = book->book.Sheet(static_cast<std::size_t>(position));
    return true;
}

// Turns the method's name into its number and checks everything WorkbookMethod takes for granted.
// A null args is accepted only with argc 0. Exceptions thrown by the method pass through to the
// caller.
bool TXlsPluginMethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int32_t argc, TObject* result,
                      int32_t isSet) {
    auto* x = static_cast<TXls*>(DataOf(self));
    const std::int32_t number = getdefine("xls::", name);
    if (!x || !result || number < 1 || number > 32 || argc < 0 || (argc > 0 && !args)) return false;
    return WorkbookMethod(L, x, number, args, argc, result, isSet != 0);
}
