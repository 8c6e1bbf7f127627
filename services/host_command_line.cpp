/*
 * Turns the bytes of the process file system into arguments, and splits one-line texts into
 * parameters. ProcValue picks the file or the link reader; HostArguments cuts the bytes of
 * "cmdline" at their NULs, and CmdLine, ParamCount and ParamStr work from that list. GetParamStr
 * and SplitParams stand apart and see just the text they are given. A failed read comes back as
 * the empty text, so callers get an empty list and no error.
 */
#include "services/host_command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// The kernel bounds a command line by the argument space of exec; a process
// file that keeps growing past this is not one.
constexpr std::size_t kMaxProcFile = std::size_t{64} << 20;

std::string ProcPath(const char* entry) {
    char path[64];
    // The buffer holds just the fixed part and the process number; the entry is appended outside
    // it, so a long name is not cut.
    std::snprintf(path, sizeof path, "/proc/%d/", static_cast<int>(getpid()));
    return std::string(path) + (entry != nullptr ? entry : "");
}

std::string ReadWhole(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A partial text is dropped, so a caller never takes half a command line for a whole
            // one.
            text.clear();
            break;
        }
        if (n == 0) break;
        // Checked before the append: exactly 64 MiB passes, one byte more gives the empty text.
        if (text.size() + static_cast<std::size_t>(n) > kMaxProcFile) {
            text.clear();
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

std::string ReadLink(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return {};
        // readlink cuts a long target without notice and adds no NUL, so a result that fills the
        // buffer may be incomplete: 255 bytes are accepted at size 256, while 256 bytes lead to
        // another try at 512.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= kMaxProcFile) return {};
        target.resize(target.size() * 2);
    }
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::string ProcValue(const char* entry, bool is_link) {
    const std::string path = ProcPath(entry);
    return is_link ? ReadLink(path) : ReadWhole(path);
}

std::vector<std::string> HostArguments() {
    const std::string raw = ProcValue("cmdline", false);
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();  // a last argument without its NUL
        args.emplace_back(raw, start, end - start);
        // Steps over the NUL. "a\0\0b\0" gives "a", "" and "b"; the last NUL opens no further
        // argument.
        start = end + 1;
    }
    return args;
}

std::string CmdLine() {
    std::string line;
    const std::vector<std::string> args = HostArguments();
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Tests the index, not the text, so an empty argument still gets its blank.
        if (i > 0) line += ' ';
        line += args[i];
    }
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && IsLineSpace(line[begin])) ++begin;
    while (end > begin && IsLineSpace(line[end - 1])) --end;
    return line.substr(begin, end - begin);
}

char* GetParamStr(char* text, std::string& param) {
    param.clear();
    if (text == nullptr) return nullptr;
    char* p = text;
    for (;;) {
        while (*p != '\0' && IsBlank(*p)) ++p;
        if (p[0] == '"' && p[1] == '"') {
            p += 2;
            continue;
        }
        break;
    }
    bool quoted = false;
    for (; *p != '\0'; ++p) {
        if (*p == '"') {
            // A quote only switches the state, even inside a word: ab" c"d e gives "ab cd". An
            // unclosed quote runs to the end of the text.
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsBlank(*p)) break;
        param += *p;
    }
    return p;
}

std::vector<std::string> SplitParams(std::string_view text) {
    // The splitter stops at a NUL: the text is taken up to its first one.
    std::string copy(text.substr(0, text.find('\0')));
    std::vector<std::string> params;
    std::string param;
    char* p = copy.data();
    for (;;) {
        p = GetParamStr(p, param);
        if (param.empty()) break;
        params.push_back(param);
    }
    return params;
}

int ParamCount() {
    const std::size_t n = HostArguments().size();
    // The test for zero keeps the unsigned n - 1 from wrapping when the list is empty.
    return n == 0 ? 0 : static_cast<int>(n - 1);
}

std::string ParamStr(int index) {
    if (index < 0) return {};
    if (index == 0) return ProcValue("exe", true);
    std::vector<std::string> args = HostArguments();
    if (static_cast<std::size_t>(index) >= args.size()) return {};
    return std::move(args[static_cast<std::size_t>(index)]);
}
