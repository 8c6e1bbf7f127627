// Reading whole entries of a zip package (an .xlsx workbook) into memory,
// with the inflated bytes counted as they come: an entry may not inflate
// beyond the per-entry cap, nor all entries read from one package beyond the
// per-package cap, whatever sizes the archive declares.
//
// Threads: one object per thread; the caps are process-wide atomics.
// Lifetime: the archive stays open until the object is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vrq_documents {

// A package that cannot be read as the workbook it claims to be.
class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct InflateCaps {
    std::uint64_t perEntry;
    std::uint64_t perPackage;
};
InflateCaps GetInflateCaps();
// Zero keeps a cap's default (256 MiB an entry, 1 GiB a package).
void SetInflateCaps(std::uint64_t perEntry, std::uint64_t perPackage);

class ZipEntries {
public:
    // Opens the archive; throws PackageError when it is not one.
    explicit ZipEntries(const char* path);
    ~ZipEntries();
    ZipEntries(const ZipEntries&) = delete;
    ZipEntries& operator=(const ZipEntries&) = delete;

    bool Has(const std::string& name);
    // The entry's inflated bytes; throws PackageError when it is missing,
    // damaged or beyond a cap.
    std::string Read(const std::string& name);
    // The inflated size the archive declares for the entry (0 when missing):
    // untrusted, good only as a hint.
    std::uint64_t DeclaredSize(const std::string& name);
    // The same, handing the bytes to fn piece by piece as they inflate.
    void ReadPieces(const std::string& name, const std::function<void(std::string_view)>& fn);

private:
    void* zip_ = nullptr;
    std::uint64_t inflated_ = 0;
};

}  // namespace vrq_documents
