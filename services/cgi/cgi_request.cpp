/*
 * Serves the content, variables and query string of a web request, drawing on the environment, the
 * request input and the command line. VRQ_CGIWebGetContent fills one process-wide string and hands
 * out a pointer into it; later calls reuse that string until cgi::ClearContent empties it. The
 * vrqHttp functions reach content and variables through cgi::CallGetContent and
 * cgi::CallGetValueByName rather than calling the two slots here directly. vrqHttpGetEnvVar and
 * vrqHttpGetQueryString return heap copies, while vrqHttpGetContent passes on the pointer it was
 * given.
 */
#include "services/cgi/cgi_request.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/alloc.h"
#include "runtime/fork_safe_mutex.h"
#include "runtime/lvalue_access.h"
#include "runtime/runtime_log.h"
#include "runtime/value_stream.h"
#include "services/cgi/fastcgi_binding.h"
#include "services/cgi/form_fields.h"
#include "services/cgi/web_manager.h"
#include "services/host_command_line.h"
#include "text/number_read.h"

namespace {

// Bytes asked of the input per read while the content grows.
constexpr std::size_t kReadChunk = 64 * 1024;

// Held while the content is read from standard input: a forked child finds
// it free (runtime/fork_safe_mutex.h).
ForkSafeMutex& ContentMutex() {
    static ForkSafeMutex m;
    return m;
}

// The cached content, touched only with ContentMutex held. Empty also means "not read yet", so a
// read that gave no bytes is tried again on the next call.
std::string& Contents() {
    static std::string contents;
    return contents;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool AsciiEqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (UpperAscii(*a) != UpperAscii(*b)) return false;
    }
    // Equal only when both ended together: "PATH" against "PATH_INFO" stops at the terminator
    // against '_' and fails.
    return *a == *b;
}

// The prefix must already be in capitals, since only text is folded: "remote_addr" starts with
// "REMOTE_", but a lower-case letter in prefix would match nothing.
bool AsciiStartsNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        if (!*text || UpperAscii(*text) != *prefix) return false;
    }
    return true;
}

// The largest content handed out: its length travels as an int.
std::size_t ContentCap() {
    const u64 limit = VRQ_GetMaxStreamSize();
    return static_cast<std::size_t>(limit < static_cast<u64>(INT_MAX) ? limit : static_cast<u64>(INT_MAX));
}

// Moves the input back to its first byte, so a seekable input is read from the start whatever its
// current offset.
void RewindInput() {
    if (VRQ_IsFastCGI()) {
        const cgi::FastCgiBinding& b = cgi::FastCgi();
        if (b.fseek && b.input()) b.fseek(b.input(), 0, SEEK_SET);
    } else {
        // Fails harmlessly on a pipe, which has not been read yet anyway.
        lseek(STDIN_FILENO, 0, SEEK_SET);
    }
}

// Reads up to want bytes of the input into contents, growing it chunk by
// chunk as bytes arrive, so a declared length costs nothing until it comes.
void ReadInput(std::string& contents, std::size_t want) {
    std::size_t have = 0;
    while (have < want) {
        // With want = 150000 the steps are 65536, 65536 and 18928 bytes.
        const std::size_t step = want - have < kReadChunk ? want - have : kReadChunk;
        contents.resize(have + step);
        const int got = VRQ_CGIReadDirect(contents.data() + have, static_cast<int>(step));
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        // A read shorter than asked is taken as the end of the input, even if want has not been
        // reached.
        if (static_cast<std::size_t>(got) < step) break;
    }
    // Cuts off the tail that was resized for but never filled; if the first read fails, the string
    // ends up empty.
    contents.resize(have);
}

// The command line from its second parameter on, each after "&".
void ReadCommandLine(std::string& contents) {
    const int count = ParamCount();
    for (int i = 2; i <= count; ++i) {
        const std::string param = ParamStr(i);
        // Counts the separator before adding, so a parameter goes in whole or ends the loop;
        // shorter ones after it are not tried.
        if (contents.size() + 1 + param.size() > ContentCap()) break;
        contents += '&';
        contents += param;
    }
}

