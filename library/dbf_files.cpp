#include "library/dbf_files.h"

bool ReadDBF(VRQ_State*, const char*, TObject*) { return false; }

bool WriteDBF(VRQ_State*, const char*, TObject*) { return false; }
