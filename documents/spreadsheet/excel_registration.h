// The spreadsheet handler record under import/export code 1. The module
// registers the in-process record before anything else at start-up, so code
// 1 means it for the life of the process (the registry keeps the first
// record of a code). Registration is meant for start-up, before imports run
// on other threads.
#pragma once

#include <cstdint>

#include "runtime/vrq_api.h"

extern "C" {

// Registers the in-process record: 1 when stored, 0 when code 1 had a record.
VRQ_API int32_t VRQ_RegisterExcelImpExpNoWrap();

}  // extern "C"
