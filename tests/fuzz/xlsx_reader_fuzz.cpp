// The .xlsx reader on hostile input: the first byte chooses between a whole
// package (written to an anonymous file) and one worksheet part with a few
// shared strings, then laid out as a grid under a small cell cap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "documents/spreadsheet/sheet_grid.h"
#include "documents/spreadsheet/xlsx_workbook.h"

using namespace vrq_documents;

namespace {

void Lay(const SheetCells& cells) {
    for (bool header : {false, true}) {
        SheetCells copy = cells;
        SheetGrid grid;
        std::size_t rows = 0, cols = 0;
        Sheet2Data(ImportOptions{header, false, false, false}, std::move(copy), grid, rows, cols);
        if (grid.cells.size() != rows * cols) __builtin_trap();
        for (const GridCell& c : grid.cells) {
            if (c.textOffset + c.textLength >= grid.texts.size() + (c.textLength == 0 ? 1 : 0) && c.textLength) {
                __builtin_trap();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool capped = (SetMaxSheetCells(1 << 16), SetInflateCaps(1 << 20, 4 << 20), true);
    (void)capped;
    if (size == 0) return 0;
    try {
        if (data[0] & 1) {
            const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
            const std::vector<std::string> shared{"a", "", "\xD6\xD0"};
            Lay(ParseSheetXml(bytes, shared, "sheet"));
        } else {
            struct Fd {
                int fd;
                ~Fd() {
                    if (fd >= 0) close(fd);
                }
            } file{memfd_create("xlsx", MFD_CLOEXEC)};
            if (file.fd < 0 || write(file.fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) return 0;
            const std::string path = "/proc/self/fd/" + std::to_string(file.fd);
            XlsxWorkbook book(path.c_str());
            for (std::size_t i = 0; i < book.SheetCount(); ++i) {
                if (book.IsWorksheet(i)) Lay(book.ReadSheet(i));
            }
        }
    } catch (const PackageError&) {
    }
    return 0;
}
