/*
 * Sends debug and SQL error text to the console, the runtime's log or the host's callback, and
 * returns a few fixed names and a path. The three debug functions share one printing routine,
 * whose result tells the fallback variant whether the log is still needed. An SQL error takes two
 * paths: the log gets a copy rewritten by a single left-to-right scan that hides password values,
 * while the callback gets the caller's own text. Nothing is kept here between calls.
 */
#include "services/kernel_debug.h"

#include <cstdio>
#include <string>

#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/runtime_log.h"
#include "services/kernel_init.h"
#include "services/process_kind.h"
#include "services/vrq.h"
#include "text/date_clock.h"
#include "text/date_format.h"
#include "text/format_settings.h"

namespace {

constexpr int kSqlErrorCode = 15;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Decides where a key name begins and ends, so that PWD inside a longer word such as PWDX is not
// taken for the key.
bool NameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The length of the key name at text[i] that hides a secret, or 0.
std::size_t SecretKeyAt(std::string_view text, std::size_t i) {
    if (i > 0 && NameChar(text[i - 1])) return 0;
    for (std::string_view key : {std::string_view("PASSWORD"), std::string_view("PWD")}) {
        // The subtraction cannot wrap: the caller's loop keeps i below text.size().
        if (text.size() - i < key.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < key.size() && same; ++k) same = Upper(text[i + k]) == key[k];
        if (same && (i + key.size() == text.size() || !NameChar(text[i + key.size()]))) return key.size();
    }
    return 0;
}

// The end of the value that starts at text[i].
std::size_t ValueEnd(std::string_view text, std::size_t i) {
    if (i < text.size() && (text[i] == '{' || text[i] == '\'' || text[i] == '"')) {
        const char close = text[i] == '{' ? '}' : text[i];
        for (std::size_t j = i + 1; j < text.size(); ++j) {
            if (text[j] != close) continue;
            // With {a}}b};X the pair after a is skipped and the value ends behind the brace that
            // follows b, leaving ;X.
            if (j + 1 < text.size() && text[j + 1] == close) {
                ++j;  // a doubled closing character is part of the value
                continue;
            }
            return j + 1;
        }
        // Without a closing character the rest of the text counts as the value, so all of it is
        // masked.
        return text.size();
    }
    std::size_t j = i;
    while (j < text.size() && text[j] != ';' && text[j] != '\r' && text[j] != '\n') ++j;
    return j;
}

}  // namespace

namespace vrq_kernel {

std::string MaskConnectionSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t keyLength = SecretKeyAt(text, i);
        if (keyLength == 0) {
            out += text[i++];
            continue;
        }
        std::size_t j = i + keyLength;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        // A key word without '=' is ordinary text: "PWD reset" comes out unchanged, its blanks
        // copied by later rounds.
        if (j == text.size() || text[j] != '=') {
            out.append(text.substr(i, keyLength));
            i += keyLength;
            continue;
        }
        ++j;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        out.append(text.substr(i, j - i));
        out += "***";
        // An empty value still gets the mask: "PWD=;" becomes "PWD=***;", as ValueEnd then returns
        // j itself.
        i = ValueEnd(text, j);
    }
    return out;
}

}  // namespace vrq_kernel

bool VRQ_DebugPrint(const char* text) {
    if (!text || !vrq_kernel::DebugPrintEnabled() || !VRQ_IsConsole() || VRQ_IsCGI()) return false;
    char* time = VR_TimeToStr(VRQ_GetGFormat(nullptr), VR_Now());
    std::string line = time ? time : "";
    VRQ_Free(time);
    line += "->";
    line += text;
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return true;
}

void VRQ_DebugPrintOrWriteToLog(const char* text) {
    // The print attempt comes first because its result decides about the log; a null text also
    // returns false there, hence the second test.
    if (!VRQ_DebugPrint(text) && text) WriteToLog(text);
}

void VRQ_DebugPrintAndWriteToLog(const char* text) {
    VRQ_DebugPrint(text);
    if (text) WriteToLog(text);
}

int64_t VRQ_SetSQLError(VRQ_State* L, const char* text) {
    if (text) {
        // The masked copy allocates; catching here keeps an exception from leaving this C function
        // and lets the callback below still run.
        try {
            WriteToLog(vrq_kernel::MaskConnectionSecrets(text).c_str());
        } catch (...) {
            // No memory for the masked copy: the text is not logged.
        }
    }
    if (L && L->callback) return L->callback(L, kSqlErrorCode, const_cast<char*>(text ? text : ""), nullptr);
    return 0;
}

int64_t VRQ_ClearSQLError(VRQ_State* L) { return VRQ_SetSQLError(L, nullptr); }

const char* VRQ_GetExecPath() { return VRQ::GetHomePath(0); }
const char* VRGetIniMgrName() { return "IniMgr.INI"; }
const char* VRGetIniMgrSystemSec() { return "IniMgr Config"; }
const char* VRGetIniMgrTypeSec() { return "Type defination"; }
void VRQ_CoInitialize() {}
void VRQ_CoUninitialize() {}
