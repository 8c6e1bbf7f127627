#include "documents/spreadsheet/sheet_grid.h"

#include <atomic>
#include <string>

namespace vrq_documents {

namespace {

constexpr std::uint64_t kDefaultMaxCells = 10'000'000;
std::atomic<std::uint64_t> g_max_cells{kDefaultMaxCells};

const GridCell kEmpty{};

// The cells of a stored row, one per column from 1 to its last, missing ones
// empty: fn(cell) for each.
template <typename Fn>
void EachCell(const SheetCells& sheet, const SheetRow& row, Fn fn) {
    std::uint32_t next = 1;
    for (std::size_t i = row.first; i < row.first + row.count; ++i) {
        const std::uint32_t column = sheet.columns[i];
        for (; next < column; ++next) fn(kEmpty);
        fn(sheet.store.cells[i]);
        next = column + 1;
    }
}

// True when the stored cells up to row lastData already form the grid:
// rows numbered from 1 without a gap, each holding every column from 1 to
// cols (so no padding, no widening and nothing closing up).
bool StoredAsGrid(const SheetCells& sheet, bool header, std::uint32_t lastData, std::size_t cols) {
    if (!header && lastData == 0) return false;
    const std::uint32_t last = lastData != 0 ? lastData : 1;  // the header alone
    if (sheet.rows.size() < last) return false;
    for (std::uint32_t n = 0; n < last; ++n) {
        const SheetRow& row = sheet.rows[n];
        if (row.number != n + 1 || row.first != std::size_t{n} * cols || row.count != cols ||
            sheet.LastColumn(row) != cols) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::uint64_t SetMaxSheetCells(std::uint64_t cells) {
    return g_max_cells.exchange(cells ? cells : kDefaultMaxCells, std::memory_order_relaxed);
}

std::uint64_t GetMaxSheetCells() { return g_max_cells.load(std::memory_order_relaxed); }

}  // namespace vrq_documents

bool Sheet2Data(const ImportOptions& opts, vrq_documents::SheetCells&& sheet, vrq_documents::SheetGrid& grid,
                std::size_t& rows, std::size_t& cols) {
    using namespace vrq_documents;
    rows = 0;
    cols = sheet.colCount;
    grid.cells.clear();
    grid.texts.clear();
    const std::uint64_t cap = GetMaxSheetCells();

    const SheetRow* first = !sheet.rows.empty() && sheet.rows.front().number == 1 ? &sheet.rows.front() : nullptr;
    const bool header = opts.header && sheet.rowCount >= 1;
    std::uint64_t width = 0;  // the header's cells
    std::uint64_t found = 0;  // cells beyond a narrow header
    if (header) {
        width = first ? sheet.LastColumn(*first) : 0;
        if (width < cols) {
            for (const SheetRow& row : sheet.rows) {
                if (row.number == 1) continue;
                for (std::size_t i = row.first; i < row.first + row.count; ++i) {
                    if (sheet.columns[i] > width && sheet.store.cells[i].type != kCellEmpty) ++found;
                }
            }
            cols = static_cast<std::size_t>(width + found);
        }
    }
    const bool narrow = header && width < sheet.colCount;

    // The data rows run up to the last one holding a cell that is not empty.
    const std::uint32_t firstData = header ? 2 : 1;
    std::uint32_t lastData = 0;
    for (const SheetRow& row : sheet.rows) {
        if (row.number < firstData) continue;
        for (std::size_t i = row.first; i < row.first + row.count; ++i) {
            if (sheet.store.cells[i].type != kCellEmpty) {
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

    // The texts move over whole; cells keep their offsets into them.
    grid.texts = std::move(sheet.store.texts);
    if (StoredAsGrid(sheet, header, lastData, cols)) {
        // Already laid out: the stored cells become the grid as they are.
        grid.cells = std::move(sheet.store.cells);
        grid.cells.resize(static_cast<std::size_t>(gridRows * cols));
        rows = static_cast<std::size_t>(gridRows);
        return true;
    }
    grid.cells.reserve(static_cast<std::size_t>(gridRows * cols));
    if (header) {
        if (first) EachCell(sheet, *first, [&](const GridCell& c) { grid.cells.push_back(c); });
        for (std::uint64_t n = 0; n < found; ++n) grid.cells.push_back(grid.Text(kCellText, std::to_string(n)));
        grid.cells.resize(cols);
    }
    auto stored = sheet.rows.begin();
    for (std::uint32_t number = firstData; number <= lastData; ++number) {
        const std::size_t start = grid.cells.size();
        while (stored != sheet.rows.end() && stored->number < number) ++stored;
        if (stored != sheet.rows.end() && stored->number == number) {
            std::uint64_t taken = 0;
            EachCell(sheet, *stored, [&](const GridCell& c) {
                // Beyond a narrow header only cells that are not empty are
                // kept, closing up to the left.
                if (!narrow || taken < width || c.type != kCellEmpty) {
                    if (taken < cols) grid.cells.push_back(c);
                    ++taken;
                }
            });
        }
        grid.cells.resize(start + cols);
    }
    rows = static_cast<std::size_t>(gridRows);
    return true;
}
