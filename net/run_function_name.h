// The name of the function a run request calls, read from its program text.
#pragma once

#ifdef __cplusplus
#include <string>
#include <string_view>
#endif

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

#ifdef __cplusplus
// "user(...).name" after a "return" when the text has that form anywhere,
// else the text between the blanks after the first "return" and the next
// '(' (letter case ignored), else "Unknown". "return" must start a word and
// be followed by spaces or tabs. Linear in the text's length.
std::string RunFunctionName(std::string_view code);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// A run request value: name (the function name), code (the program text)
// and sysparam (the "sysparam" value in source-text form), all VRQ_Malloc
// copies; 0 with the outputs untouched when request is not a table with a
// string "body" or a copy cannot be had. The flag has no effect.
VRQ_API int c_vrqDecodeProtocolExecuteFunctionNameFromObjEx(TObject* request, VRQ_REF(char*) name,
                                                            VRQ_REF(char*) code, VRQ_REF(char*) sysparam, bool);
// The same read from a run request body; 0 when the body does not decode.
VRQ_API int c_vrqDecodeProtocolExecuteFunctionNameEx(const void* body, int length, VRQ_REF(char*) name,
                                                     VRQ_REF(char*) code, VRQ_REF(char*) sysparam, bool);
// As Ex without the sysparam text.
VRQ_API int c_vrqDecodeProtocolExecuteFunctionName(const void* body, int length, VRQ_REF(char*) name,
                                                   VRQ_REF(char*) code, bool);

VRQ_EXTERN_C_END
