// The spreadsheet handler records under import/export code 1: the in-process
// importer's and the helper program's (the same export). The module
// registers the in-process record before anything else at start-up, so code
// 1 means it for the life of the process (the registry keeps the first
// record of a code); a host wanting the helper program registers its record
// before that. Registration is meant for start-up, before imports run
// on other threads.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Registers the in-process record: 1 when stored, 0 when code 1 had a record.
VRQ_API int32_t VRQ_RegisterExcelImpExpNoWrap(void);
// The same for the helper-program record.
VRQ_API int32_t VRQ_RegisterExcelImpExp(void);

VRQ_EXTERN_C_END
