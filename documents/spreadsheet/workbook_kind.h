// Which kind of workbook a path names, by its last five characters, or, for
// a file held by descriptor, by the import/export code it came under.
#pragma once

#include <cstring>
#include <strings.h>

namespace vrq_documents {

// An Office Open XML workbook: the path is longer than five characters and
// ends in ".xlsx" in any case. Every other path names an Excel 97-2003 file.
inline bool IsXlsxName(const char* path) {
    const std::size_t n = std::strlen(path);
    return n > 5 && strcasecmp(path + n - 5, ".xlsx") == 0;
}

// The import/export code under which a name ending in ".xls" reaches the
// spreadsheet handler; ".xlsx" names come under code 1.
inline constexpr int kXlsTypeCode = 7;

// A descriptor path ("/proc/self/fd/N") carries no name: the code the
// caller chose from the name's extension tells the kind.
inline bool IsXlsxTarget(const char* path, bool descriptor, int type) {
    return descriptor ? type != kXlsTypeCode : IsXlsxName(path);
}

}  // namespace vrq_documents
