// CIniFile: one INI document in memory. Every line of the file is kept, in
// order, in a doubly linked list; two ordered indexes find a section header
// or a key line without scanning. The format is plain text: a line that
// starts with '[' and ends with ']' opens a section, a line holding '=' is a
// key (name before the first '=', value after it, nothing trimmed), every
// other line is kept as it stands. There are no comments, quotes or escapes,
// and lines are never reordered or cut, whatever their length.
//
// Names are folded for the indexes: unless the document is case-sensitive,
// the ASCII letters a-z become A-Z and every other byte (GBK included) stays
// as it is, whatever the process locale. The text of the lines keeps the
// spelling it was read or written with.
//
// Files: OpenIniFile loads a file (a leading UTF-8 byte order mark is
// skipped; LF, CR LF and lone CR all end lines); WriteIniFile writes the
// document back with LF line ends through a temporary file made with
// O_EXCL, flushed with fsync and renamed over the file (a symbolic link's
// target is replaced, the file keeps its mode), or in place where the
// rename would cut off a hard link or the directory takes no new file
// (services/ini/ini_disk.h). A file that exists but
// could not be read is never overwritten. checkreload reloads when the
// file's modification time, change time, size or inode changed.
//
// Threads: none of its own; the owner serialises access (the process-wide
// table of ini_cache.h holds its mutex around every use).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "runtime/vrq_api.h"

// The identity of a file's content as stat saw it; all zero when absent.
struct IniFileStamp {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0;
    std::int64_t ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const IniFileStamp&) const = default;
};

// The stamp of path (stat follows symbolic links).
IniFileStamp StampOfFile(const char* path);

// Whether a change would write a line that reads back as something else:
// a name or value holding CR or LF comes back as two lines, a key holding
// '=' as another key with another value, and a key starting with '[' whose
// value ends in ']' as a section header. A null text holds nothing.
bool IniChangeRefused(const char* section, const char* key, const char* value);

// One line of a document. Lines of a loaded file point into the
// document's copy of the file (each line end turned into a NUL); a line
// built by a change holds its own text.
struct IniEntry {
    enum Kind : char { kEmpty = 0, kSection = 1, kKey = 2, kOther = 3 };
    IniEntry() = default;
    IniEntry(const IniEntry&) = delete;
    IniEntry& operator=(const IniEntry&) = delete;

    char kind = kEmpty;
    IniEntry* prev = nullptr;
    IniEntry* next = nullptr;

    // The whole line, without its line end; NUL-terminated.
    std::string_view text() const { return {data_, size_}; }
    const char* c_str() const { return data_; }
    void SetText(std::string text) {
        own_ = std::move(text);
        data_ = own_.c_str();
        size_ = own_.size();
    }
    // p[n] must be NUL and stay valid while the line does.
    void BorrowText(const char* p, std::size_t n) {
        data_ = p;
        size_ = n;
    }

private:
    const char* data_ = "";
    std::size_t size_ = 0;
    std::string own_;
};

class CIniFile {
public:
    // No file is larger than this (bytes) unless SetMaxFileBytes says
    // otherwise; a larger file fails to load and is not overwritten.
    static constexpr std::uint64_t kDefaultMaxFileBytes = std::uint64_t{1} << 30;
    static void SetMaxFileBytes(std::uint64_t bytes);
    static std::uint64_t MaxFileBytes();

    CIniFile() = default;
    ~CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // ---- Files ---------------------------------------------------------
    // Replaces the content by the file's. False when the file is missing
    // or cannot be read (the document is then empty); a file that exists
    // but cannot be read, or is larger than the cap, also makes the
    // document refuse to overwrite it (Unreadable).
    bool OpenIniFile(const char* path);
    // Reloads when the file's stamp differs from the one recorded at the
    // last load or write (a missing file always reloads); true when it did.
    bool checkreload(const char* path);
    // Writes the document over the file (see the header comment). False
    // when the document could not be read from that file, or the file
    // cannot be written either way; the file is then left as it was (a
    // write in place puts the old content back) and the recorded stamp
    // stays as it was.
    bool WriteIniFile(const char* path);
    VRQ_INLINE_API void CloseIniFile() { Clear(); }
    // True after a load that found the file but could not read it.
    bool Unreadable() const { return unreadable_; }
    const IniFileStamp& Stamp() const { return stamp_; }

