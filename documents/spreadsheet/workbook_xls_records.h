// The records and constants the workbook model's Excel 97-2003 writer and
// reader share beyond the grid's (biff8_records.h): formats, palette,
// column, default widths, calculation id, pane, merge and link records, the cell format that stands for
// none, and the classes and flags of a stored link.
#pragma once

#include <cstdint>

#include "documents/spreadsheet/biff8_writer.h"

namespace vrq_documents::biff8 {

inline constexpr std::uint16_t kFormatRecord = 0x041E;
inline constexpr std::uint16_t kPalette = 0x0092;
inline constexpr std::uint16_t kColInfo = 0x007D;
inline constexpr std::uint16_t kDefaultRowHeight = 0x0225;
inline constexpr std::uint16_t kDefColWidth = 0x0055;  // whole characters, at most 255
inline constexpr std::uint16_t kStandardColWidth = 0x0099;  // 256ths of a character, as COLINFO widths
inline constexpr std::uint16_t kRecalcId = 0x01C1;     // its own id again, 0, then the 32-bit id
inline constexpr std::uint16_t kPane = 0x0041;
inline constexpr std::uint16_t kMergedCells = 0x00E5;
inline constexpr std::uint16_t kHlink = 0x01B8;

inline constexpr std::uint16_t kDefaultXf = kBiff8StyleXfCount;  // the first cell format: no format of its own
inline constexpr double kStandardWidth = 8.43;  // a column's width when none is set

// Colour numbers that name no palette entry.
inline constexpr std::uint16_t kSystemText = 64, kSystemBack = 65, kAutoFont = 0x7FFF;

// Window options: grid lines, headers, zeros, outline symbols; selected and
// shown for the active sheet; frozen panes.
inline constexpr std::uint16_t kWindowShow = 0x00B6, kWindowActive = 0x0600, kWindowFrozen = 0x0108;

// The standard link class and the URL moniker's class, as stored.
inline constexpr unsigned char kStdLink[16] = {0xD0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                        0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
inline constexpr unsigned char kUrlMoniker[16] = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                           0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
inline constexpr std::uint32_t kLinkMoniker = 0x01, kLinkAbsolute = 0x02, kLinkLocation = 0x08, kLinkDisplay = 0x14,
                        kLinkFrame = 0x80, kLinkMonikerString = 0x100;
inline constexpr const char* kInternal = "internal:";


}  // namespace vrq_documents::biff8
