/*
 * Keeps typed values as INI text. The typed readers and writers of TIniFile convert to and from
 * text and go through ReadString and WriteString, so a subclass that replaces these two redirects
 * the typed calls as well; in the same way ValueExists rests on ReadSection, and that on
 * ReadSectionValues. TAlterIniFile puts a second file behind the first: reads fall back to it, key
 * and section names are merged, and ordinary writes touch the first alone. TMemIniFile answers
 * from document_, without a file.
 */
#include "services/ini/ini_classes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "runtime/alloc.h"
#include "services/private_profile.h"
#include "text/date_format.h"
#include "text/date_parse.h"
#include "text/float_text.h"
#include "text/format_settings.h"
#include "text/number_read.h"
#include "text/path_names.h"
#include "text/stringlist/string_list.h"
#include "textio/stream_classes.h"

namespace {

// Takes a runtime heap text and frees it.
std::string TakeHeapText(char* text) {
    // A null text becomes the empty string; constructing a std::string from null would be
    // undefined.
    if (!text) return {};
    std::string result(text);
    VRQ_Free(text);
    return result;
}

// Folds a to z only, whatever the locale. Bytes of 0x80 and above must match exactly, so accented
// letters in UTF-8 stay case-sensitive.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Tells HexDecode where the hexadecimal text ends.
    return -1;
}

}  // namespace

// ---- TIniFile --------------------------------------------------------------

TIniFile::TIniFile(VRQ_State* state, const char* path) : path_(path ? path : ""), state_(state) {}

bool TIniFile::SectionExists(const char* section) { return ProfileSectionExists(section, path_.c_str()); }

std::string TIniFile::ReadString(const char* section, const char* key, const char* defaultText) {
    return ProfileReadString(section, key, defaultText, path_.c_str());
}

void TIniFile::WriteString(const char* section, const char* key, const char* value) {
    WritePrivateProfileString(section, key, value, path_.c_str());
}

void TIniFile::ReadSection(const char* section, TStringList* list) {
    list->Clear();
    // The lines go into a list of their own, so that the caller's list receives key names alone.
    TStringList lines;
    ReadSectionValues(section, &lines);
    for (i64 i = 0; i < lines.Count(); ++i) {
        const std::string& line = *lines.Item(i);
        const std::size_t eq = line.find('=');
        // The name ends at the first equals sign: "a=1=2" gives "a". A line without one, or
        // starting with one, names no key.
        if (eq != std::string::npos && eq > 0) list->Add(std::string_view(line).substr(0, eq));
    }
}

void TIniFile::ReadSectionValues(const char* section, TStringList* list) {
    for (const std::string& line : ProfileSectionLines(section, path_.c_str()))
        if (!line.empty()) list->Add(line);
}

void TIniFile::ReadSections(TStringList* list) {
    list->Clear();
    for (const std::string& name : ProfileSectionNames(path_.c_str())) list->Add(name);
}

bool TIniFile::ValueExists(const char* section, const char* key) {
    if (!key) return false;
    TStringList names;
    // Searches the names instead of reading the value, so a key with an empty value ("key=") still
    // exists, although the typed readers return their default for it.
    ReadSection(section, &names);
    for (i64 i = 0; i < names.Count(); ++i)
        if (EqualsIgnoringAsciiCase(*names.Item(i), key)) return true;
    return false;
}

std::int64_t TIniFile::ReadInteger(const char* section, const char* key, std::int64_t defaultValue) {
    // The empty default makes a missing key look like an empty value; both give defaultValue.
    const std::string text = ReadString(section, key, "");
    return text.empty() ? defaultValue : VR_strtoint64def(text.c_str(), defaultValue);
}

void TIniFile::WriteInteger(const char* section, const char* key, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters and the NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    WriteString(section, key, text);
}

bool TIniFile::ReadBoolean(const char* section, const char* key, bool defaultValue) {
    const std::string text = ReadString(section, key, "");
    return text.empty() ? defaultValue : VR_strtobooldef(text.c_str(), defaultValue);
}

