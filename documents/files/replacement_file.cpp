/*
 * Reserves an empty file in the target's own directory, so that the rename stays within one
 * directory, and keeps its name in fresh_ until Commit succeeds.
 */
#include "documents/files/replacement_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "services/beneath_open.h"

namespace vrq_documents {

ReplacementFile::~ReplacementFile() {
    if (!fresh_.empty()) ::unlink(fresh_.c_str());
}

bool ReplacementFile::Create() {
    if (!fresh_.empty() || target_.empty()) return false;
    const std::size_t slash = target_.rfind('/');
    // The slash is kept; a target without one gives an empty prefix, meaning the current
    // directory.
    const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = dir + FreshFileName();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            fresh_ = std::move(name);
            return true;
        }
        // Only a name already taken is worth another attempt.
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ReplacementFile::Commit() {
    if (fresh_.empty()) return false;
    if (std::rename(fresh_.c_str(), target_.c_str()) != 0) return false;  // the destructor removes it
    fresh_.clear();
    return true;
}

}  // namespace vrq_documents
