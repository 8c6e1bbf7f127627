/*
 * Holds an INI document as a linked list of lines in file order, with two indexes of folded names
 * that point into that list. Loading cuts one owned buffer into lines that borrow their text from
 * it, classifies each line and files it in the indexes; saving joins the lines again and replaces
 * the file. Lookups go through the indexes alone, so an edit has to keep list and indexes in step.
 * A stamp taken at each load or save lets checkreload skip an unchanged file, and a file that
 * could not be read blocks saving until a later load succeeds.
 */
#include "services/ini/ini_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <boost/lexical_cast.hpp>

#include "services/ini/ini_disk.h"

namespace {

// One cap for the whole process. It guards no other data, so relaxed order is enough.
std::atomic<std::uint64_t> g_maxFileBytes{CIniFile::kDefaultMaxFileBytes};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// strtol base 10 of the text, as the classic profile reads do.
int StrtolInt(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// Device and inode tell a file renamed into place from the one it replaced; the change time moves
// even when a program sets the modification time back.
IniFileStamp StampOfStatus(const struct stat& st) {
    IniFileStamp stamp;
    stamp.present = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtimeSec = st.st_mtim.tv_sec;
    stamp.mtimeNsec = st.st_mtim.tv_nsec;
    stamp.ctimeSec = st.st_ctim.tv_sec;
    stamp.ctimeNsec = st.st_ctim.tv_nsec;
    return stamp;
}

}  // namespace

IniFileStamp StampOfFile(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return {};
    return StampOfStatus(st);
}

void CIniFile::SetMaxFileBytes(std::uint64_t bytes) { g_maxFileBytes.store(bytes, std::memory_order_relaxed); }
std::uint64_t CIniFile::MaxFileBytes() { return g_maxFileBytes.load(std::memory_order_relaxed); }

CIniFile::~CIniFile() { Clear(); }

// Index entries and lookups must both pass through here, or a stored name is not found. Only ASCII
// letters change, so the bytes of a UTF-8 name above 0x7F stay as they are.
std::string CIniFile::Fold(std::string_view name) const {
    std::string folded(name);
    if (!caseSensitive_)
        for (char& c : folded)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

IniEntry* CIniFile::NewEntry(char kind, std::string text) {
    IniEntry* e = new IniEntry;
    e->kind = kind;
    e->SetText(std::move(text));
    return e;
}

// A null after means the end of the list; in an empty list last_ is null too and e becomes the
// first line. Nothing here allocates, so callers link last, once the steps that can throw are
// done.
void CIniFile::LinkAfter(IniEntry* after, IniEntry* e) {
    if (!after) after = last_;
    e->prev = after;
    e->next = after ? after->next : nullptr;
    if (after) after->next = e;
    else first_ = e;
    if (e->next) e->next->prev = e;
    else last_ = e;
    ++lineCount_;
}

// Neither frees the entry nor touches the indexes; the caller must do both.
void CIniFile::Unlink(IniEntry* e) {
    if (e->prev) e->prev->next = e->next;
    else first_ = e->next;
    if (e->next) e->next->prev = e->prev;
    else last_ = e->prev;
    e->prev = e->next = nullptr;
    --lineCount_;
}

void CIniFile::Clear() {
    for (IniEntry* e = first_; e;) {
        IniEntry* next = e->next;
        delete e;
        e = next;
    }
    first_ = last_ = nullptr;
    lineCount_ = 0;
    keys_.clear();
    sections_.clear();
    currentSection_.clear();
    // Loaded lines borrow their text from this buffer, so it goes after them. The swap gives the
    // memory back, where clear() could keep the capacity.
    std::string().swap(backing_);
}

// A later line of the same name takes over the index entry, so the last duplicate is the one
// found. foldedSection must be folded already.
void CIniFile::IndexLine(IniEntry* e, const std::string& foldedSection) {
    if (e->kind == IniEntry::kSection) {
        sections_[Fold(e->text().substr(1, e->text().size() - 2))] = e;
    } else if (e->kind == IniEntry::kKey) {
        // The first '=' ends the name: "Path=x=y" is filed under "PATH" when case is ignored.
        // Spaces are kept, so "a =1" has the name "A " with its space.
        keys_[foldedSection][Fold(e->text().substr(0, e->text().find('=')))] = e;
    }
}

void CIniFile::AppendLoaded(IniEntry* e) {
    const std::string_view text = e->text();
    e->kind = IniEntry::kOther;
    // The bracket test comes first, so "[a=b]" is a section and not a key.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') e->kind = IniEntry::kSection;
    else if (text.find('=') != std::string_view::npos) e->kind = IniEntry::kKey;
    // Index before linking, so a failure leaves no half line.
    if (e->kind == IniEntry::kSection) {
        std::string name = Fold(text.substr(1, text.size() - 2));
        sections_[name] = e;
        currentSection_ = std::move(name);
    } else {
        // Lines before the first header are filed under the empty section name that Clear leaves
        // in currentSection_.
        IndexLine(e, currentSection_);
    }
    LinkAfter(nullptr, e);
}

bool CIniFile::AddLine(std::string_view text) {
    IniEntry* e = nullptr;
    try {
        e = NewEntry(IniEntry::kOther, std::string(text));
        AppendLoaded(e);
        return true;
    } catch (const std::bad_alloc&) {
        // AppendLoaded links as its last step, so an entry that failed is not in the list and can
        // be freed here.
        delete e;
        return false;
    }
}

bool CIniFile::LoadText(std::string_view text) {
    try {
        return LoadOwnedText(std::string(text));
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
}

bool CIniFile::LoadOwnedText(std::string bytes) {
    Clear();
    backing_ = std::move(bytes);
    // Taken after the move: a short string keeps its bytes inside the object, so a pointer into
    // the argument would not hold. From here on backing_ must not be resized, as the lines point
    // into it.
    char* base = backing_.data();
    const std::size_t n = backing_.size();
    IniEntry* e = nullptr;
    try {
        // A line of length bytes at start; the byte after it becomes its NUL.
        auto add = [&](std::size_t start, std::size_t length) {
            // A last line without a line end reaches n, where the string's own terminator already
            // stands.
            if (start + length < n) base[start + length] = '\0';
            e = new IniEntry;
            e->BorrowText(base + start, length);
            AppendLoaded(e);
            // The list owns the entry now; the handler below must free only one that was not
            // linked.
            e = nullptr;
        };
        std::size_t pos = std::string_view(backing_).starts_with(kBom) ? kBom.size() : 0;
        // The line end is searched before add overwrites it. For "a=1\r\n\r\nb=2" the pieces end
        // at 4, 6 and 10, giving "a=1", an empty line and "b=2".
        while (pos < n) {
            const char* lfAt = static_cast<const char*>(std::memchr(base + pos, '\n', n - pos));
            const std::size_t lf = lfAt ? static_cast<std::size_t>(lfAt - base) : n;
            // Each CR ends a line too; one that ends the piece adds no
            // empty line.
            if (lf == pos) add(pos, 0);
            for (std::size_t p = pos; p < lf;) {
                const char* crAt = static_cast<const char*>(std::memchr(base + p, '\r', lf - p));
                const std::size_t cr = crAt ? static_cast<std::size_t>(crAt - base) : lf;
                add(p, cr - p);
                p = cr + 1;
            }
            pos = lf + 1;
        }
        return true;
    } catch (const std::bad_alloc&) {
        delete e;
        Clear();
        return false;
    }
}

bool CIniFile::OpenIniFile(const char* path) {
    // The stamp is taken before reading: a change made while the file is
    // read shows at the next checkreload.
    stamp_ = StampOfFile(path);
    // The old document goes before the read, so a load that fails leaves an empty one.
    Clear();
    unreadable_ = false;
    std::string bytes;
    switch (ReadWholeFile(path, MaxFileBytes(), bytes)) {
    case IniReadResult::kMissing:
        // A missing file does not count as unreadable, so a following WriteIniFile may create it.
        return false;
    case IniReadResult::kFailed:
        unreadable_ = true;
        return false;
    case IniReadResult::kOk:
        break;
    }
    if (!LoadOwnedText(std::move(bytes))) {
        unreadable_ = true;
        return false;
    }
    return true;
}

// True means that a load was tried, not that it succeeded. A missing or unreadable file is tried
// again on each call.
bool CIniFile::checkreload(const char* path) {
    const IniFileStamp now = StampOfFile(path);
    if (now.present && now == stamp_ && !unreadable_) return false;
    OpenIniFile(path);
    return true;
}

bool CIniFile::WriteIniFile(const char* path) {
    // The document does not hold what the file holds, so saving it would replace content that was
    // never seen.
    if (unreadable_) {
        errno = EIO;
        return false;
    }
    const std::string target = IniWriteTarget(path);
    std::string bytes;
    try {
        bytes = FileText();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    // The stamp of the file as written: another process may replace it as
    // soon as the write is done, and its change must show at the next
    // checkreload.
    struct stat written {};
    if (!ReplaceFileContent(target, bytes, MaxFileBytes(), &written)) return false;
    // ReplaceFileContent zeroes the status when it cannot take it after the rename; the empty
    // stamp then makes the next checkreload read the file again.
    stamp_ = written.st_ino != 0 ? StampOfStatus(written) : IniFileStamp{};
    return true;
}

// Each line ends in a single LF whatever it ended in before: "a=1\r\nb=2" comes back as
// "a=1\nb=2\n", 8 bytes.
std::string CIniFile::GetText() const {
    std::size_t total = 0;
    for (const IniEntry* e = first_; e; e = e->next)
        if (e->kind != IniEntry::kEmpty) total += e->text().size() + 1;
    std::string text;
    text.reserve(total);
    for (const IniEntry* e = first_; e; e = e->next)
        if (e->kind != IniEntry::kEmpty) {
            text += e->text();
            text += '\n';
        }
    return text;
}

std::string CIniFile::FileText() const {
    std::string text = GetText();
    // Loading strips one mark. When the first line itself begins with those bytes, a second mark
    // is put in front, so that the line survives the next load.
    if (text.starts_with(kBom)) text.insert(0, kBom);
    return text;
}

IniEntry* CIniFile::FindSection(const char* name) const {
    if (!name) return nullptr;
    const auto it = sections_.find(Fold(name));
    return it == sections_.end() ? nullptr : it->second;
}

IniEntry* CIniFile::FindKey(const char* section, const char* key) const {
    if (!section || !key) return nullptr;
    const auto s = keys_.find(Fold(section));
    if (s == keys_.end()) return nullptr;
    const auto k = s->second.find(Fold(key));
    return k == s->second.end() ? nullptr : k->second;
}

// The result points into the entry and lasts only until that line is changed or removed. The
// default is handed back as given, so a null default tells a missing key from an empty value.
const char* CIniFile::ReadString(const char* section, const char* key, const char* defaultText) const {
    const IniEntry* e = FindKey(section, key);
    if (!e) return defaultText;
    return e->c_str() + e->text().find('=') + 1;
}

// The default serves a missing key only: "12ab" reads as 12 and "abc" as 0.
int CIniFile::ReadInt(const char* section, const char* key, int defaultValue) const {
    const char* value = ReadString(section, key, nullptr);
    return value ? StrtolInt(value) : defaultValue;
}

bool CIniFile::ReadBool(const char* section, const char* key, int defaultValue) const {
    const char* value = ReadString(section, key, nullptr);
    // Only the leading number counts, so "-1" is true and the word "true" is false.
    return value ? StrtolInt(value) != 0 : defaultValue != 0;
}

double CIniFile::ReadDouble(const char* section, const char* key, double defaultValue) const {
    const char* value = ReadString(section, key, "");
    double result = defaultValue;
    // Unlike ReadInt, the whole text must be a number: "1.5x" gives the default, not 1.5.
    if (!boost::conversion::try_lexical_convert(value, result)) return defaultValue;
    return result;
}

bool IniChangeRefused(const char* section, const char* key, const char* value) {
    const auto holds = [](const char* text, const char* bytes) { return text && std::strpbrk(text, bytes); };
    // A line break would split the line at the next load. An '=' in the key would move the cut:
    // key "a=b" with value "c" would read back as key "a" with value "b=c".
    if (holds(section, "\r\n") || holds(key, "\r\n=") || holds(value, "\r\n")) return true;
    const std::size_t n = value ? std::strlen(value) : 0;
    // Key "[x" with value "y]" would make the line "[x=y]", which a load takes for a section
    // header.
    return key && key[0] == '[' && n != 0 && value[n - 1] == ']';
}

bool CIniFile::WriteString(const char* section, const char* key, const char* value) {
    if (!section || IniChangeRefused(section, key, value)) return false;
    if (!key || !value) return DeleteKey(section, key);
    try {
        std::string line = std::string(key) + "=" + value;
        // The new spelling folds to the same name, so the index entry stays right without
        // refiling.
        if (IniEntry* e = FindKey(section, key)) {
            // The key's place stays; the caller's spelling replaces the old.
            e->SetText(std::move(line));
            return true;
        }
        const std::string foldedSection = Fold(section);
        if (IniEntry* header = FindSection(section)) {
            IniEntry* e = NewEntry(IniEntry::kKey, std::move(line));
            try {
                IndexLine(e, foldedSection);
            } catch (...) {
                delete e;
                throw;
            }
            // The new key goes directly below the header, before the section's older keys: adding
            // b=2 to "[s]", "a=1" gives "[s]", "b=2", "a=1".
            LinkAfter(header, e);
            return true;
        }
        // New section: header and key at the end.
        IniEntry* header = NewEntry(IniEntry::kSection, "[" + std::string(section) + "]");
        IniEntry* e = nullptr;
        try {
            e = NewEntry(IniEntry::kKey, std::move(line));
            IndexLine(header, foldedSection);
            IndexLine(e, foldedSection);
        } catch (...) {
            // With e set, the header may be filed already, and its index entry must not outlive
            // it. FindSection found no such name before, so no other header loses its entry.
            if (e) sections_.erase(foldedSection);
            delete header;
            delete e;
            throw;
        }
        LinkAfter(nullptr, header);
        LinkAfter(nullptr, e);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CIniFile::WriteBool(const char* section, const char* key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

bool CIniFile::WriteInt(const char* section, const char* key, int value) {
    // The longest 32-bit value, "-2147483648", takes 12 bytes with its NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return WriteString(section, key, text);
}

bool CIniFile::WriteDouble(const char* section, const char* key, double value) {
    // Measured first, as "%f" writes large values out in full, over 300 digits at the extreme. Six
    // decimals are kept: 2.5 is stored as "2.500000".
    const int n = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return WriteString(section, key, text.c_str());
}

bool CIniFile::DeleteKey(const char* section, const char* key) {
    if (!section) return false;
    if (!key) return EraseSection(section);
    IniEntry* e = FindKey(section, key);
    if (!e) return false;
    // The folds may throw, so they run while the line is still whole; the index entry goes before
    // the line it points to.
    keys_[Fold(section)].erase(Fold(key));
    Unlink(e);
    delete e;
    return true;
}

// Removes the header and each line up to the next header, comments included. With repeated headers
// that is the last block: after "[a]", "x=1", "[a]", "x=2" loses its second block, x reads 1.
bool CIniFile::EraseSection(const char* section) {
    IniEntry* header = FindSection(section);
    if (!header) return false;
    IniEntry* e = header;
    do {
        IniEntry* next = e->next;
        Unlink(e);
        delete e;
        e = next;
    } while (e && e->kind != IniEntry::kSection);
    // Another header of the same name may remain: the indexes are rebuilt
    // from the lines left, so none points at a removed line.
    try {
        Reindex();
    } catch (const std::bad_alloc&) {
        // Empty indexes are better than ones pointing at freed lines: the remaining lines are
        // still saved, but lookups find none of them.
        keys_.clear();
        sections_.clear();
    }
    return true;
}

// The tests must match those of AppendLoaded. Walking in list order lets the last duplicate win,
// as in a load.
void CIniFile::Reindex() {
    keys_.clear();
    sections_.clear();
    std::string current;
    for (IniEntry* e = first_; e; e = e->next) {
        // A line's kind follows its text, as a reload would classify it.
        const std::string_view text = e->text();
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') e->kind = IniEntry::kSection;
        else if (text.find('=') != std::string_view::npos) e->kind = IniEntry::kKey;
        else e->kind = IniEntry::kOther;
        if (e->kind == IniEntry::kSection) {
            current = Fold(text.substr(1, text.size() - 2));
            sections_[current] = e;
        } else {
            IndexLine(e, current);
        }
    }
}