void TIniFile::WriteBoolean(const char* section, const char* key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

double TIniFile::ReadFloat(const char* section, const char* key, double defaultValue) {
    const std::string text = ReadString(section, key, "");
    return text.empty() ? defaultValue : VR_strtofloatdef(text.c_str(), defaultValue);
}

void TIniFile::WriteFloat(const char* section, const char* key, double value) {
    // The temporary string lives until the end of the full statement, so its c_str() stays valid
    // throughout the write.
    WriteString(section, key, TakeHeapText(VR_floattostr(value)).c_str());
}

double TIniFile::ReadDate(const char* section, const char* key, double defaultValue) {
    const std::string text = ReadString(section, key, "");
    double value = 0;
    // The formats are fetched from the state at each call. A date written under one set of formats
    // may fail to parse under another, and then the default is returned.
    if (text.empty() || !VR_TryStrToDate(text.c_str(), &value, *VRQ_GetGFormat(state_))) return defaultValue;
    return value;
}

void TIniFile::WriteDate(const char* section, const char* key, double value) {
    WriteString(section, key, TakeHeapText(VR_DateToStr(VRQ_GetGFormat(state_), value)).c_str());
}

double TIniFile::ReadDateTime(const char* section, const char* key, double defaultValue) {
    const std::string text = ReadString(section, key, "");
    double value = 0;
    if (text.empty() || !VR_TryStrToDateTime(text.c_str(), &value, *VRQ_GetGFormat(state_))) return defaultValue;
    return value;
}

void TIniFile::WriteDateTime(const char* section, const char* key, double value) {
    WriteString(section, key, TakeHeapText(VR_DateTimeToStr(VRQ_GetGFormat(state_), value)).c_str());
}

double TIniFile::ReadTime(const char* section, const char* key, double defaultValue) {
    const std::string text = ReadString(section, key, "");
    double value = 0;
    if (text.empty() || !VR_TryStrToTime(text.c_str(), &value, *VRQ_GetGFormat(state_))) return defaultValue;
    return value;
}

void TIniFile::WriteTime(const char* section, const char* key, double value) {
    WriteString(section, key, TakeHeapText(VR_TimeToStr(VRQ_GetGFormat(state_), value)).c_str());
}

std::string TIniFile::HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Tested before the doubled text is allocated.
    if (bytes.size() > kMaxBinaryBytes) throw kTooLarge;
    std::string text(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Without the unsigned cast, a byte such as 0xff could be negative and index outside
        // kDigits. The byte 0x2f gives 2 and 15, hence "2f".
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[2 * i] = kDigits[b >> 4];
        text[2 * i + 1] = kDigits[b & 15];
    }
    return text;
}

// Decodes pairs up to the first one that is not hexadecimal and keeps what came before; an odd
// last digit is ignored. "4142zz" gives the bytes 0x41 0x42, and "414" gives 0x41.
std::string TIniFile::HexDecode(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return bytes;
}

namespace {

// Streams move at most this many bytes a call.
constexpr std::int64_t kStreamChunk = 1 << 30;

}  // namespace

std::int64_t TIniFile::ReadBinaryStream(const char* section, const char* key, TAbsStream* stream) {
    const std::string bytes = HexDecode(ReadString(section, key, ""));
    std::int64_t written = 0;
    while (written < static_cast<std::int64_t>(bytes.size())) {
        // The stream takes its length as an int, and the chunk limit of 2^30 keeps the cast within
        // range.
        const int n = static_cast<int>(std::min<std::int64_t>(kStreamChunk, bytes.size() - written));
        const int put = stream->Write(bytes.data() + written, n);
        // A stream that accepts nothing more ends the loop, which would otherwise spin; the count
        // so far is returned.
        if (put <= 0) break;
        written += put;
    }
    return written;
}

void TIniFile::WriteBinaryStream(const char* section, const char* key, TAbsStream* stream) {
    const std::int64_t position = stream->GetPosition();
    // A position past the end counts as nothing left to read, not as a negative length.
    const std::int64_t rest = std::max<std::int64_t>(0, stream->GetSize() - position);
    // Refused before the buffer is allocated and before the key is touched, so the old value
    // stays.
    if (static_cast<std::uint64_t>(rest) > kMaxBinaryBytes) throw kTooLarge;
    std::string bytes(static_cast<std::size_t>(rest), '\0');
    std::int64_t got = 0;
    while (got < rest) {
        const int want = static_cast<int>(std::min<std::int64_t>(kStreamChunk, rest - got));
        const int n = stream->Read(bytes.data() + got, want);
        if (n <= 0) break;
        got += n;
    }
    // The stream may deliver less than its size promised; the unread zero bytes must not be stored
    // as data.
    bytes.resize(static_cast<std::size_t>(got));
    stream->SetPosition(position);
    WriteString(section, key, HexEncode(bytes).c_str());
}

// ---- TAlterIniFile -----------------------------------------------------------

TAlterIniFile::TAlterIniFile(VRQ_State* state, const char* primary, const char* alternate)
    : TIniFile(state, primary) {
    // Two names for the same file leave alternate_ null, and the object then acts as a plain
    // TIniFile. Otherwise the second object is owned here and freed by the destructor.
    if (!VR_SameFileName(primary, alternate)) alternate_ = new TIniFile(state, alternate);
}

TAlterIniFile::~TAlterIniFile() { delete alternate_; }

