// Record identifiers and constants of the Excel 97-2003 workbook format
// (BIFF8), shared by its reader and writer: record ids, substream kinds,
// the string option bits, and the mapping between the format's error bytes
// and the grid's error codes (documents/spreadsheet/cell_item.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "documents/spreadsheet/cell_item.h"

namespace vrq_documents::biff8 {

// Record identifiers.
inline constexpr std::uint16_t kFormula = 0x0006;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kDateMode = 0x0022;
inline constexpr std::uint16_t kWindow1 = 0x003D;
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kCodePage = 0x0042;
inline constexpr std::uint16_t kFont = 0x0031;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
inline constexpr std::uint16_t kMulRk = 0x00BD;
inline constexpr std::uint16_t kMulBlank = 0x00BE;
inline constexpr std::uint16_t kRString = 0x00D6;
inline constexpr std::uint16_t kXf = 0x00E0;
inline constexpr std::uint16_t kSst = 0x00FC;
inline constexpr std::uint16_t kLabelSst = 0x00FD;
inline constexpr std::uint16_t kExtSst = 0x00FF;
inline constexpr std::uint16_t kDimensions = 0x0200;
inline constexpr std::uint16_t kBlank = 0x0201;
inline constexpr std::uint16_t kNumber = 0x0203;
inline constexpr std::uint16_t kLabel = 0x0204;
inline constexpr std::uint16_t kBoolErr = 0x0205;
inline constexpr std::uint16_t kString = 0x0207;
inline constexpr std::uint16_t kRow = 0x0208;
inline constexpr std::uint16_t kWindow2 = 0x023E;
inline constexpr std::uint16_t kRk = 0x027E;
inline constexpr std::uint16_t kStyle = 0x0293;
inline constexpr std::uint16_t kFormulaOld = 0x0406;
inline constexpr std::uint16_t kBof = 0x0809;

// BOF: the version of this format and the substream kinds.
inline constexpr std::uint16_t kBiff8Version = 0x0600;
inline constexpr std::uint16_t kGlobals = 0x0005;
inline constexpr std::uint16_t kWorksheet = 0x0010;
inline constexpr std::uint16_t kChart = 0x0020;
inline constexpr std::uint16_t kMacroSheet = 0x0040;

// The longest record body a writer puts out; longer data goes on in
// CONTINUE records.
inline constexpr std::uint16_t kMaxRecordBody = 8224;

// Option bits of a string header.
inline constexpr std::uint8_t kHighByte = 0x01;  // characters take two bytes
inline constexpr std::uint8_t kExtended = 0x04;  // phonetic data follows
inline constexpr std::uint8_t kRich = 0x08;      // formatting runs follow

// A FORMULA's cached result: bytes 6 and 7 of the value are 0xFFFF when it
// is not a number, and byte 0 then says which.
inline constexpr std::uint8_t kResultString = 0;  // a STRING record follows
inline constexpr std::uint8_t kResultBool = 1;
inline constexpr std::uint8_t kResultError = 2;
inline constexpr std::uint8_t kResultEmpty = 3;   // the empty text

// The format's error bytes.
inline constexpr std::uint8_t kErrNull = 0x00;
inline constexpr std::uint8_t kErrDiv0 = 0x07;
inline constexpr std::uint8_t kErrValue = 0x0F;
inline constexpr std::uint8_t kErrRef = 0x17;
inline constexpr std::uint8_t kErrName = 0x1D;
inline constexpr std::uint8_t kErrNum = 0x24;
inline constexpr std::uint8_t kErrNA = 0x2A;

// The grid's code of an error byte; kXlsErrNone for a byte the format does
// not define.
inline constexpr XlsErr ErrorOfByte(std::uint8_t b) {
    switch (b) {
        case kErrNull: return kXlsErrNull;
        case kErrDiv0: return kXlsErrDiv0;
        case kErrValue: return kXlsErrValue;
        case kErrRef: return kXlsErrRef;
        case kErrName: return kXlsErrName;
        case kErrNum: return kXlsErrNum;
        case kErrNA: return kXlsErrNA;
        default: return kXlsErrNone;
    }
}

// The error byte of a grid code (#NULL! for codes outside the table).
inline constexpr std::uint8_t ByteOfError(XlsErr e) {
    constexpr std::uint8_t bytes[8] = {kErrNull, kErrNull, kErrDiv0, kErrValue, kErrRef, kErrName, kErrNum, kErrNA};
    return e >= 0 && e < 8 ? bytes[e] : kErrNull;
}

// An RK number: a 30-bit integer or the top 30 bits of a double, either
// possibly hundredths.
inline double RkValue(std::uint32_t rk) {
    double v;
    if (rk & 0x02) {
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 0x01) ? v / 100.0 : v;
}

}  // namespace vrq_documents::biff8
