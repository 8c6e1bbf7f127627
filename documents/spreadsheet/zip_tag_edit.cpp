#include "documents/spreadsheet/zip_tag_edit.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vrq_documents {

namespace {

constexpr std::size_t kMaxStartTag = 64 * 1024;
constexpr std::size_t kMaxElement = 16 * 1024 * 1024;
constexpr unsigned kCopyPiece = 64 * 1024;
constexpr std::uint64_t kZip64Size = 0xFFFFFFFFull;

using PieceSink = std::function<bool(std::string_view)>;

// Passes a part's text through, replacing the elements the edit names as it
// says; bytes that may begin such an element are held back until it is
// whole.
class ElementFilter {
public:
    ElementFilter(const ElementEdit& edit, PieceSink sink)
        : edit_(edit), open_("<" + edit.element), close_("</" + edit.element + ">"), sink_(std::move(sink)) {}

    bool Feed(std::string_view piece) {
        if (done_) return sink_(piece);
        held_.append(piece);
        out_.clear();
        settled_ = 0;
        pending_ = false;
        for (std::size_t from = 0;;) {
            const std::size_t at = held_.find(open_, from);
            if (at == std::string::npos) {
                // The tail may be the start of the name: keep it for the next piece.
                Settle(std::max(settled_, held_.size() - std::min(held_.size(), open_.size())));
                break;
            }
            const std::size_t end = ElementEnd(at);
            if (end == kOtherName) {
                from = at + 1;  // a longer name that begins the same
                continue;
            }
            Settle(at);
            if (end == kUnfinished) {
                pending_ = true;
                if (held_.size() - at > (edit_.whole ? kMaxElement : kMaxStartTag)) return false;
                // Its end tag is looked for in what comes, not again here.
                endFrom_ = held_.size() - at - std::min(held_.size() - at, close_.size() - 1);
                break;
            }
            endFrom_ = 0;
            const std::optional<std::string> text = edit_.edit(std::string_view(held_).substr(at, end - at));
            if (!text) return false;
            out_.append(*text);
            settled_ = end;
            if (!edit_.every) {
                done_ = true;
                Settle(held_.size());
                break;
            }
            from = end;
        }
        held_.erase(0, settled_);
        return sink_(out_);
    }

    // Passes on what was held back after the last piece; false when an
    // element was left unfinished, or one the part must have was missing.
    bool Finish() {
        const bool ok = !pending_ && (done_ || edit_.every) && sink_(held_);
        held_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kOtherName = std::string::npos;
    static constexpr std::size_t kUnfinished = std::string::npos - 1;

    // Where the element (or its start tag) at at ends: the offset after it,
    // kOtherName for an element whose name only begins alike, kUnfinished
    // when its end is still to come.
    std::size_t ElementEnd(std::size_t at) const {
        const std::size_t after = at + open_.size();
        if (after == held_.size()) return kUnfinished;
        const char c = held_[after];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>') return kOtherName;
        const std::size_t close = held_.find('>', after);
        if (close == std::string::npos) return kUnfinished;
        if (!edit_.whole || held_[close - 1] == '/') return close + 1;
        const std::size_t endTag = held_.find(close_, std::max(close + 1, at + endFrom_));
        return endTag == std::string::npos ? kUnfinished : endTag + close_.size();
    }

    // Moves the held bytes up to `to` into what goes on.
    void Settle(std::size_t to) {
        out_.append(held_, settled_, to - settled_);
        settled_ = to;
    }

    const ElementEdit& edit_;
    const std::string open_, close_;
    PieceSink sink_;
    std::string held_, out_;
    std::size_t settled_ = 0;  // the bytes of held_ already in out_
    std::size_t endFrom_ = 0;  // where the end tag of an unfinished element may begin, from its start
    bool pending_ = false;     // held_ holds the beginning of an element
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
                const std::vector<ElementEdit>& edits, std::vector<char>& buffer) {
    if (unzOpenCurrentFile(in) != UNZ_OK) return false;
    // Room for what the edits add before the sizes call for zip64 records.
    const int zip64 = info.uncompressed_size >= kZip64Size / 2 ? 1 : 0;
    bool ok = zipOpenNewFileInZip64(out, name, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                    zip64) == ZIP_OK;
    // Each filter passes on to the next; the last to the entry.
    std::vector<std::unique_ptr<ElementFilter>> filters(edits.size());
    PieceSink sink = [out](std::string_view bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += kCopyPiece) {
            const auto n = static_cast<unsigned>(std::min<std::size_t>(kCopyPiece, bytes.size() - at));
            if (zipWriteInFileInZip(out, bytes.data() + at, n) != ZIP_OK) return false;
        }
        return true;
    };
    for (std::size_t i = edits.size(); i-- > 0;) {
        filters[i] = std::make_unique<ElementFilter>(edits[i], std::move(sink));
        sink = [next = filters[i].get()](std::string_view bytes) { return next->Feed(bytes); };
    }
    int got = 0;
    while (ok && (got = unzReadCurrentFile(in, buffer.data(), kCopyPiece)) > 0) {
        ok = sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    ok = ok && got == 0;
    for (const auto& filter : filters) ok = ok && filter->Finish();
    ok = unzCloseCurrentFile(in) == UNZ_OK && ok;  // the checksum of what was read
    return zipCloseFileInZip(out) == ZIP_OK && ok;
}

}  // namespace

bool CopyZipEditingElements(const std::string& from, const std::string& to,
                            const std::map<std::string, std::vector<ElementEdit>>& edits) {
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
