#include "documents/spreadsheet/sheet_grid.h"

#include <atomic>

namespace vrq_documents {

namespace {

constexpr std::uint64_t kDefaultMaxCells = 10'000'000;
std::atomic<std::uint64_t> g_max_cells{kDefaultMaxCells};

// The cells of a stored row, one per column from 1 to its last, missing ones
// empty: call fn(column, item) for each.
template <typename Fn>
void EachCell(const SheetRow& row, Fn fn) {
    static const cellItem empty;
    std::uint32_t next = 1;
    for (const SheetCell& c : row.cells) {
        for (; next < c.column; ++next) fn(next, empty);
        fn(c.column, c.item);
        next = c.column + 1;
    }
}

}  // namespace

std::uint64_t SetMaxSheetCells(std::uint64_t cells) {
    return g_max_cells.exchange(cells ? cells : kDefaultMaxCells, std::memory_order_relaxed);
}

std::uint64_t GetMaxSheetCells() { return g_max_cells.load(std::memory_order_relaxed); }

bool Sheet2Data(const ImportOptions& opts, const SheetCells& sheet, SheetGrid& grid, std::size_t& rows,
                std::size_t& cols) {
    rows = 0;
    cols = sheet.colCount;
    grid.clear();
    const std::uint64_t cap = GetMaxSheetCells();

    // Stored rows by number; a row number without an entry has no cells.
    const SheetRow* first = !sheet.rows.empty() && sheet.rows.front().number == 1 ? &sheet.rows.front() : nullptr;
    const bool header = opts.header && sheet.rowCount >= 1;
    std::size_t width = 0;  // the header's cells
    bool narrow = false;
    SheetGrid headerCells;
    if (header) {
        if (first) {
            EachCell(*first, [&](std::uint32_t, const cellItem& item) { headerCells.push_back(item); });
        }
        width = headerCells.size();
        if (width < cols) {
            narrow = true;
            std::size_t found = 0;
            for (const SheetRow& row : sheet.rows) {
                if (row.number == 1) continue;
                for (const SheetCell& c : row.cells) {
                    if (c.column > width && c.item.type != kCellEmpty) {
                        if (width + found + 1 > cap) return false;
                        cellItem name;
                        name.type = kCellText;
                        name.text = std::to_string(found++);
                        headerCells.push_back(std::move(name));
                    }
                }
            }
            cols = width + found;
        }
    }

    // The data rows, up to the last one holding a cell that is not empty.
    const std::uint32_t firstData = header ? 2 : 1;
    std::uint32_t lastData = 0;
    for (const SheetRow& row : sheet.rows) {
        if (row.number < firstData) continue;
        for (const SheetCell& c : row.cells) {
            if (c.item.type != kCellEmpty) {
                lastData = row.number;
                break;
            }
        }
    }
    const std::uint64_t dataRows = lastData >= firstData ? lastData - firstData + 1 : 0;
    const std::uint64_t gridRows = dataRows + (header ? 1 : 0);
    if (cols != 0 && gridRows > cap / cols) return false;
    if (cols == 0) {
        rows = header ? 1 : 0;
        return true;
    }

    grid.reserve(gridRows * cols);
    if (header) {
        for (cellItem& c : headerCells) grid.push_back(std::move(c));
        grid.resize(cols);
    }
    auto stored = sheet.rows.begin();
    for (std::uint32_t number = firstData; number <= lastData; ++number) {
        const std::size_t start = grid.size();
        while (stored != sheet.rows.end() && stored->number < number) ++stored;
        if (stored != sheet.rows.end() && stored->number == number) {
            std::size_t taken = 0;
            EachCell(*stored, [&](std::uint32_t, const cellItem& item) {
                // Beyond a narrow header only cells that are not empty are
                // kept, closing up to the left.
                if (!narrow || taken < width || item.type != kCellEmpty) {
                    grid.push_back(item);
                    ++taken;
                }
            });
        }
        grid.resize(start + cols);
    }
    rows = static_cast<std::size_t>(gridRows);
    return true;
}

}  // namespace vrq_documents
