/*
 * Splits and rebuilds URLs, and recognises native stream and string list values for the text
 * functions. Three atomic pointers hold replaceable answers; the Library functions load the one
 * they need once per call and fall back to the built-in answer when it is null. SplitUrl
 * normalises the text, then cuts pieces off a working copy until only the document is left, so the
 * order of its cuts matters. UriParts::Full joins the pieces again, putting back the separators
 * that the split dropped.
 */
#include "text/library_seam.h"

#include <atomic>
#include <cstring>

#include "runtime/abs_stream.h"
#include "runtime/lany.h"
#include "text/multibyte.h"
#include "text/string_compare.h"
#include "text/string_quote.h"
#include "text/string_search.h"
#include "text/stringlist/string_list.h"

namespace {

// Null means that the built-in answer is used, which is also the state before any hooks are
// installed.
std::atomic<bool (*)(VRQ_State*, TObject*, TAbsStream**)> g_isStream{nullptr};
std::atomic<bool (*)(VRQ_State*, TObject*, TStringList**)> g_isTStringList{nullptr};
std::atomic<UriParts (*)(const char*)> g_splitUrl{nullptr};

// '\' becomes '/' from the start (or after "scheme:" and a following pair
// of slashes) up to the first '?' or '#'; double-byte characters are
// skipped whole.
void NormalizePath(std::string& s) {
    std::size_t i = 0;
    const auto colon = s.find(':');
    if (colon != std::string::npos) {
        i = colon + 1;
        const auto slash = [&](std::size_t k) { return k < s.size() && (s[k] == '/' || s[k] == '\\'); };
        if (slash(i) && slash(i + 1)) i += 2;
    }
    while (i < s.size()) {
        const char c = s[i];
        if (c == '?' || c == '#') break;
        const std::size_t l = gbk::CharLenAt(s.data(), s.size(), i);
        // The second byte of a GBK character can be 0x5C, the code of '\', so only a character one
        // byte long may be changed.
        if (l == 1 && c == '\\') s[i] = '/';
        i += l;
    }
}

// Cuts s at its first c: returns the text before it and keeps what follows
// (the whole text, leaving s empty, when there is no c).
std::string CutAt(std::string& s, char c) {
    const auto at = s.find(c);
    std::string head = s.substr(0, at);
    s = at == std::string::npos ? std::string() : s.substr(at + 1);
    return head;
}

// Index of the first / last c of s that is a character of its own.
std::size_t FindOwn(const std::string& s, char c) {
    const char* hit = AnsiStrScan(s.c_str(), c);
    return hit && *hit ? static_cast<std::size_t>(hit - s.c_str()) : std::string::npos;
}

std::size_t FindLastOwn(const std::string& s, char c) {
    const char set[] = {c, '\0'};
    const int at = LastDelimiter(set, s.c_str());
    return at < 0 ? std::string::npos : static_cast<std::size_t>(at);
}

// Moves the query and fragment out of w, leaving what stood before them: "a?x=1#top" leaves "a",
// with Params "x=1" and Fragment "top".
void SplitQuery(std::string& w, UriParts& u) {
    const auto q = w.find('?');
    if (q != std::string::npos) {
        u.Params = w.substr(q + 1);
        w.resize(q);
        const auto h = u.Params.find('#');
        if (h != std::string::npos) {
            u.Fragment = u.Params.substr(h + 1);
            u.Params.resize(h);
        }
        return;
    }
    const auto h = w.find('#');
    if (h != std::string::npos) {
        u.Fragment = w.substr(h + 1);
        w.resize(h);
    }
}

bool BuiltInIsTStringList(VRQ_State*, TObject* value, TStringList** out) {
    if (!value || value->tag != VT_ANY) return false;
    TAny* any = VRQ_GetAny(value);
    // The type is identified by the address of its release function, and the name is tested for
    // null before strstr reads it; the cast below relies on these checks.
    if (!any || !any->man || any->man->free != &freeTStringList || !any->man->name) return false;
    if (!std::strstr(any->man->name, "stringlist")) return false;
    *out = static_cast<TStringList*>(any->data);
    return true;
}

bool BuiltInIsStream(VRQ_State*, TObject* value, TAbsStream** out) {
    if (!value || value->tag != VT_ANY) return false;
    TAny* any = VRQ_GetAny(value);
    // Null data is refused as well, so a true result comes with a non-null stream.
    if (!any || !any->man || any->man->free != &freeTAbsStream || !any->man->name || !any->data) return false;
    if (!std::strstr(any->man->name, "stream")) return false;
    *out = static_cast<TAbsStream*>(any->data);
    return true;
}

}  // namespace

