#include "library/import_export.h"

bool VRQ_ImportObj(int32_t, VRQ_State* L, TObject* result, const char*, void*, void*, void*, bool, bool, bool,
                   bool) {
    if (result != nullptr) VRQ_FreeObjectContent(L, result);
    return false;
}

bool VRQ_ExportObj(int32_t, VRQ_State*, TObject*, const char*, int32_t*, bool, bool) { return false; }
