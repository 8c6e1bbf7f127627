// TVRQURI: a URL or file reference (GBK text) split into its parts, and a
// URL put back together from them. Splitting is lenient: it never fails,
// it only leaves parts empty. Nothing is percent-decoded or encoded;
// backslashes before any '?' or '#' become slashes first (double-byte
// characters are kept whole).
//
// A value type for one thread at a time.
#pragma once

#include <string>

#include "text/library_seam.h"

class TVRQURI {
public:
    explicit TVRQURI(const char* text = nullptr);
    // Out of line, so that hosts find the destructor by name.
    ~TVRQURI();
    TVRQURI(const TVRQURI&) = default;
    TVRQURI(TVRQURI&&) = default;
    TVRQURI& operator=(const TVRQURI&) = default;
    TVRQURI& operator=(TVRQURI&&) = default;

    // Resets every part, then splits text (null is the empty text).
    void SetURI(const char* text);
    // The URL rebuilt: empty unless Scheme and Host are set; flag 1 adds the
    // user information, flag 2 the fragment; the default port of HTTP (80),
    // HTTPS (443) and FTP (21) is left out.
    std::string GetFullURI(int flags) const;
    // Path + Document, then "?" + Params when there are parameters.
    std::string GetPathAndParams() const;

    // The clean-up SetURI applies to its text.
    static void NormalizePath(std::string& text);
    // Cuts text at its first c: answers what came before and leaves what
    // follows in text; without c, answers the whole text and empties it.
    static std::string Fetch(std::string& text, char c);
    // The split as the text functions take it.
    static UriParts Split(const char* text);

    std::string Document;  // the last path segment
    std::string Scheme;    // before "://"
    std::string URI;       // the whole text, normalised
    std::string Port;
    std::string Path;      // the directory part through its last '/'
    std::string Host;      // an IPv6 address without its brackets
    std::string Fragment;  // after '#'
    std::string User;
    std::string Password;  // empty whenever User is
    std::string Params;    // after '?', before '#'
    int IsIPv6 = 0;        // 1 when the host was written in brackets

private:
    UriParts Parts() const;
};
