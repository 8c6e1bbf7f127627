// The spreadsheet handler records under import/export codes 1 (".xlsx"
// names) and 7 (".xls" names): the in-process importer's and the helper
// program's (the same export). The module registers the in-process records
// before anything else at start-up, so codes 1 and 7 mean them for the life
// of the process (the registry keeps the first record of a code); a host
// wanting the helper program registers its records before that. Registration is meant for start-up, before imports run
// on other threads.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Registers the in-process records under codes 1 and 7: 1 when the record
// of code 1 was stored, 0 when code 1 had a record.
VRQ_API int32_t VRQ_RegisterExcelImpExpNoWrap(void);
// The same for the helper-program records.
VRQ_API int32_t VRQ_RegisterExcelImpExp(void);

VRQ_EXTERN_C_END
