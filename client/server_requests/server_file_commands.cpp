/*
 * Recognizes a request's file command and runs it against a file opened beneath an admitted
 * directory. RunFileCommand checks the row count, asks the admitter for a path and its root, opens
 * the remainder beneath that root and passes the open file to Import or Export, which fill the
 * caller's result cell. RequestParams gives both bounds-checked access to the rows, and the option
 * readers turn loosely typed cells into settings whose defaults survive missing trailing rows. A
 * refused file leaves the result untouched, whereas one that merely fails to open still gets an
 * answer reporting failure.
 */
#include "client/server_requests/server_file_commands.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "library/import_export.h"
#include "runtime/alloc.h"
#include "runtime/guards.h"
#include "runtime/lvalue_access.h"
#include "runtime/ltable.h"
#include "services/beneath_open.h"

namespace {

bool EndsWithNoCase(const char* text, std::size_t length, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return length >= n && strncasecmp(text + length - n, suffix, n) == 0;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The size test must come first: a string_view need not end in a NUL, so comparing a shorter
    // text could read past its end.
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsInteger(const TObject* cell) { return VRQ_IntCheck(cell) || VRQ_Int64Check(cell); }

// The selector of parameter 7.
void* SelectorOf(const TObject* cell) {
    // The pointer leads into the cell's own text, so the parameter table has to outlive the
    // options that carry it.
    if (VRQ_StringCheck(cell) || VRQ_StringIndexCheck(cell)) return VRQ_AsString(cell);
    if (IsInteger(cell)) {
        const int64_t sheet = VRQ_AsInt64(cell);
        // Sheet 3 travels as the pointer value 3, which must never be dereferenced. 0 is outside
        // the range because it would equal the null that means the default.
        if (sheet >= 1 && sheet <= 9999) return reinterpret_cast<void*>(static_cast<uintptr_t>(sheet));
    }
    return nullptr;
}

constexpr const char* kReturnKey = "RESULT@QUORVANE@RETURN";
constexpr const char* kValueKey = "RESULT@QUORVANE@VAR@RETURN";

// path: where the reader finds the file (null: it could not be opened).
void Import(VRQ_State* L, const RequestParams& params, int type, const char* path, TObject* result) {
    const FileImportOptions options = ReadImportOptions(params);
    TObject* imported = VRQ_NewObject();
    GuardTObject free_imported(L, imported, true);
    bool ok = false;
    try {
        // A null path skips the reader, so an unopened file is answered with a false flag rather
        // than with nil.
        ok = path != nullptr && VRQ_ImportObj(type, L, imported, path, options.selector, nullptr, nullptr,
                                              options.header, options.index, options.single, options.unicode);
    } catch (...) {
        ok = false;
    }
    // Drops whatever a failed reader had built, so no partial value goes out beside the false
    // flag.
    if (!ok) VRQ_FreeObjectContent(L, imported);
    VRQ_ForceTable(L, result, 2);
    VRQ_SetBool(L, VRQ_HashSetItemSZString(L, result, kReturnKey), ok ? 1 : 0);
    TObject* value = VRQ_HashSetItemSZString(L, result, kValueKey);
    VRQ_ForceTable(L, value, 1);
    VRQ_DupObject(L, VRQ_HashSetItemInt(L, value, 3), imported, true);
}

// file: the fresh file beside the target (null: it could not be made).
void Export(VRQ_State* L, const RequestParams& params, int type, BeneathWriteFile* file, TObject* result) {
    const ExportOptions options = ReadExportOptions(params);
    bool ok = false;
    if (file != nullptr) {
        try {
            const std::string path = file->Path();
            ok = VRQ_ExportObj(type, L, params.at(3), path.c_str(), nullptr, options.header, options.index);
        } catch (...) {
            ok = false;
        }
        // Commit runs only after the writer succeeded, and a failed Commit turns the answer into 0
        // as well.
        ok = ok && file->Commit();
    }
    VRQ_SetInt(L, result, ok ? 1 : 0);
}

// A walk that left the directory: a link changed since the door's check.
bool LeftTheDirectory(int error) { return error == EXDEV || error == ELOOP; }

}  // namespace

int ExtToType(const char* path) {
    if (path == nullptr) return 2;
    const std::size_t n = std::strlen(path);
    static constexpr struct {
        const char* suffix;
        int type;
    } kTypes[] = {{".xls", 7}, {".xlsx", 1}, {".stm", 2}, {".stn", 3}, {".xml", 5}, {".csv", 0}};
    // Matching is anchored at the end, so "A.XLSX" fails ".xls" (its last four characters are
    // "XLSX") and goes on to match ".xlsx", giving 1.
    for (const auto& t : kTypes)
        if (EndsWithNoCase(path, n, t.suffix)) return t.type;
    return 2;
}

FileCommand FileCommandOf(std::string_view cmd_type, std::string_view cmd_text) {
    // The type needs just the prefix while the text must match whole: "RdoX" with "ImportFile" is
    // an import, but "rdo" with "importfile2" is none.
    if (!StartsWithNoCase(cmd_type, "rdo")) return FileCommand::none;
    if (EqualsNoCase(cmd_text, "importfile")) return FileCommand::import_file;
    if (EqualsNoCase(cmd_text, "exportfile")) return FileCommand::export_file;
    return FileCommand::none;
}

RequestParams::RequestParams(VRQ_State* L, TObject* table) : L_(L), table_(table) {
    if (!VRQ_HashCheck(table)) return;
    int64_t lowest = 0;
    int64_t highest = 0;
    if (VRQ_HashGetIntIndex64(VRQ_GetHash(table), &lowest, &highest, -1) == 0 || highest < 0) return;
    // Keys 0, 1 and 7 give a count of 8, with rows 2 to 6 inside the range though absent. The
    // largest key is capped because adding one to it would overflow.
    count_ = highest == INT64_MAX ? INT64_MAX : highest + 1;
}

TObject* RequestParams::at(int64_t i) const {
    if (i < 0 || i >= count_) return nullptr;
    // Rows beyond int32 are never read: the commands use rows 0..7.
    if (i > INT32_MAX) return nullptr;
    return VRQ_HashGetItemInt(L_, table_, static_cast<int>(i));
}

FileImportOptions ReadImportOptions(const RequestParams& params) {
    FileImportOptions options;
    const auto read = [&](int64_t i, bool& flag) {
        const TObject* cell = params.at(i);
        // A number, or a row past the end, leaves the flag as it was.
        if (cell != nullptr && !VRQ_NumberCheck(cell)) flag = VRQ_AsBool(cell);
    };
    read(4, options.header);
    read(5, options.index);
    read(5, options.single);
    // Must follow the reads of row 5, since it overrides them: a non-number true in row 5 and a
    // non-number false in row 6 give index true and single false.
    read(6, options.single);
    if (const TObject* sheet = params.at(7)) options.selector = SelectorOf(sheet);
    options.unicode = VRQ_WStringCheck(params.at(1));
    return options;
}

ExportOptions ReadExportOptions(const RequestParams& params) {
    ExportOptions options;
    // The test is the reverse of the import's: here a number sets the flag and other types are
    // ignored.
    if (const TObject* cell = params.at(4); cell != nullptr && VRQ_NumberCheck(cell)) options.header = VRQ_AsBool(cell);
    if (const TObject* cell = params.at(5); cell != nullptr && VRQ_NumberCheck(cell)) options.index = VRQ_AsBool(cell);
    return options;
}

void RunFileCommand(VRQ_State* L, FileCommand command, const RequestParams& params, TObject* result,
                    ServerFileAdmitter admit) noexcept {
    if (command == FileCommand::none) return;
    const bool importing = command == FileCommand::import_file;
    const ServerFileAccess access = importing ? ServerFileAccess::read : ServerFileAccess::write;
    // Row 3 is the value to export, hence the higher minimum; the option rows from 4 on may be
    // missing.
    if (params.count() < (importing ? 3 : 4)) {
        LogServerFileRefusal("too few parameters", access, params.at(1), params.at(2));
        return;
    }
    char* path = nullptr;
    int admitted = 0;
    std::string root;
    try {
        admitted = admit(L, params.at(1), params.at(2), access, &path, &root);
    } catch (...) {
        admitted = 0;
    }
    // Takes over the path after the try block, so one the admitter had set before throwing is
    // freed too.
    GuardFree free_path(path);
    if (admitted != 1 || path == nullptr) return;
    const std::string_view admitted_path(path);
    if (root.empty() || !admitted_path.starts_with(root)) {
        LogServerFileRefusal("no directory to open beneath", access, params.at(1), params.at(2));
        return;
    }
    const int type = ExtToType(path);
    try {
        // With root "/data/" and path "/data/in/a.csv", rel is "in/a.csv". The prefix check above
        // makes this cut valid.
        const std::string rel(admitted_path.substr(root.size()));
        if (importing) {
            BeneathReadFile file;
            const bool opened = file.Open(root, rel);
            // Read errno straight after Open, before another call can change it. Other open
            // failures continue to Import with a null path.
            if (!opened && LeftTheDirectory(errno)) {
                LogServerFileRefusal("leaves the directory", access, params.at(1), params.at(2));
                return;
            }
            const std::string read_path = opened ? file.Path() : std::string();
            Import(L, params, type, opened ? read_path.c_str() : nullptr, result);
        } else {
            BeneathWriteFile file;
            const bool created = file.Create(root, rel);
            if (!created && LeftTheDirectory(errno)) {
                LogServerFileRefusal("leaves the directory", access, params.at(1), params.at(2));
                return;
            }
            // A null file makes Export answer 0 without calling the writer.
            Export(L, params, type, created ? &file : nullptr, result);
        }
    } catch (...) {
        // Out of memory while building the answer: the server gets nil.
        VRQ_FreeObjectContent(L, result);
    }
}
