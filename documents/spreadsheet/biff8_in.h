// Reading the records of an Excel 97-2003 workbook stream (BIFF8): little-
// endian fields, one record at a position with its length checked against
// the stream, a record joined with its CONTINUE records. Shared by the grid
// reader and the workbook model's reader.
//
// Input is hostile: a header or body running past the stream, or a body
// shorter than its kind needs, throws PackageError. Pure; any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "documents/spreadsheet/biff8_records.h"
#include "documents/spreadsheet/zip_entries.h"

namespace vrq_documents::biff8 {

struct Record {
    std::uint16_t id = 0;
    std::string_view body;
    std::uint64_t next = 0;  // where the record after it starts
};

inline std::uint16_t Le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

inline std::uint32_t Le32(std::string_view b, std::size_t at) {
    return Le16(b, at) | (static_cast<std::uint32_t>(Le16(b, at + 2)) << 16);
}

inline double LeDouble(std::string_view b, std::size_t at) {
    const std::uint64_t bits = Le32(b, at) | (static_cast<std::uint64_t>(Le32(b, at + 4)) << 32);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The record at pos; false at the end of the stream. Throws when the header
// or the body would run past the end.
inline bool RecordAt(std::string_view s, std::uint64_t pos, Record& r) {
    if (pos >= s.size()) return false;
    if (s.size() - pos < 4) throw PackageError("a record header is cut short");
    r.id = Le16(s, static_cast<std::size_t>(pos));
    const std::uint16_t length = Le16(s, static_cast<std::size_t>(pos + 2));
    if (length > s.size() - pos - 4) throw PackageError("a record runs past the end of the stream");
    r.body = s.substr(static_cast<std::size_t>(pos + 4), length);
    r.next = pos + 4 + length;
    return true;
}

// The record's body and the bodies of the CONTINUE records right after it;
// r.next moves past them.
inline std::vector<std::string_view> WithContinues(std::string_view s, Record& r) {
    std::vector<std::string_view> pieces{r.body};
    Record c;
    while (RecordAt(s, r.next, c) && c.id == kContinue) {
        pieces.push_back(c.body);
        r.next = c.next;
    }
    return pieces;
}

inline void NeedBody(const Record& r, std::size_t bytes) {
    if (r.body.size() < bytes) throw PackageError("a record is shorter than its kind needs");
}

// Calls take(record) for each record of the sheet substream at offset, the
// sheet's own only: charts embedded in a sheet are substreams of their own,
// BOF to EOF, inside it. take may move record.next past CONTINUE records it
// consumes. Throws when the sheet does not start with BOF or has no EOF.
template <typename Take>
void ForEachSheetRecord(std::string_view s, std::uint64_t offset, Take&& take) {
    Record r;
    if (!RecordAt(s, offset, r) || r.id != kBof) throw PackageError("the sheet does not start with a BOF record");
    std::uint64_t pos = r.next;
    std::uint64_t depth = 1;
    while (depth > 0) {
        if (!RecordAt(s, pos, r)) throw PackageError("the sheet has no EOF record");
        if (r.id == kBof) {
            ++depth;
        } else if (r.id == kEof) {
            --depth;
        } else if (depth == 1) {
            take(r);
        }
        pos = r.next;
    }
}

}  // namespace vrq_documents::biff8
