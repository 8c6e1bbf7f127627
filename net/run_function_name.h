// The name of the function a run request calls, read from its program text.
#pragma once

#include <string>
#include <string_view>

#include "runtime/vrq_api.h"

// "user(...).name" after a "return" when the text has that form anywhere,
// else the text between the blanks after the first "return" and the next
// '(' (letter case ignored), else "Unknown".
std::string RunFunctionName(std::string_view code);

// Decodes a run request body: name (the function name) and code (the
// program text), both VRQ_Malloc copies; 0 when the body is not a table
// with a string "body". The flag has no effect.
VRQ_API int c_vrqDecodeProtocolExecuteFunctionName(const void* body, int length, char*& name, char*& code, bool);
