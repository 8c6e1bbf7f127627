/*
 * Inflates zip entries through minizip and counts the bytes that come out. Read merely collects
 * what ReadPieces hands over, so both obey the same caps. The methods share one archive handle,
 * whose current entry each lookup moves, so fn must not call back into the same object while
 * ReadPieces runs.
 */
#include "documents/spreadsheet/zip_entries.h"

#include <atomic>
#include <minizip/unzip.h>

namespace vrq_documents {

namespace {

constexpr std::uint64_t kDefaultPerEntry = 256ull << 20;
constexpr std::uint64_t kDefaultPerPackage = 1ull << 30;
std::atomic<std::uint64_t> g_per_entry{kDefaultPerEntry};
std::atomic<std::uint64_t> g_per_package{kDefaultPerPackage};

constexpr int kCaseSensitive = 1;

}  // namespace

InflateCaps GetInflateCaps() {
    return {g_per_entry.load(std::memory_order_relaxed), g_per_package.load(std::memory_order_relaxed)};
}

void SetInflateCaps(std::uint64_t perEntry, std::uint64_t perPackage) {
    g_per_entry.store(perEntry ? perEntry : kDefaultPerEntry, std::memory_order_relaxed);
    g_per_package.store(perPackage ? perPackage : kDefaultPerPackage, std::memory_order_relaxed);
}

ZipEntries::ZipEntries(const char* path) {
    zip_ = path ? unzOpen64(path) : nullptr;
    // The destructor does not run after this throw; there is no handle to close.
    if (!zip_) throw PackageError("not a zip package");
}

ZipEntries::~ZipEntries() {
    if (zip_) unzClose(static_cast<unzFile>(zip_));
}

bool ZipEntries::Has(const std::string& name) {
    return unzLocateFile(static_cast<unzFile>(zip_), name.c_str(), kCaseSensitive) == UNZ_OK;
}

std::uint64_t ZipEntries::DeclaredSize(const std::string& name) {
    unzFile zip = static_cast<unzFile>(zip_);
    unz_file_info64 info{};
    if (unzLocateFile(zip, name.c_str(), kCaseSensitive) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return 0;
    }
    return info.uncompressed_size;
}

std::string ZipEntries::Read(const std::string& name) {
    std::string out;
    ReadPieces(name, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

void ZipEntries::ReadPieces(const std::string& name, const std::function<void(std::string_view)>& fn) {
    unzFile zip = static_cast<unzFile>(zip_);
    if (unzLocateFile(zip, name.c_str(), kCaseSensitive) != UNZ_OK) {
        throw PackageError("missing part " + name);
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) throw PackageError("unreadable part " + name);
    // Closes the entry when a cap or fn throws inside the loop.
    struct Closer {
        unzFile zip;
        bool open = true;
        ~Closer() {
            if (open) unzCloseCurrentFile(zip);
        }
    } closer{zip};
    // Read once, so caps changed meanwhile apply from the next call.
    const InflateCaps caps = GetInflateCaps();
    std::uint64_t entry = 0;
    char chunk[64 * 1024];
    int got = 0;
    // The declared sizes are not trusted: bytes are counted as they inflate.
    while ((got = unzReadCurrentFile(zip, chunk, sizeof chunk)) > 0) {
        entry += static_cast<std::uint64_t>(got);
        // This total is never reset, and an entry read again counts again: under a 1 GiB cap, a
        // 200 MiB entry passes five times (1000 MiB) and fails during the sixth.
        inflated_ += static_cast<std::uint64_t>(got);
        // Checked before fn, so the piece that crosses a cap is not handed on; reaching a cap
        // exactly is allowed.
        if (entry > caps.perEntry || inflated_ > caps.perPackage) {
            throw PackageError("part " + name + " inflates beyond the limit");
        }
        fn(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
    // Cleared first so that Closer does not close twice. The close is done by hand because its
    // result reports a checksum mismatch, which is known only after fn has had every piece.
    closer.open = false;
    const int closed = unzCloseCurrentFile(zip);
    if (got < 0 || closed != UNZ_OK) throw PackageError("damaged part " + name);
}

}  // namespace vrq_documents
