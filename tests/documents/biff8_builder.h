// Building small Excel 97-2003 workbook streams record by record for the
// reader's tests, and writing one into a compound file with libgsf.
#pragma once

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "documents/spreadsheet/biff8_records.h"

namespace biff8test {

inline std::string U16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v)) + U16(static_cast<std::uint16_t>(v >> 16)); }
inline std::string F64(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return U32(static_cast<std::uint32_t>(bits)) + U32(static_cast<std::uint32_t>(bits >> 32));
}
inline std::string Rec(std::uint16_t id, const std::string& body) {
    return U16(id) + U16(static_cast<std::uint16_t>(body.size())) + body;
}
inline std::string Bof(std::uint16_t kind) {
    return Rec(vrq_documents::biff8::kBof, U16(0x0600) + U16(kind) + std::string(12, '\0'));
}
inline std::string Eof() { return Rec(vrq_documents::biff8::kEof, ""); }
// Characters of a string: one byte each, or UTF-16 units when wide.
inline std::string Chars(const std::u16string& s, bool wide) {
    std::string out;
    for (char16_t c : s) out += wide ? U16(c) : std::string(1, static_cast<char>(c));
    return out;
}
// A string with a 16-bit count and an option byte.
inline std::string Str(const std::u16string& s, bool wide = false) {
    return U16(static_cast<std::uint16_t>(s.size())) + std::string(1, wide ? 1 : 0) + Chars(s, wide);
}
inline std::string Cell(std::uint16_t row, std::uint16_t col) { return U16(row) + U16(col) + U16(15); }
inline std::string Number(std::uint16_t r, std::uint16_t c, double v) {
    return Rec(vrq_documents::biff8::kNumber, Cell(r, c) + F64(v));
}
inline std::string Label(std::uint16_t r, std::uint16_t c, const std::u16string& s, bool wide = false) {
    return Rec(vrq_documents::biff8::kLabel, Cell(r, c) + Str(s, wide));
}

// An SST record of these strings, its data split into pieces of at most
// piece bytes: a string's header never splits, and characters that go on in
// the next piece get a fresh option byte there.
inline std::string Sst(const std::vector<std::pair<std::u16string, bool>>& strings, std::size_t piece) {
    std::vector<std::string> pieces{U32(static_cast<std::uint32_t>(strings.size())) +
                                    U32(static_cast<std::uint32_t>(strings.size()))};
    for (const auto& [s, wide] : strings) {
        if (pieces.back().size() + 3 > piece) pieces.emplace_back();
        pieces.back() += U16(static_cast<std::uint16_t>(s.size())) + std::string(1, wide ? 1 : 0);
        const std::size_t width = wide ? 2 : 1;
        std::size_t i = 0;
        while (i < s.size()) {
            std::size_t room = (piece - pieces.back().size()) / width;
            if (room == 0) {
                pieces.emplace_back(1, wide ? '\1' : '\0');
                continue;
            }
            const std::size_t n = std::min(room, s.size() - i);
            pieces.back() += Chars(s.substr(i, n), wide);
            i += n;
        }
    }
    std::string out = Rec(vrq_documents::biff8::kSst, pieces[0]);
    for (std::size_t k = 1; k < pieces.size(); ++k) out += Rec(vrq_documents::biff8::kContinue, pieces[k]);
    return out;
}

// A workbook stream: the globals (extra records before the sheet list, a
// WINDOW1 naming the active sheet), then each sheet's records between its
// BOF and EOF, the sheet offsets filled in.
inline std::string Workbook(const std::vector<std::pair<std::string, std::string>>& sheets,
                            const std::string& globals = "", std::uint16_t active = 0) {
    using namespace vrq_documents::biff8;
    std::string head = Bof(kGlobals) + Rec(kWindow1, std::string(10, '\0') + U16(active) + std::string(6, '\0')) + globals;
    std::size_t size = head.size() + Eof().size();
    for (const auto& [name, cells] : sheets) size += 4 + 8 + name.size();
    std::string body;
    for (const auto& [name, cells] : sheets) {
        head += Rec(kBoundSheet, U32(static_cast<std::uint32_t>(size + body.size())) + U16(0) +
                                     std::string(1, static_cast<char>(name.size())) + std::string(1, '\0') + name);
        body += Bof(kWorksheet) + cells + Eof();
    }
    return head + Eof() + body;
}

// Writes stream as the "Workbook" stream of a compound file at path.
inline bool WriteCompound(const std::string& path, const std::string& stream, const char* name = "Workbook") {
    gsf_init();
    GError* err = nullptr;
    GsfOutput* sink = gsf_output_stdio_new(path.c_str(), &err);
    if (!sink) return false;
    GsfOutfile* ole = gsf_outfile_msole_new(sink);
    GsfOutput* child = gsf_outfile_new_child(ole, name, FALSE);
    const bool ok = gsf_output_write(child, stream.size(), reinterpret_cast<const guint8*>(stream.data()));
    gsf_output_close(child);
    g_object_unref(child);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    g_object_unref(sink);  // closed with the compound file
    return ok;
}

}  // namespace biff8test
