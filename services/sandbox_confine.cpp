#include "services/sandbox_confine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

std::optional<std::string> RealPath(const char* path) {
    char* real = realpath(path, nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

bool Missing(int error) { return error == ENOENT || error == ENOTDIR; }

// One component peeled off the end of a name (trailing slashes dropped
// first), and the head left in front of it ("/" or "." once nothing of the
// name is left).
struct Peel {
    std::string_view last;
    std::string_view head;
};

bool Terminal(std::string_view head) { return head == "/" || head == "."; }

// Peels the last component off name. Reads only the characters it drops.
Peel PeelLast(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    Peel peel;
    const std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) {
        peel.last = name;
        peel.head = ".";
    } else {
        peel.last = name.substr(slash + 1);
        peel.head = slash == 0 ? std::string_view("/") : name.substr(0, slash);
    }
    return peel;
}

// The peels of a name, longest head first, made as far as they are asked
// for, so that all of them together cost the name's length.
class Peels {
public:
    explicit Peels(std::string_view path) : path_(path) {}

    // The index of the i-th peel, or of the last one when the name runs out
    // before it (its head is "/" or ".").
    std::size_t Reach(std::size_t i) {
        while (peels_.size() <= i) {
            if (!peels_.empty() && Terminal(peels_.back().head)) return peels_.size() - 1;
            peels_.push_back(PeelLast(peels_.empty() ? path_ : peels_.back().head));
        }
        return i;
    }
    const Peel& operator[](std::size_t i) const { return peels_[i]; }

private:
    std::string_view path_;
    std::vector<Peel> peels_;
};

}  // namespace

std::optional<std::string> CanonicalPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    errno = 0;
    if (auto real = RealPath(path.c_str())) return real;
    if (!Missing(errno)) return std::nullopt;

    // The heads shorten peel by peel, and once one resolves every shorter
    // one does (its walk is part of the longer one's). Most names miss only
    // their last component or two: try the heads one, two, four... peels
    // back, then halve the stretch between the last that failed and the
    // first that resolved. A head that fails otherwise than by a missing
    // component stops the search, as does a head of "/" or "." that fails.
    Peels peels(path);
    std::string name;  // the text of one head or name at a time
    const auto realHead = [&](std::size_t i) {
        name.assign(peels[i].head);
        return RealPath(name.c_str());
    };
    std::size_t lo = 0, hi = 0;
    std::optional<std::string> base;
    for (std::size_t want = 0;; want = 2 * want + 1) {
        const std::size_t i = peels.Reach(want);
        errno = 0;
        if (auto real = realHead(i)) {
            base = std::move(real);
            hi = i;
            break;
        }
        if (!Missing(errno) || Terminal(peels[i].head)) return std::nullopt;
        lo = i + 1;
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        errno = 0;
        if (auto real = realHead(mid)) {
            base = std::move(real);
            hi = mid;
        } else {
            if (!Missing(errno)) return std::nullopt;
            lo = mid + 1;
        }
    }

    // What was peeled to get there must be missing, not merely unfollowable:
    // of those names only the shortest can exist (the longer ones run through
    // it), as a link whose target is missing, which a write would create.
    // It is asked for in the directory its head resolved to: that is the
    // name realpath read, short enough for a system call however long the
    // path that leads there.
    for (std::size_t i = 0; i <= hi; ++i)
        if (peels[i].last == "..") return std::nullopt;
    name.assign(*base);
    if (name.back() != '/') name += '/';
    name += peels[hi].last;
    struct stat st{};
    if (lstat(name.c_str(), &st) == 0) return std::nullopt;

    std::string out = std::move(*base);
    for (std::size_t i = hi + 1; i-- > 0;) {
        const std::string_view last = peels[i].last;
        if (last.empty() || last == ".") continue;
        if (out.back() != '/') out += '/';
        out += last;
    }
    return out;
}

bool PathStaysBeneath(const std::string& dir, const std::string& path) {
    const auto base = CanonicalPath(dir);
    if (!base) return false;
    const auto target = CanonicalPath(path);
    if (!target) return false;
    if (*target == *base) return true;
    if (*base == "/") return true;
    return target->size() > base->size() && target->compare(0, base->size(), *base) == 0 &&
           (*target)[base->size()] == '/';
}