char* Dup(const char* text, std::size_t n) {
    return n == 0 ? VRQ_DupString("") : lvalue::DupStringEx(text, static_cast<int64_t>(n));
}

}  // namespace

namespace cgi {

void ClearContent() {
    std::lock_guard<ForkSafeMutex> lock(ContentMutex());
    // Swapping with a fresh string gives the memory back, which clear() need not do. Pointers
    // handed out earlier are dead from here on.
    std::string().swap(Contents());
}

bool IsRequestVariable(const char* name) {
    static constexpr const char* kPrefixes[] = {"REMOTE_", "CONTENT_", "PATH_", "SERVER_"};
    static constexpr const char* kNames[] = {"AUTH_TYPE", "QUERY_STRING", "REQUEST_METHOD", "SCRIPT_NAME",
                                             "GATEWAY_INTERFACE"};
    for (const char* prefix : kPrefixes) {
        if (AsciiStartsNoCase(name, prefix)) return true;
    }
    for (const char* known : kNames) {
        if (AsciiEqualNoCase(name, known)) return true;
    }
    return false;
}

}  // namespace cgi

char* VRQ_CGIWebGetContent(int& length, void*) {
    std::lock_guard<ForkSafeMutex> lock(ContentMutex());
    std::string& contents = Contents();
    length = 0;
    try {
        if (!contents.empty()) {
            length = static_cast<int>(contents.size());
            return contents.data();
        }
        const char* declared = std::getenv("CONTENT_LENGTH");
        const int64_t n = declared ? VR_strtoint64def(declared, 0) : 0;
        // Zero, a negative number or an unset variable goes on to the command line below. Past
        // this test n is positive, so the unsigned casts keep its value.
        if (n > 0) {
            const std::size_t cap = ContentCap();
            std::size_t want = static_cast<std::size_t>(n);
            if (static_cast<u64>(n) > cap) {
                WriteToLog(fmtstring::format("CGI content of %lld bytes cut to the stream limit of %zu bytes\r\n",
                                             static_cast<long long>(n), cap)
                               .c_str());
                want = cap;
            }
            RewindInput();
            ReadInput(contents, want);
            length = static_cast<int>(contents.size());
            return contents.data();
        }
        // Under a web server the command line is the server's (a query
        // without "=" may be handed over there): never content.
        if (std::getenv("REQUEST_METHOD") || VRQ_IsFastCGI()) return nullptr;
        if (ParamCount() < 2) return nullptr;
        ReadCommandLine(contents);
        length = static_cast<int>(contents.size());
        return contents.data();
    } catch (...) {
        // A failure midway may leave half a body or unfilled bytes in the cache; emptying it keeps
        // the next call from serving them as complete content.
        std::string().swap(contents);
        length = 0;
        return nullptr;
    }
}

// The exact name wins; after that "Accept" is looked up as "HTTP_Accept". A returned pointer
// belongs to the environment and must not be freed.
char* VRQ_CGIWebGetValueByName(const char* name, void*) {
    if (!name) return nullptr;
    if (char* value = std::getenv(name)) return value;
    // Must come before the header fallbacks: an unset REMOTE_USER has to read as unset, not take
    // the value of HTTP_REMOTE_USER, which stems from a request header.
    if (cgi::IsRequestVariable(name)) return nullptr;
    if (std::strncmp(name, "HTTP_", 5) == 0) return std::getenv(name + 5);
    try {
        return std::getenv((std::string("HTTP_") + name).c_str());
    } catch (...) {
        return nullptr;
    }
}

char* vrqHttpGetContent(int& length) {
    length = 0;
    return cgi::CallGetContent(length);
}

