// What the text functions ask of the script library (native classes, URI
// parsing) without depending on it: whether a value is a stream object or a
// string list, and a URL split into its parts. The script library installs
// its own answers with SetScriptLibraryHooks when it starts; until then the
// built-in answers below stand:
// - a stream object is recognised when the value is a native object (tag
//   16) whose type's release function is the stream classes' own
//   (freeTAbsStream) and whose type name contains "stream"; its data is the
//   stream;
// - a string list is recognised when the value is a native object (tag 16)
//   whose type's release function is the string list's (freeTStringList)
//   and whose type name contains "stringlist"; its data is the list;
// - a URL is split leniently by SplitUrl and rebuilt by UriParts::Full.
//
// Threads: the hooks are read atomically on every call; install them at
// start-up.
#pragma once

#include <string>

#include "runtime/vrq_api.h"

class TAbsStream;
class TStringList;
struct TObject;
struct VRQ_State;

// The parts of a URL, in the order the script library's URI class keeps
// them. None holds the separator that delimited it.
struct UriParts {
    std::string Document;  // the last path segment
    std::string Scheme;    // before "://"
    std::string URI;       // the whole text, '\' turned into '/' before any '?' or '#'
    std::string Port;
    std::string Path;      // the directory part, through its last '/'
    std::string Host;      // an IPv6 address without its brackets
    std::string Fragment;  // after '#'
    std::string User;
    std::string Password;
    std::string Params;    // after '?', before '#'
    int IsIPv6 = 0;

    // The URL rebuilt: empty unless scheme and host are both present; bit 1
    // of options adds the user information, bit 2 the fragment; a port is
    // left out when it is the scheme's default (80 HTTP, 443 HTTPS, 21 FTP).
    std::string Full(int options) const;
};

// The built-in split: scheme "://" user ":" password "@" host ":" port, then
// the path, the document, "?" parameters and "#" fragment; a text without
// "://" is a path with parameters and fragment. Never fails.
UriParts SplitUrl(const char* url);

struct ScriptLibraryHooks {
    bool (*isStream)(VRQ_State* L, TObject* value, TAbsStream** out) = nullptr;
    bool (*isTStringList)(VRQ_State* L, TObject* value, TStringList** out) = nullptr;
    UriParts (*splitUrl)(const char* url) = nullptr;
};

// Installs the hooks (a null member keeps the built-in answer); returns the
// previous ones.
ScriptLibraryHooks SetScriptLibraryHooks(ScriptLibraryHooks hooks);

// The answers the text functions use. On false *out is left untouched; none
// throws.
bool LibraryIsStream(VRQ_State* L, TObject* value, TAbsStream** out);
bool LibraryIsTStringList(VRQ_State* L, TObject* value, TStringList** out);
UriParts LibrarySplitUrl(const char* url);