UriParts SplitUrl(const char* url) {
    UriParts u;
    if (!url || !*url) return u;
    u.URI = url;
    NormalizePath(u.URI);
    std::string w = u.URI;
    std::size_t sep = std::string::npos;
    for (std::size_t i = 0; i + 2 < w.size(); ++i)
        if (w[i] == ':' && w[i + 1] == '/' && w[i + 2] == '/') {
            sep = i;
            break;
        }
    if (sep == std::string::npos) {
        // Without "://" no host is looked for: "a/b/c.txt" gives Path "a/b/" and Document "c.txt",
        // and Path gains no leading slash.
        SplitQuery(w, u);
        const auto j = w.rfind('/');
        if (j != std::string::npos) {
            u.Path = w.substr(0, j + 1);
            w.erase(0, j + 1);
        }
        u.Document = w;
        return u;
    }
    u.Scheme = w.substr(0, sep);
    w.erase(0, sep + 3);
    // The query goes first, so that a '/' or '@' inside it cannot be taken for the end of the
    // authority or of the user information.
    SplitQuery(w, u);
    std::string authority = CutAt(w, '/');
    // The last '@' counts, so "a@b@host" has the user "a@b". The search goes by characters because
    // '@' (0x40) can be the second byte of a GBK character; ':', '/', '?' and '#' lie below that
    // range, so a plain find serves for them.
    const auto at = FindLastOwn(authority, '@');
    if (at != std::string::npos) {
        std::string userinfo = authority.substr(0, at);
        authority.erase(0, at + 1);
        u.User = CutAt(userinfo, ':');
        // A password without a user name is dropped.
        u.Password = u.User.empty() ? std::string() : userinfo;
    }
    const auto open = FindOwn(authority, '[');
    const auto close = open == std::string::npos ? std::string::npos : authority.find(']', open);
    if (close != std::string::npos) {
        // The bracketed address is taken out before any cut at ':', since it contains colons
        // itself. From "[::1]:8080" the host is "::1", and the cut on the remaining ":8080" leaves
        // "8080" as the port.
        u.Host = authority.substr(open + 1, close - open - 1);
        authority.erase(0, close + 1);
        CutAt(authority, ':');
        u.IsIPv6 = 1;
    } else {
        u.Host = CutAt(authority, ':');
    }
    u.Port = authority;
    const auto j = w.rfind('/');
    if (j != std::string::npos) {
        u.Path = "/" + w.substr(0, j + 1);
        w.erase(0, j + 1);
    } else {
        u.Path = "/";
    }
    u.Document = w;
    return u;
}

std::string UriParts::Full(int options) const {
    // A path alone is no URL: without a scheme and a host nothing is rebuilt.
    if (Scheme.empty() || Host.empty()) return {};
    std::string out = Scheme + "://";
    if ((options & 1) && !User.empty()) {
        out += User;
        if (!Password.empty()) out += ":" + Password;
        out += "@";
    }
    out += IsIPv6 ? "[" + Host + "]" : Host;
    const char* scheme = Scheme.c_str();
    // The port is compared as text and only with its own scheme: "443" is left out for HTTPS but
    // kept for HTTP.
    const bool defaultPort = (AsciiCaseCompare(scheme, "HTTP") == 0 && Port == "80") ||
                             (AsciiCaseCompare(scheme, "HTTPS") == 0 && Port == "443") ||
                             (AsciiCaseCompare(scheme, "FTP") == 0 && Port == "21");
    if (!Port.empty() && !defaultPort) out += ":" + Port;
    // No separator is added here; the '/' after the host is the one SplitUrl puts at the start of
    // Path.
    out += Path + Document;
    if (!Params.empty()) out += "?" + Params;
    if ((options & 2) && !Fragment.empty()) out += "#" + Fragment;
    return out;
}

ScriptLibraryHooks SetScriptLibraryHooks(ScriptLibraryHooks hooks) {
    ScriptLibraryHooks previous;
    // The three exchanges are separate, so a call running meanwhile can meet a mix of old and new
    // hooks. Release order here pairs with the acquire loads below, making what the installer
    // wrote beforehand visible to the hook's callers.
    previous.isStream = g_isStream.exchange(hooks.isStream, std::memory_order_acq_rel);
    previous.isTStringList = g_isTStringList.exchange(hooks.isTStringList, std::memory_order_acq_rel);
    previous.splitUrl = g_splitUrl.exchange(hooks.splitUrl, std::memory_order_acq_rel);
    return previous;
}

bool LibraryIsStream(VRQ_State* L, TObject* value, TAbsStream** out) {
    if (!out) return false;
    const auto hook = g_isStream.load(std::memory_order_acquire);
    try {
        // The answer goes to a local first, so a hook that writes its result and then returns
        // false or throws does not disturb *out.
        TAbsStream* found = nullptr;
        if (!(hook ? hook(L, value, &found) : BuiltInIsStream(L, value, &found))) return false;
        *out = found;
        return true;
    } catch (...) {
        return false;
    }
}

bool LibraryIsTStringList(VRQ_State* L, TObject* value, TStringList** out) {
    if (!out) return false;
    const auto hook = g_isTStringList.load(std::memory_order_acquire);
    try {
        TStringList* found = nullptr;
        if (!(hook ? hook(L, value, &found) : BuiltInIsTStringList(L, value, &found))) return false;
        *out = found;
        return true;
    } catch (...) {
        return false;
    }
}

UriParts LibrarySplitUrl(const char* url) {
    const auto hook = g_splitUrl.load(std::memory_order_acquire);
    return hook ? hook(url) : SplitUrl(url);
}
