#include "services/sandbox_confine.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

std::optional<std::string> RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

bool Missing(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

std::optional<std::string> CanonicalPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    errno = 0;
    if (auto real = RealPath(path)) return real;
    if (!Missing(errno)) return std::nullopt;
    // Peel components off the end until the prefix exists.
    std::string head = path;
    std::vector<std::string> rest;
    for (;;) {
        while (head.size() > 1 && head.back() == '/') head.pop_back();
        // A component that is there but could not be followed: a link
        // whose target is missing, which a write would create.
        struct stat st{};
        if (!head.empty() && head != "/" && lstat(head.c_str(), &st) == 0) return std::nullopt;
        const std::size_t slash = head.rfind('/');
        std::string last;
        if (slash == std::string::npos) {
            last = head;
            head = ".";
        } else {
            last = head.substr(slash + 1);
            head = slash == 0 ? "/" : head.substr(0, slash);
        }
        if (last == "..") return std::nullopt;
        if (!last.empty() && last != ".") rest.push_back(last);
        errno = 0;
        if (auto real = RealPath(head)) {
            std::string out = *real;
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
                if (out.empty() || out.back() != '/') out += '/';
                out += *it;
            }
            return out;
        }
        if (!Missing(errno) || head == "/" || head == ".") return std::nullopt;
    }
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
