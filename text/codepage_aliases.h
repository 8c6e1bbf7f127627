// Charset names to Windows code pages: registered names, their aliases and
// Windows names, in any letter case, looked up in a fixed table (466 names
// over 141 code pages). Read-only; any thread.
#pragma once

#include <string>

// The code page of the name with its ASCII letters upper-cased (up to its
// first NUL), or 0 for a name the table does not hold exactly (no trimming,
// no prefixes). An empty name gives 0.
int CodePageFromLocaleName(const std::string& name);
