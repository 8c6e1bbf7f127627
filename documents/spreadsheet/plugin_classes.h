// The workbook and sheet plug-in classes: native objects a host exposes to
// scripts, whose methods are selected by number. The host fills def_ with its
// own method names ("xls::NAME" and "sheet::NAME", lower case) mapped to the
// numbers 1 to 32 (workbook) and 33 to 160 (sheet); getdefine looks a name
// up. Nothing in the module calls these entry points.
//
// Both classes work on the in-house workbook model
// (documents/spreadsheet/workbook_model.h). A sheet object starts detached:
// every method then answers its default (0, 0.0 or an empty text) and
// changes nothing. TSheetPluginAttach attaches it to a sheet of a workbook
// object; the sheet stays alive for the sheet object even when the workbook
// drops it or goes.
//
// Failures: a number that is 0 or no method, too few arguments or an
// argument of the wrong kind answer false without touching the result.
// These calls throw C++ exceptions, which reach the host:
// - TXlsPluginMethod with a workbook method the classes do not support
//   (numbers 2 to 18, 20 and 22, and the set of number 1) throws the
//   integer 255 (ErrNotSupport);
// - TXlsPluginMethod and TSheetPluginMethod throw
//   vrq_documents::WorkbookError when the model refuses (for example a
//   sheet index out of range, a missing sheet, a format attribute the cell
//   lacks, an invalid or taken title, a bad range reference);
// - ErrNotSupport always throws the integer 255.
// The entry points are for C++ hosts, which catch these (a caller inside the
// project does too). A C host cannot catch a C++ exception: it does not call
// them with what throws.
//
// Threads: no locks; one object is used by one thread at a time; def_ is
// read-only once the host has filled it.
#pragma once

#ifdef __cplusplus
#include <memory>
#include <string>
#include <unordered_map>

#include "documents/spreadsheet/cell_item.h"
#include "documents/spreadsheet/workbook_model.h"
#endif

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

#ifdef __cplusplus

// The workbook holder: the model, the handle of an opened Excel 97-2003
// workbook (never opened here: the model reads those files itself; null),
// the kind that saving to a file writes (1 Office Open XML, 0 Excel
// 97-2003; set by the name of the last file loaded) and the import options.
struct TXls {
    vrq_documents::WorkbookModel book;
    void* xlsHandle = nullptr;
    std::int32_t kind = 1;
    ImportOptions options;
};

// A sheet object: the sheet it works on, or null.
struct TSheet {
    std::shared_ptr<vrq_documents::Worksheet> sheet;
};

// Method names to numbers. Created empty (maximum load factor 1.0); the
// host fills it. A C++ object, so it has C++ linkage: a C++ host that
// declares it as here links to it (exported as _Z4def_B5cxx11); a C host
// cannot fill it.
VRQ_API extern std::unordered_map<std::string, std::int32_t> def_;

#else
typedef struct TXls TXls;
typedef struct TSheet TSheet;
#endif

VRQ_EXTERN_C_BEGIN

VRQ_API TXls* TXlsPluginNew(void);
// Null is ignored.
VRQ_API void TXlsPluginFree(void* any, TXls* p);
VRQ_API TSheet* TSheetPluginNew(void);
VRQ_API void TSheetPluginFree(void* any, TSheet* p);

// self is a native object whose data is the TXls or TSheet; args holds argc
// cell pointers. A get writes the answer into result; a set (isSet non-zero)
// takes the new value from the arguments (the workbook's version from
// result). True when handled.
VRQ_API bool TXlsPluginMethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int32_t argc,
                              TObject* result, int32_t isSet);
VRQ_API bool TSheetPluginMethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int32_t argc,
                                TObject* result, int32_t isSet);

// Attaches the sheet object to the workbook's sheet at position (from 0);
// false for a null object or a position out of range.
VRQ_API bool TSheetPluginAttach(TSheet* sheet, TXls* book, int32_t position);

// The number def_ holds for prefix followed by name, lower-cased; 0 when
// none.
VRQ_API int32_t getdefine(const char* prefix, const char* name);

// Throws the integer 255: for C++ callers only.
VRQ_API void ErrNotSupport(void);

VRQ_EXTERN_C_END
