#include "documents/spreadsheet/zip_tag_edit.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace vrq_documents {

namespace {

constexpr std::size_t kMaxStartTag = 64 * 1024;
constexpr unsigned kCopyPiece = 64 * 1024;
constexpr std::uint64_t kZip64Size = 0xFFFFFFFFull;

using PieceSink = std::function<bool(std::string_view)>;

// Passes a part's text through, replacing the first start tag of the
// element as the edit says; bytes that may begin the tag are held back
// until the tag is whole.
class StartTagFilter {
public:
    StartTagFilter(const StartTagEdit& edit, PieceSink sink)
        : edit_(edit), open_("<" + edit.element), sink_(std::move(sink)) {}

    bool Feed(std::string_view piece) {
        if (done_) return sink_(piece);
        held_.append(piece);
        for (std::size_t from = 0;;) {
            const std::size_t at = held_.find(open_, from);
            if (at == std::string::npos) {
                // The tail may be the start of the name: keep it for the next piece.
                return Release(held_.size() - std::min(held_.size(), open_.size()));
            }
            const std::size_t after = at + open_.size();
            if (after == held_.size()) return Release(at);
            const char c = held_[after];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>') {
                from = at + 1;  // a longer name that begins the same
                continue;
            }
            const std::size_t close = held_.find('>', after);
            if (close == std::string::npos) return held_.size() - at <= kMaxStartTag && Release(at);
            const std::optional<std::string> tag = edit_.edit(std::string_view(held_).substr(at, close + 1 - at));
            if (!tag) return false;
            done_ = true;
            const bool ok = sink_(std::string_view(held_).substr(0, at)) && sink_(*tag) &&
                            sink_(std::string_view(held_).substr(close + 1));
            held_.clear();
            return ok;
        }
    }

    // True when the tag was found and edited.
    bool Done() const { return done_; }

private:
    bool Release(std::size_t n) {
        const bool ok = sink_(std::string_view(held_).substr(0, n));
        held_.erase(0, n);
        return ok;
    }

    const StartTagEdit& edit_;
    const std::string open_;
    PieceSink sink_;
    std::string held_;
    bool done_ = false;
};

struct UnzipHandle {
    unzFile f;
    ~UnzipHandle() {
        if (f) unzClose(f);
    }
};
struct ZipHandle {
    zipFile f;
    bool Close() {
        const bool ok = zipClose(f, nullptr) == ZIP_OK;
        f = nullptr;
        return ok;
    }
    ~ZipHandle() {
        if (f) zipClose(f, nullptr);
    }
};

// Copies the current entry of in as stored.
bool CopyStored(unzFile in, zipFile out, const char* name, const unz_file_info64& info, const zip_fileinfo& zi,
                std::vector<char>& buffer) {
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(in, &method, &level, 1) != UNZ_OK) return false;
    bool ok = zipOpenNewFileInZip2_64(out, name, &zi, nullptr, 0, nullptr, 0, nullptr, method, level, 1,
                                      info.uncompressed_size >= kZip64Size ? 1 : 0) == ZIP_OK;
    int got = 0;
    while (ok && (got = unzReadCurrentFile(in, buffer.data(), kCopyPiece)) > 0) {
        ok = zipWriteInFileInZip(out, buffer.data(), static_cast<unsigned>(got)) == ZIP_OK;
    }
    ok = ok && got == 0;
    ok = unzCloseCurrentFile(in) == UNZ_OK && ok;
    return zipCloseFileInZipRaw64(out, info.uncompressed_size, info.crc) == ZIP_OK && ok;
}

// Inflates the current entry of in, edits it and deflates it into out.
bool CopyEdited(unzFile in, zipFile out, const char* name, const unz_file_info64& info, const zip_fileinfo& zi,
                const StartTagEdit& edit, std::vector<char>& buffer) {
    if (unzOpenCurrentFile(in) != UNZ_OK) return false;
    // Room for what the edit adds before the sizes call for zip64 records.
    const int zip64 = info.uncompressed_size >= kZip64Size - kMaxStartTag ? 1 : 0;
    bool ok = zipOpenNewFileInZip64(out, name, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                    zip64) == ZIP_OK;
    StartTagFilter filter(edit, [out](std::string_view bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += kCopyPiece) {
            const auto n = static_cast<unsigned>(std::min<std::size_t>(kCopyPiece, bytes.size() - at));
            if (zipWriteInFileInZip(out, bytes.data() + at, n) != ZIP_OK) return false;
        }
        return true;
    });
    int got = 0;
    while (ok && (got = unzReadCurrentFile(in, buffer.data(), kCopyPiece)) > 0) {
        ok = filter.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    ok = ok && got == 0 && filter.Done();
    ok = unzCloseCurrentFile(in) == UNZ_OK && ok;  // the checksum of what was read
    return zipCloseFileInZip(out) == ZIP_OK && ok;
}

}  // namespace

bool CopyZipEditingStartTags(const std::string& from, const std::string& to,
                             const std::map<std::string, StartTagEdit>& edits) {
    UnzipHandle in{unzOpen64(from.c_str())};
    if (!in.f) return false;
    ZipHandle out{zipOpen64(to.c_str(), APPEND_STATUS_CREATE)};
    if (!out.f) return false;
    std::vector<char> buffer(kCopyPiece);
    std::size_t edited = 0;
    int step = unzGoToFirstFile(in.f);
    for (; step == UNZ_OK; step = unzGoToNextFile(in.f)) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(in.f, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(in.f, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            return false;
        }
        zip_fileinfo zi{};
        zi.dosDate = info.dosDate;
        zi.internal_fa = info.internal_fa;
        zi.external_fa = info.external_fa;
        const auto edit = edits.find(name);
        const bool ok = edit == edits.end() ? CopyStored(in.f, out.f, name.c_str(), info, zi, buffer)
                                            : CopyEdited(in.f, out.f, name.c_str(), info, zi, edit->second, buffer);
        if (!ok) return false;
        if (edit != edits.end()) ++edited;
    }
    return step == UNZ_END_OF_LIST_OF_FILE && edited == edits.size() && out.Close();
}

}  // namespace vrq_documents