    // ---- Text ----------------------------------------------------------
    // Replaces the content by the lines of text (byte order mark skipped).
    // False (document empty) when memory runs out.
    bool LoadText(std::string_view text);
    // The same, keeping bytes as the lines' storage.
    bool LoadOwnedText(std::string bytes);
    // Every line followed by "\n".
    std::string GetText() const;
    // The bytes a file receives: GetText, preceded by a byte order mark
    // when the first line itself starts with one (a reader skips exactly
    // one, so the line comes back whole).
    std::string FileText() const;

    // ---- Lookups -------------------------------------------------------
    VRQ_INLINE_API IniEntry* Root() const { return first_; }
    IniEntry* FindSection(const char* name) const;
    IniEntry* FindKey(const char* section, const char* key) const;
    // The text after the first '=' of the key's line (valid until the
    // document changes), or defaultText when the section or key is absent
    // or section or key is null.
    const char* ReadString(const char* section, const char* key, const char* defaultText) const;
    // strtol of the value, or of the default's "%d"/"1"/"0" text when
    // absent (a present non-number gives 0).
    int ReadInt(const char* section, const char* key, int defaultValue) const;
    bool ReadBool(const char* section, const char* key, int defaultValue) const;
    // The whole value as a number (nan, inf, infinity in any case with an
    // optional sign accepted), else the default.
    double ReadDouble(const char* section, const char* key, double defaultValue) const;
    // Section header names of the index (folded, byte order).
    const std::map<std::string, IniEntry*>& Sections() const { return sections_; }
    // Calls fn(entry) for each key line of the indexed header's block.
    template <class Fn>
    void ForEachKeyLine(const char* section, Fn fn) const {
        const IniEntry* header = FindSection(section);
        if (!header) return;
        for (const IniEntry* e = header->next; e && e->kind != IniEntry::kSection; e = e->next)
            if (e->kind == IniEntry::kKey) fn(*e);
    }

    // ---- Changes -------------------------------------------------------
    // section null: nothing; key null: erase the section; value null:
    // delete the key; else set it. False when nothing could be done
    // (absent key or section to delete, memory ran out, or a change that
    // IniChangeRefused refuses).
    bool WriteString(const char* section, const char* key, const char* value);
    bool WriteBool(const char* section, const char* key, bool value);
    bool WriteInt(const char* section, const char* key, int value);
    bool WriteDouble(const char* section, const char* key, double value);
    // Removes the key's indexed line; a null key erases the section: its
    // header and every line up to the next header.
    bool DeleteKey(const char* section, const char* key);
    // Appends one loaded line, classified and indexed. False when memory
    // runs out (the line is left out).
    bool AddLine(std::string_view text);
    void Clear();

    bool CaseSensitive() const { return caseSensitive_; }
    // Names already indexed are not folded again: set it before filling.
    void SetCaseSensitive(bool on) { caseSensitive_ = on; }
    std::size_t LineCount() const { return lineCount_; }

private:
    std::string Fold(std::string_view name) const;
    IniEntry* NewEntry(char kind, std::string text);
    // Classifies, indexes and appends a line whose text e already holds.
    void AppendLoaded(IniEntry* e);
    void LinkAfter(IniEntry* after, IniEntry* e);  // null after: at the end
    void Unlink(IniEntry* e);
    void IndexLine(IniEntry* e, const std::string& foldedSection);
    void Reindex();
    bool EraseSection(const char* section);

    IniEntry* first_ = nullptr;
    IniEntry* last_ = nullptr;
    std::size_t lineCount_ = 0;
    std::string currentSection_;  // folded name of the last header while loading
    std::string backing_;         // the loaded text, line ends turned into NULs
    std::map<std::string, std::map<std::string, IniEntry*>> keys_;
    std::map<std::string, IniEntry*> sections_;
    IniFileStamp stamp_;
    bool unreadable_ = false;
    bool caseSensitive_ = false;
};
