// DBF table files. Reading and writing them is not available yet: both
// answer false.
#pragma once

#include "runtime/lobject.h"

bool ReadDBF(VRQ_State* L, const char* path, TObject* result);
bool WriteDBF(VRQ_State* L, const char* path, TObject* value);
