// Writing the records of an Excel 97-2003 workbook stream (BIFF8): little-
// endian fields, records whose length is filled in when they end, short
// texts, the BOF record, and the shared-string table as cells gather it.
// Shared by the grid writer and the workbook model's writer.
//
// Pure helpers over the caller's buffers; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "documents/spreadsheet/biff8_records.h"

namespace vrq_documents::biff8 {

// The code page record's value for UTF-16 text.
inline constexpr std::uint16_t kCodepageUtf16 = 1200;
// Smaller streams are padded with zeros to this size.
inline constexpr std::size_t kMinStreamSize = 4096;

inline void Put8(std::string& out, unsigned v) { out.push_back(static_cast<char>(v & 0xFF)); }
inline void Put16(std::string& out, unsigned v) {
    Put8(out, v);
    Put8(out, v >> 8);
}
inline void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
inline void PutDouble(std::string& out, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    Put32(out, static_cast<std::uint32_t>(bits));
    Put32(out, static_cast<std::uint32_t>(bits >> 32));
}
inline void Patch32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One record at a time: Begin writes the header, End fills in the length.
class Records {
public:
    explicit Records(std::string& out) : out_(out) {}
    void Begin(std::uint16_t type) {
        start_ = out_.size();
        Put16(out_, type);
        Put16(out_, 0);
    }
    void End() {
        const std::size_t length = out_.size() - start_ - 4;
        out_[start_ + 2] = static_cast<char>(length & 0xFF);
        out_[start_ + 3] = static_cast<char>(length >> 8);
    }
    std::size_t Start() const { return start_; }
    std::size_t Room() const { return kMaxRecordBody - (out_.size() - start_ - 4); }

private:
    std::string& out_;
    std::size_t start_ = 0;
};

inline bool FitsOneByte(const std::u16string& s) {
    return std::all_of(s.begin(), s.end(), [](char16_t u) { return u < 0x100; });
}

// A short text as a sheet or font name takes it: count byte, option byte,
// units.
inline void PutShortText(std::string& out, std::u16string_view text) {
    const bool narrow = std::all_of(text.begin(), text.end(), [](char16_t u) { return u < 0x100; });
    Put8(out, static_cast<unsigned>(text.size()));
    Put8(out, narrow ? 0 : 1);
    for (char16_t u : text) narrow ? Put8(out, u) : Put16(out, u);
}

inline void PutBof(std::string& out, std::uint16_t kind) {
    Records r(out);
    r.Begin(biff8::kBof);
    Put16(out, biff8::kBiff8Version);
    Put16(out, kind);
    Put16(out, 0x0DBB);  // build
    Put16(out, 0x07CC);  // build year
    Put32(out, 0);       // file history
    Put32(out, 0x0006);  // lowest version that can read the file
    r.End();
}

inline void PutSimple(std::string& out, std::uint16_t type, std::initializer_list<std::uint16_t> words) {
    Records r(out);
    r.Begin(type);
    for (std::uint16_t w : words) Put16(out, w);
    r.End();
}

// The shared-string table being gathered: each distinct text once, in order
// of first use.
class SharedStrings {
public:
    std::uint32_t Add(std::u16string&& text) {
        ++total_;
        const auto found = index_.find(text);
        if (found != index_.end()) return found->second;
        const auto number = static_cast<std::uint32_t>(strings_.size());
        strings_.push_back(std::move(text));
        index_.emplace(strings_.back(), number);
        return number;
    }
    const std::vector<std::u16string>& Strings() const { return strings_; }
    std::uint32_t Total() const { return total_; }

private:
    // Keys are copies: the vector's strings move as it grows.
    std::vector<std::u16string> strings_;
    std::unordered_map<std::u16string, std::uint32_t> index_;
    std::uint32_t total_ = 0;
};

}  // namespace vrq_documents::biff8
