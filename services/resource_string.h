// Texts of the resource file "Resource.ini", section "Resources", looked up
// by key: first in the configuration home of kind 2, then, as an override,
// in this module's directory when that is another directory. Any thread.
#pragma once

#include <string>

// The value of key, or key itself when neither file has it (a null key is
// the empty key). Values are read up to 4095 bytes; directories of any
// length are joined with the file name.
std::string VRGetResourceString(const char* key);