std::string TAlterIniFile::ReadString(const char* section, const char* key, const char* defaultText) {
    if (!alternate_) return TIniFile::ReadString(section, key, defaultText);
    // The second file's answer serves as the default for the first. With "5" in the second file
    // and a default of "0", a key missing from the first gives "5"; if the first holds "7", the
    // result is "7".
    const std::string fallback = alternate_->ReadString(section, key, defaultText);
    return TIniFile::ReadString(section, key, fallback.c_str());
}

void TAlterIniFile::WriteString(const char* section, const char* key, const char* value) {
    if (directoryEnsured_ == 0) {
        // Set before the attempt, so the directory is tried once per object, even if that try
        // fails.
        directoryEnsured_ = 1;
        try {
            struct stat st;
            if (!path_.empty() && ::stat(path_.c_str(), &st) != 0) {
                // A bare file name has an empty parent, and no directory is made for it.
                const std::string dir = std::filesystem::path(path_).parent_path().string();
                std::error_code ignored;
                // The error code form reports failure without throwing; the write below goes ahead
                // either way.
                if (!dir.empty()) std::filesystem::create_directories(dir, ignored);
            }
        } catch (...) {
        }
    }
    TIniFile::WriteString(section, key, value);
    // A null key or value is how the profile call deletes a section or a key. The deletion must
    // reach the second file as well, or its old value would show through on the next read.
    if (alternate_ && (!key || !value)) {
        // A failure in the second file does not undo or hide the write already made to the first.
        try {
            alternate_->WriteString(section, key, value);
        } catch (...) {
        }
    }
}

// Appends the names not yet present and keeps the order of both lists: a, b merged with B, c gives
// a, b, c when the list ignores case. Count is read anew for each name, so a name repeated in
// extra is added once. The cost grows with the product of the two lengths.
void TAlterIniFile::MergeNames(TStringList* list, const TStringList& extra) {
    for (i64 i = 0; i < extra.Count(); ++i) {
        const std::string& name = *extra.Item(i);
        bool present = false;
        for (i64 j = 0; j < list->Count() && !present; ++j) {
            const std::string& held = *list->Item(j);
            present = list->CaseSensitive() ? held == name : EqualsIgnoringAsciiCase(held, name);
        }
        if (!present) list->Add(name);
    }
}

void TAlterIniFile::ReadSection(const char* section, TStringList* list) {
    TIniFile::ReadSection(section, list);
    if (!alternate_) return;
    // A separate list is needed because ReadSection clears the one it is given; passing the
    // caller's would lose the names of the first file.
    TStringList extra;
    alternate_->ReadSection(section, &extra);
    MergeNames(list, extra);
}

void TAlterIniFile::ReadSections(TStringList* list) {
    TIniFile::ReadSections(list);
    if (!alternate_) return;
    TStringList extra;
    alternate_->ReadSections(&extra);
    MergeNames(list, extra);
}

// ---- TMemIniFile -------------------------------------------------------------

TMemIniFile::TMemIniFile(VRQ_State* state) : TIniFile(state, nullptr) {}

bool TMemIniFile::SectionExists(const char* section) {
    if (!section) return false;
    // The exact lookup comes first; the walk over the sections is needed only when the case
    // differs.
    if (document_.Sections().contains(section)) return true;
    for (const auto& [name, entry] : document_.Sections())
        if (EqualsIgnoringAsciiCase(name, section)) return true;
    return false;
}

std::string TMemIniFile::ReadString(const char* section, const char* key, const char* defaultText) {
    const char* value = document_.ReadString(section, key, defaultText);
    // Copies the text out of the document, and turns null into the empty string.
    return value ? value : "";
}

void TMemIniFile::WriteString(const char* section, const char* key, const char* value) {
    document_.WriteString(section, key, value);
}

void TMemIniFile::ReadSectionValues(const char* section, TStringList* list) {
    list->Clear();
    document_.ForEachKeyLine(section, [&](const IniEntry& e) { list->Add(e.text()); });
}

void TMemIniFile::ReadSections(TStringList* list) {
    for (const auto& [name, entry] : document_.Sections()) list->Add(name);
}

void TMemIniFile::SetStrings(TStringList* list) {
    // The old content goes first, so a line refused below leaves the document with just the lines
    // added before it.
    document_.Clear();
    for (i64 i = 0; i < list->Count(); ++i)
        if (!document_.AddLine(*list->Item(i))) throw kTooLarge;
}

void TMemIniFile::GetStrings(TStringList* list) {
    list->Clear();
    // Follows the chain of entries from the root, so the lines come out in the order they are
    // linked.
    for (const IniEntry* e = document_.Root(); e; e = e->next)
        if (e->kind != IniEntry::kEmpty) list->Add(e->text());
}
