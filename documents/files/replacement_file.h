// A file written under a fresh name beside its target and renamed over the
// target only once complete, so a failed write neither leaves a partial file
// nor loses the old one.
//
// The fresh file is created exclusively with mode 0666 less the umask, as the
// target itself would be; writers that take a name then write it through
// Path(). Threads: any; each object is used by one thread. Ends with Commit,
// or with the destructor, which removes the fresh file unless Commit
// succeeded.
#pragma once

#include <string>

namespace vrq_documents {

class ReplacementFile {
public:
    explicit ReplacementFile(std::string target) : target_(std::move(target)) {}
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the fresh file in the target's directory, empty. False when no
    // file could be made there.
    bool Create();
    // The fresh file's name (empty before Create).
    const std::string& Path() const { return fresh_; }
    // Renames the fresh file over the target. False (and the fresh file
    // removed) when the rename fails.
    bool Commit();

private:
    std::string target_;
    std::string fresh_;
};

}  // namespace vrq_documents
