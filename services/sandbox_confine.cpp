#include "services/sandbox_confine.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

std::optional<std::string> RealPath(std::string_view path) {
    const std::string name(path);
    char* real = realpath(name.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

bool Missing(int error) { return error == ENOENT || error == ENOTDIR; }

// One component peeled off the end of a name: the name it was peeled from
// (trailing slashes dropped), the component, and the head left in front of
// it ("/" or "." once nothing of the name is left).
struct Peel {
    std::string_view name;
    std::string_view last;
    std::string_view head;
};

bool Terminal(std::string_view head) { return head == "/" || head == "."; }

// Every peel of path down to the root or ".", longest head first. Each step
// reads only the characters it drops, so the list costs the name's length.
std::vector<Peel> PeelAll(std::string_view path) {
    std::vector<Peel> peels;
    std::string_view head = path;
    for (;;) {
        while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
        Peel peel{head, {}, {}};
        const std::size_t slash = head.rfind('/');
        if (slash == std::string_view::npos) {
            peel.last = head;
            peel.head = ".";
        } else {
            peel.last = head.substr(slash + 1);
            peel.head = slash == 0 ? std::string_view("/") : head.substr(0, slash);
        }
        peels.push_back(peel);
        if (Terminal(peel.head)) return peels;
        head = peel.head;
    }
}

}  // namespace

std::optional<std::string> CanonicalPath(const std::string& path) {
    // A name no system call takes has no canonical form, and asking the
    // file system about each of its prefixes would only cost time.
    if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos) return std::nullopt;
    errno = 0;
    if (auto real = RealPath(path)) return real;
    if (!Missing(errno)) return std::nullopt;

    // The heads shorten peel by peel, and once one resolves every shorter
    // one does (its walk is part of the longer one's): find the longest that
    // resolves by halving. A head that fails otherwise than by a missing
    // component stops the search.
    const std::vector<Peel> peels = PeelAll(path);
    std::size_t lo = 0, hi = peels.size();
    std::optional<std::string> base;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        errno = 0;
        if (auto real = RealPath(peels[mid].head)) {
            base = std::move(real);
            hi = mid;
        } else {
            if (!Missing(errno)) return std::nullopt;
            lo = mid + 1;
        }
    }
    if (!base) return std::nullopt;

    // What was peeled to get there must be missing, not merely unfollowable:
    // of those names only the shortest can exist (the longer ones run through
    // it), as a link whose target is missing, which a write would create.
    const Peel& shortest = peels[hi];
    struct stat st{};
    if (shortest.name != "/" && lstat(std::string(shortest.name).c_str(), &st) == 0) return std::nullopt;
    for (std::size_t i = 0; i <= hi; ++i)
        if (peels[i].last == "..") return std::nullopt;

    std::string out = std::move(*base);
    for (std::size_t i = hi + 1; i-- > 0;) {
        const std::string_view last = peels[i].last;
        if (last.empty() || last == ".") continue;
        if (out.empty() || out.back() != '/') out += '/';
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
