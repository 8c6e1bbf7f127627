// The URL of a client's HTTP push/pull mode, optionally prefixed with the
// name of the remote it logs in to: "remote+https://host/path".
#pragma once

#include <string>

struct HttpRemoteUrl {
    // The scheme's text before its first '+', lower-cased; empty without one.
    std::string remote;
    // The input after that '+', as given; the whole input without one.
    std::string url;
};

// Throws std::invalid_argument when text is not a valid absolute URL; the
// error text never quotes the URL, which may carry credentials.
HttpRemoteUrl SplitHttpRemoteUrl(const std::string& text);
