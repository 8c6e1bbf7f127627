// The runtime's printf: a format string with "%" specifications filled from
// an array of VRQ values into a caller's buffer of known capacity.
//
//   %[index:][-][width][.precision]type      type: D U X O B E F G N M S P
//
// Widths and precisions may be "*" (the next argument, a number). Numbers
// are laid out by the integer writers and the real layouts (FloatToText),
// strings taken as they are (GBK, or UTF-16 in the W form).
//
// Result: the characters written (NUL not counted; a NUL follows when room
// remains); -1 for an invalid specification or argument (a digit run of
// more than 200 characters, a width above 10485760, a missing argument or
// one of the wrong kind); -2 when the capacity ran out. After -1 or -2 the
// buffer holds what was written, without a NUL. A null buffer or format
// gives 0. A negative format length means up to the NUL.
#pragma once

#include "runtime/vrq_api.h"

struct TObject;
VRQ_C_STRUCT(TObject)
struct TFormatSettings;
VRQ_C_STRUCT(TFormatSettings)

VRQ_EXTERN_C_BEGIN

// capacity in bytes; null settings: GlobalFormatSet.
VRQ_API int FormatBufA(char* buffer, int capacity, const char* format, int formatLength, const TObject* args,
                       int argCount, const TFormatSettings* settings);
// capacity and format length in 16-bit units.
VRQ_API int FormatBufW(char16_t* buffer, int capacity, const char16_t* format, int formatLength,
                       const TObject* args, int argCount, const TFormatSettings* settings);

VRQ_EXTERN_C_END