char* vrqHttpGetEnvVar(const char* name) {
    if (!name) return VRQ_DupString("");
    const char* value = cgi::CallGetValueByName(name);
    // With PATH_INFO unset or empty and SCRIPT_NAME "/app", the result is "/app".
    if ((!value || !*value) && name && AsciiEqualNoCase(name, "PATH_INFO")) {
        value = cgi::CallGetValueByName("SCRIPT_NAME");
    }
    return VRQ_DupString(value ? value : "");
}

#define PYVRQ_CGI_ACCESSOR(function, variable) \
    char* function() { return vrqHttpGetEnvVar(variable); }

PYVRQ_CGI_ACCESSOR(vrqHttpGetRequestMethod, "REQUEST_METHOD")
PYVRQ_CGI_ACCESSOR(vrqHttpGetScriptName, "SCRIPT_NAME")
PYVRQ_CGI_ACCESSOR(vrqHttpGetPathInfo, "PATH_INFO")
PYVRQ_CGI_ACCESSOR(vrqHttpGetPathTranslated, "PATH_TRANSLATED")
PYVRQ_CGI_ACCESSOR(vrqHttpGetRemoteHost, "REMOTE_HOST")
PYVRQ_CGI_ACCESSOR(vrqHttpGetRemoteAddr, "REMOTE_ADDR")
PYVRQ_CGI_ACCESSOR(vrqHttpGetAuthType, "AUTH_TYPE")
PYVRQ_CGI_ACCESSOR(vrqHttpGetRemoteUser, "REMOTE_USER")
PYVRQ_CGI_ACCESSOR(vrqHttpGetRemoteIdent, "REMOTE_IDENT")
PYVRQ_CGI_ACCESSOR(vrqHttpGetHttpAccept, "HTTP_ACCEPT")
PYVRQ_CGI_ACCESSOR(vrqHttpGetHttpUserAgent, "HTTP_USER_AGENT")
PYVRQ_CGI_ACCESSOR(vrqHttpGetServerName, "SERVER_NAME")
PYVRQ_CGI_ACCESSOR(vrqHttpGetServerPort, "SERVER_PORT")
PYVRQ_CGI_ACCESSOR(vrqHttpGetServerProtocol, "SERVER_PROTOCOL")
PYVRQ_CGI_ACCESSOR(vrqHttpGetServerSoftware, "SERVER_SOFTWARE")
PYVRQ_CGI_ACCESSOR(vrqHttpGetGatewayInterface, "GATEWAY_INTERFACE")
PYVRQ_CGI_ACCESSOR(vrqHttpGetCookie, "HTTP_COOKIE")

#undef PYVRQ_CGI_ACCESSOR

char* vrqHttpGetQueryString() {
    const char* query = cgi::CallGetValueByName("QUERY_STRING");
    std::string boundary;
    // Only the yes or no is used here; the boundary text is ignored.
    const bool multipart = IsMultiPart(boundary);
    if (!query || !*query) {
        if (multipart) return VRQ_DupString("");
        int length = 0;
        const char* content = cgi::CallGetContent(length);
        if (!content || length <= 0) return VRQ_DupString("");
        // The text ends at the first zero byte, or at length if there is none, because the result
        // is handed out without a length.
        return Dup(content, strnlen(content, static_cast<std::size_t>(length)));
    }
    if (!multipart) {
        int length = 0;
        const char* content = cgi::CallGetContent(length);
        const std::size_t n = content && length > 0 ? strnlen(content, static_cast<std::size_t>(length)) : 0;
        // "a=1" in QUERY_STRING and a body "b=2" give "a=1&b=2"; an empty body adds no trailing
        // "&".
        if (n > 0) {
            try {
                std::string joined(query);
                joined += '&';
                joined.append(content, n);
                return Dup(joined.data(), joined.size());
            } catch (...) {
                // Null here means the join ran out of memory; a request without parameters gives
                // an empty string instead.
                return nullptr;
            }
        }
    }
    return VRQ_DupString(query);
}
