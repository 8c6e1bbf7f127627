// The .xls reader on hostile input: the first byte chooses between a whole
// compound file (read from memory with libgsf) and a bare workbook stream;
// every sheet it lists is read and laid out as a grid under small caps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "documents/spreadsheet/biff8_reader.h"
#include "documents/spreadsheet/xls_sheet_grid.h"

using namespace vrq_documents;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool capped = (SetMaxSheetCells(1 << 16), SetInflateCaps(1 << 20, 4 << 20), true);
    (void)capped;
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        const Biff8Workbook book(data[0] & 1 ? std::string(bytes)
                                             : ReadCompoundStreamFromMemory(bytes, "Workbook", 1 << 20));
        for (std::size_t i = 0; i < book.SheetCount() && i < 8; ++i) {
            try {
                SheetGrid grid;
                std::size_t rows = 0, cols = 0;
                if (!xlsSheet2Data(book.ReadSheet(i), grid, rows, cols)) continue;
                if (grid.cells.size() != rows * cols) __builtin_trap();
                for (const GridCell& c : grid.cells) {
                    if (c.textLength && c.textOffset + c.textLength >= grid.texts.size()) __builtin_trap();
                }
            } catch (const PackageError&) {
            }
        }
    } catch (const PackageError&) {
    }
    return 0;
}
