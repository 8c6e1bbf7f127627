// Which kind of workbook a path names, by its last five characters.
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

}  // namespace vrq_documents
