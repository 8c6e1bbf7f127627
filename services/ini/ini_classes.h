// The INI classes: an object view of INI data with typed reads (each with
// a default) and typed writes, section and key lists.
// - TIniFile works on one file through the profile functions, so every
//   write rewrites the file at once and every read sees the file's latest
//   content.
// - TAlterIniFile layers a primary file over an alternate one: reads fall
//   back to the alternate, writes go to the primary, deletions to both.
// - TMemIniFile works on a private in-memory document that its owner fills
//   from, and reads back into, a TStringList; it never touches a file.
//
// Every typed value is stored as text; dates and times use the formats of
// the object's state (the thread's global settings for a null state).
//
// Threads: the objects have no lock. A file-backed object may be used by
// several threads, each call being serialised by the profile layer (a
// sequence of calls is not atomic); a TMemIniFile by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/ini/ini_file.h"

class TAbsStream;

class TStringList;
struct VRQ_State;

class TIniFile {
public:
    TIniFile() = default;
    // A null path leaves the path empty.
    TIniFile(VRQ_State* state, const char* path);
    virtual ~TIniFile() = default;
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    // A header of the section stands in the file (with or without keys).
    virtual bool SectionExists(const char* section);
    // The value, or the default (a null default gives "").
    virtual std::string ReadString(const char* section, const char* key, const char* defaultText);
    // Null key erases the section, null value deletes the key. The
    // write's success is not reported (WriteStringChecked reports it).
    virtual void WriteString(const char* section, const char* key, const char* value);
    // Clears list, then adds the text before the first '=' of each line of
    // ReadSectionValues (a line starting with '=' adds nothing).
    virtual void ReadSection(const char* section, TStringList* list);
    // Adds the section's key lines (whole) in file order; not cleared first.
    virtual void ReadSectionValues(const char* section, TStringList* list);
    // Clears list, then adds the folded section names in byte order.
    virtual void ReadSections(TStringList* list);
    VRQ_INLINE_API void EraseSection(const char* section) { WriteString(section, nullptr, nullptr); }
    VRQ_INLINE_API void DeleteKey(const char* section, const char* key) { WriteString(section, key, nullptr); }
    // A name of ReadSection equals key without regard to ASCII case.
    bool ValueExists(const char* section, const char* key);

    std::int64_t ReadInteger(const char* section, const char* key, std::int64_t defaultValue);
    void WriteInteger(const char* section, const char* key, std::int64_t value);
    bool ReadBoolean(const char* section, const char* key, bool defaultValue);
    void WriteBoolean(const char* section, const char* key, bool value);
    double ReadFloat(const char* section, const char* key, double defaultValue);
    void WriteFloat(const char* section, const char* key, double value);
    double ReadDate(const char* section, const char* key, double defaultValue);
    void WriteDate(const char* section, const char* key, double value);
    double ReadDateTime(const char* section, const char* key, double defaultValue);
    void WriteDateTime(const char* section, const char* key, double value);
    double ReadTime(const char* section, const char* key, double defaultValue);
    void WriteTime(const char* section, const char* key, double value);
    // Decodes the key's hexadecimal text into the stream at its position;
    // the number of bytes the stream took.
    std::int64_t ReadBinaryStream(const char* section, const char* key, TAbsStream* stream);
    // Writes the stream's bytes from its position to its end as hexadecimal
    // text, leaving the position where it was; more than kMaxBinaryBytes
    // throws 255 and writes nothing.
    void WriteBinaryStream(const char* section, const char* key, TAbsStream* stream);

    // Binary values: two lower-case hexadecimal digits per byte, high
    // nibble first. Values above this many bytes are refused (thrown 255).
    static constexpr std::uint64_t kMaxBinaryBytes = 10485760;
    static constexpr int kTooLarge = 255;
    static std::string HexEncode(std::string_view bytes);
    // Pairs of hexadecimal digits (either case) until the first pair that
    // is not one or fewer than two characters are left.
    static std::string HexDecode(std::string_view text);

    const std::string& FileName() const { return path_; }
    VRQ_State* State() const { return state_; }

protected:
    std::string path_;
    VRQ_State* state_ = nullptr;
};

class TAlterIniFile : public TIniFile {
public:
    TAlterIniFile() = default;
    // No alternate when both names are the same file name.
    TAlterIniFile(VRQ_State* state, const char* primary, const char* alternate);
    ~TAlterIniFile() override;

    std::string ReadString(const char* section, const char* key, const char* defaultText) override;
    // The first write creates the primary's directory when the primary is
    // missing; a deletion is applied to the alternate too.
    void WriteString(const char* section, const char* key, const char* value) override;
    void ReadSection(const char* section, TStringList* list) override;
    void ReadSections(TStringList* list) override;
    TIniFile* Alternate() const { return alternate_; }

private:
    // Appends the names of extra that list does not hold yet.
    static void MergeNames(TStringList* list, const TStringList& extra);

    TIniFile* alternate_ = nullptr;
    int directoryEnsured_ = 0;
};

class TMemIniFile : public TIniFile {
public:
    explicit TMemIniFile(VRQ_State* state = nullptr);

    bool SectionExists(const char* section) override;
    std::string ReadString(const char* section, const char* key, const char* defaultText) override;
    void WriteString(const char* section, const char* key, const char* value) override;
    // Clears list, then adds the section's key lines in document order.
    void ReadSectionValues(const char* section, TStringList* list) override;
    // Adds the folded section names in byte order; not cleared first.
    void ReadSections(TStringList* list) override;

    VRQ_INLINE_API void Clear() { document_.Clear(); }
    VRQ_INLINE_API bool CaseSensitive() const { return document_.CaseSensitive(); }
    VRQ_INLINE_API void SetCaseSensitive(bool on) { document_.SetCaseSensitive(on); }
    // Empties the document, then takes each item as one loaded line (no
    // split at CR or LF, no byte order mark looked for). Throws 255 when a
    // line cannot be stored.
    void SetStrings(TStringList* list);
    // Clears list, then adds every line of the document in order.
    void GetStrings(TStringList* list);
    CIniFile& Document() { return document_; }

private:
    CIniFile document_;
};
