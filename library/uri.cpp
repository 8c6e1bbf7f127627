/*
 * Wraps SplitUrl and the UriParts it returns in a class with public parts. SetURI moves a fresh
 * split into the members; GetFullURI copies them back into a UriParts, which builds the text.
 * Editing Host or another part afterwards does not update the stored URI member.
 */
#include "library/uri.h"

TVRQURI::TVRQURI(const char* text) {
    if (text && *text) SetURI(text);
}

TVRQURI::~TVRQURI() = default;

void TVRQURI::SetURI(const char* text) {
    // The split is complete before any member is assigned, so text may point into one of this
    // object's own strings.
    UriParts u = SplitUrl(text);
    Document = std::move(u.Document);
    Scheme = std::move(u.Scheme);
    URI = std::move(u.URI);
    Port = std::move(u.Port);
    Path = std::move(u.Path);
    Host = std::move(u.Host);
    Fragment = std::move(u.Fragment);
    User = std::move(u.User);
    Password = std::move(u.Password);
    Params = std::move(u.Params);
    IsIPv6 = u.IsIPv6;
}

UriParts TVRQURI::Parts() const {
    UriParts u;
    u.Document = Document;
    u.Scheme = Scheme;
    u.URI = URI;
    u.Port = Port;
    u.Path = Path;
    u.Host = Host;
    u.Fragment = Fragment;
    u.User = User;
    u.Password = Password;
    u.Params = Params;
    u.IsIPv6 = IsIPv6;
    return u;
}

std::string TVRQURI::GetFullURI(int flags) const {
    return Parts().Full(flags);
}

std::string TVRQURI::GetPathAndParams() const {
    std::string out = Path + Document;
    if (!Params.empty()) out += "?" + Params;
    return out;
}

void TVRQURI::NormalizePath(std::string& text) {
    // The split keeps the normalised whole text; it stops at the first NUL
    // as every C text does.
    if (text.empty()) return;
    text = SplitUrl(text.c_str()).URI;
}

std::string TVRQURI::Fetch(std::string& text, char c) {
    // For "a=b=c" and '=' the answer is "a", and "b=c" stays in text.
    const auto at = text.find(c);
    std::string head = text.substr(0, at);
    text = at == std::string::npos ? std::string() : text.substr(at + 1);
    return head;
}

UriParts TVRQURI::Split(const char* text) { return SplitUrl(text); }
