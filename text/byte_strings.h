// Byte strings from counted text, ASCII case folding and trimming. White
// space is what the C locale calls white space (space, tab, LF, VT, FF,
// CR) whatever the process locale: a Latin-1 locale would take the GBK
// byte 0xA0 for a blank and cut the last character of a text in two.
// Pure functions; any thread.
#pragma once

#include <string>

// n bytes from p, NUL bytes included (n of 0 or less, or a null p: "").
std::string tostring(const char* p, int n);
// The same with the ASCII letters folded up to the first NUL of the copy.
std::string touprstring(const char* p, int n);
std::string tolwrstring(const char* p, int n);
std::string touprstring(const std::string& s);
std::string tolwrstring(const std::string& s);

// Whether c is white space as the C locale has it.
inline bool IsBlankByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// s without its leading (left) and / or trailing (right) white space; a
// null s gives "".
std::string Trim(const char* s, bool left, bool right);
void ltrim(std::string& s);
void rtrim(std::string& s);
void trim(std::string& s);
std::string ltrim_copy(std::string s);
std::string rtrim_copy(std::string s);
std::string trim_copy(std::string s);
