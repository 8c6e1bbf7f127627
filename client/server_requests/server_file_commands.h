// The file commands a server may put in a client request: "importfile"
// reads a file into a value that goes back to the server, "exportfile"
// writes a value the server sends into a file. The file is named by the
// request's parameters 1 (an alias) and 2 (a name) and admitted, or refused,
// by the file sandbox's door for server files
// (services/server_file_sandbox.h); only an admitted path reaches the
// readers and writers of library/import_export.h. Nothing here calls
// Python; everything works on the caller's state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/lobject.h"
#include "services/server_file_sandbox.h"

// The import/export type code of a file by the end of its path, compared
// without case, in this order: ".xls" 7, ".xlsx" 1, ".stm" 2, ".stn" 3,
// ".xml" 5, ".csv" 0; anything else, and a null path, 2.
int ExtToType(const char* path);

enum class FileCommand { none, import_file, export_file };

// The file command of a request: a command type that begins with "rdo" and
// a command text "importfile" or "exportfile", both ignoring case.
FileCommand FileCommandOf(std::string_view cmd_type, std::string_view cmd_text);

// The positional parameters of a client request: rows 0 .. count()-1 of its
// "CmdParam" table, count() being one more than the largest integer key (0
// without one, and for a value that is not a table). Rows are looked up,
// never copied, so a hostile key costs nothing. The table must outlive the
// view.
class RequestParams {
public:
    RequestParams(VRQ_State* L, TObject* table);
    int64_t count() const { return count_; }
    // Row i: null from count() on; a row missing below count() reads as nil.
    TObject* at(int64_t i) const;

private:
    VRQ_State* L_;
    TObject* table_;
    int64_t count_ = 0;
};

// What an import hands its reader. selector: a sheet, as a pointer to its
// GBK name (inside the parameters) or an index 1..9999 carried as the
// pointer's value; null for the default.
struct FileImportOptions {
    bool header = true;
    bool index = false;
    bool single = false;
    void* selector = nullptr;
    bool unicode = false;  // the name (parameter 1) is UTF-16 text
};

// Parameter 4, when it is not a number, sets header to its truth; parameter
// 5, when it is not a number, sets index and single; then parameter 6, when
// it is not a number, sets single. Parameter 7 is the selector when it is a
// string (its text) or an integer from 1 to 9999; UTF-16 text is dropped.
FileImportOptions ReadImportOptions(const RequestParams& params);

// What an export hands its writer: parameter 4, when it is a number, sets
// header (default true) to its truth; parameter 5, when it is a number,
// sets index (default false).
struct ExportOptions {
    bool header = true;
    bool index = false;
};
ExportOptions ReadExportOptions(const RequestParams& params);

// The door that admits a server file (AdmitServerFile in production): the
// path and the directory it must be opened beneath.
using ServerFileAdmitter = int (*)(VRQ_State* L, const TObject* alias, const TObject* name, ServerFileAccess access,
                                   char** resolved_path, std::string* root);

// Runs an import or export into `result`, a cell of L that holds nothing.
// An import needs parameters 0..2 and an export 0..3; with fewer, or when
// the door refuses the file, result stays nil (a short request is logged as
// a refusal too). An import answers {"RESULT@QUORVANE@RETURN": whether it
// read the file, "RESULT@QUORVANE@VAR@RETURN": {3: the value read}}, an
// export the int 1 (written) or 0. A reader or writer that throws counts as
// failed. Never throws.
//
// The file is opened beneath the door's directory by descriptor
// (services/beneath_open.h), and the reader or writer reaches it through
// that descriptor; its type still comes from the admitted name. A walk that
// leaves the directory (a link swapped in after the door's check) is refused
// like a file the door refuses. An export writes a fresh file beside the
// target and renames it over the target only when the writer succeeded.
void RunFileCommand(VRQ_State* L, FileCommand command, const RequestParams& params, TObject* result,
                    ServerFileAdmitter admit = AdmitServerFile) noexcept;
