/*
 * Turns an alias cell and a name cell into a heap path confined beneath a root directory, or
 * refuses and logs why. AdmitServerFile converts both cells to text, has ResolveSandboxPath decide
 * with the server as origin, then checks the answer again before handing out the path and its
 * root. Refusal lines are built by ServerFileRefusalLine, which passes both cells through Shown.
 * No state is kept between calls.
 */
#include "services/server_file_sandbox.h"

#include <algorithm>
#include <cstdio>

#include "runtime/lvalue_access.h"
#include "runtime/alloc.h"
#include "runtime/runtime_log.h"
#include "services/sandbox_alias.h"
#include "text/charset.h"

namespace {

constexpr std::size_t kShownBytes = 200;

// A cell's text as the log shows it: one line, no byte that could end or
// forge it.
std::string Shown(const TObject* cell) {
    if (cell == nullptr) return "(none)";
    if (!VRQ_StringCheckAll(cell)) return "(not text)";
    const char* text = VRQ_AsString(cell);
    // The length is asked for only when there is text; a negative one counts as zero.
    const int64_t length = text == nullptr ? 0 : VRQ_StringLen(cell);
    const std::size_t total = length < 0 ? 0 : static_cast<std::size_t>(length);
    const std::size_t shown = std::min(total, kShownBytes);
    std::string out;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            // Four characters and the terminator: byte 0x0A becomes \x0A.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else if (c == '\\') {
            // Doubled so that a name holding the four characters \x0A shows as \\x0A and cannot
            // pass for an escaped newline.
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    // The limit counts bytes of the text, not of its escaped form: 200 control bytes print as 800
    // characters without dots, while 201 bytes of any kind get them.
    if (total > kShownBytes) out += "...";
    return out;
}

}  // namespace

std::string ServerFileRefusalLine(const char* reason, ServerFileAccess access, const TObject* alias,
                                  const TObject* name) {
    std::string line = "server file refused (";
    line += reason != nullptr ? reason : "";
    line += access == ServerFileAccess::read ? "): read alias:" : "): write alias:";
    line += Shown(alias);
    line += " name:";
    line += Shown(name);
    line += "\n";
    return line;
}

void LogServerFileRefusal(const char* reason, ServerFileAccess access, const TObject* alias,
                          const TObject* name) noexcept {
    try {
        WriteToLog(ServerFileRefusalLine(reason, access, alias, name).c_str());
    } catch (...) {
        // Without memory for the line the refusal stands all the same.
    }
}

int AdmitServerFile(VRQ_State* L, const TObject* alias, const TObject* name, ServerFileAccess access,
                    char** resolved_path, std::string* root) noexcept {
    // Cleared before anything can fail, so every return of 0 leaves the caller a null pointer.
    if (resolved_path != nullptr) *resolved_path = nullptr;
    try {
        const auto text = [](const TObject* cell, std::string& out) {
            if (cell == nullptr || !VRQ_StringCheckAll(cell)) return false;
            out = ObjToString(cell);
            // A NUL is refused because a C string made from the text would end there and name
            // another file than the one checked.
            return out.find('\0') == std::string::npos;
        };
        std::string aliasText, nameText;
        if (!text(alias, aliasText) || !text(name, nameText)) {
            LogServerFileRefusal("not a file name", access, alias, name);
            return 0;
        }
        const char* user = VRQ_GetUserNameFromL(L);
        const SandboxAnswer answer = ResolveSandboxPath(SandboxOrigin::server, user != nullptr ? user : "",
                                                        aliasText, nameText, access == ServerFileAccess::read,
                                                        false);
        // Being admitted is not enough: an empty root means the path was not confined, and the
        // caller needs a root that is a prefix of the path to open the file beneath it.
        if (!answer.admitted || answer.path.empty() || answer.root.empty() ||
            !answer.path.starts_with(answer.root)) {
            // A fixed reason: the sandbox's own text would repeat the name unescaped.
            LogServerFileRefusal(answer.error.starts_with("File:") ? "invalid file name" : "access denied", access,
                                 alias, name);
            return 0;
        }
        // Assigned before the block is allocated: this copy can throw, and the block would then
        // leak. The root therefore counts only when 1 is returned.
        if (root != nullptr) *root = answer.root;
        char* copy = VRQ_StrdupEx(answer.path.data(), answer.path.size());
        if (copy == nullptr) return 0;
        if (resolved_path != nullptr)
            *resolved_path = copy;
        else
            VRQ_Free(copy);
        return 1;
    } catch (...) {
        LogServerFileRefusal("out of memory", access, alias, name);
        return 0;
    }
}
