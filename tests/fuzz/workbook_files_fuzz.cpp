// The workbook model's loaders on hostile input: the first byte chooses an
// .xlsx package or an Excel 97-2003 file (written to an anonymous file);
// what loads is saved again in the same kind and loaded once more, under
// small caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "documents/spreadsheet/cell_item.h"
#include "documents/spreadsheet/workbook_model.h"
#include "documents/spreadsheet/zip_entries.h"

using namespace vrq_documents;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool capped = (SetMaxSheetCells(1 << 14), SetInflateCaps(1 << 20, 4 << 20), true);
    static const std::string saved = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/workbook-files-fuzz-" + std::to_string(getpid());
    }();
    (void)capped;
    if (size == 0) return 0;
    const bool xlsx = (data[0] & 1) == 0;
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) close(fd);
        }
    } file{memfd_create("workbook", MFD_CLOEXEC)};
    if (file.fd < 0 || write(file.fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(file.fd);
    WorkbookModel book;
    if (!(xlsx ? book.LoadXlsx(path) : book.LoadXls(path))) return 0;
    // What loaded saves, unless the format cannot hold it, and loads again.
    const std::string out = saved + (xlsx ? ".xlsx" : ".xls");
    if (xlsx ? book.SaveXlsx(out) : book.SaveXls(out)) {
        WorkbookModel again;
        if (!(xlsx ? again.LoadXlsx(out) : again.LoadXls(out))) __builtin_trap();
        if (again.SheetCount() != book.SheetCount()) __builtin_trap();
    }
    unlink(out.c_str());
    return 0;
}
