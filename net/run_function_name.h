// The name of the function a run request calls, read from its program text.
#pragma once

#include <string>
#include <string_view>

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

// "user(...).name" after a "return" when the text has that form anywhere,
// else the text between the blanks after the first "return" and the next
// '(' (letter case ignored), else "Unknown". "return" must start a word and
// be followed by spaces or tabs. Linear in the text's length.
std::string RunFunctionName(std::string_view code);

extern "C" {

// A run request value: name (the function name), code (the program text)
// and sysparam (the "sysparam" value in source-text form), all VRQ_Malloc
// copies; 0 with the outputs untouched when request is not a table with a
// string "body" or a copy cannot be had. The flag has no effect.
VRQ_API int c_vrqDecodeProtocolExecuteFunctionNameFromObjEx(TObject* request, char*& name, char*& code,
                                                            char*& sysparam, bool);
// The same read from a run request body; 0 when the body does not decode.
VRQ_API int c_vrqDecodeProtocolExecuteFunctionNameEx(const void* body, int length, char*& name, char*& code,
                                                     char*& sysparam, bool);
// As Ex without the sysparam text.
VRQ_API int c_vrqDecodeProtocolExecuteFunctionName(const void* body, int length, char*& name, char*& code, bool);

}  // extern "C"
