// American Soundex codes of narrow (byte-wise) and UTF-16 text: a letter
// followed by digits, tests and comparisons built on them, and two compact
// integer forms with their decoders. The first letter is upper-cased for
// the ASCII letters only, whatever the process locale. Heap results are
// freed with VRQ_Free. Pure functions; any thread.
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "runtime/vrq_api.h"

#ifdef __cplusplus
// The code of the given length: the text's first character upper-cased,
// then the digits 1..6 of the letters after it (letters of one code next to
// each other, or around an H or W, coded once), padded with '0'. A length of
// 1 or less keeps every digit. An empty text gives length '0's (the empty
// code beyond 1024); a length more than 1024 beyond the text's gives "".
std::string Soundex(const char* text, int length);
std::u16string Soundex(const char16_t* text, int length);
VRQ_API bool SoundexSimilar(const char* a, const char* b, int length);
VRQ_API bool SoundexSimilar(const char16_t* a, const char16_t* b, int length);
// The code of length 4 as ((letter - 'A') * 26 + d1) * 49 + d2 * 7 + d3.
VRQ_API std::uint16_t SoundexWord(const char* text);
VRQ_API std::uint16_t SoundexWord(const char16_t* text);
std::string DecodeSoundexWord(std::uint16_t word);
std::u16string DecodeSoundexWordW(std::uint16_t word);
// The code of length n (taken as an unsigned byte) as an integer: the letter,
// then the digits in base 26 and 7, times 9 plus n; 0 for an empty code.
int SoundexInt(const char* text, int length);
int SoundexInt(const char16_t* text, int length);
// The inverse of SoundexInt for lengths 1 to 8.
std::string DecodeSoundexInt(int value);
std::u16string DecodeSoundexIntW(int value);
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

VRQ_API char* VR_Soundex(const char* text, int length);
VRQ_API char16_t* VR_SoundexW(const char16_t* text, int length);
VRQ_API bool VR_SoundexSimilar(const char* a, const char* b, int length);
VRQ_API bool VR_SoundexSimilarW(const char16_t* a, const char16_t* b, int length);
// SoundexSimilar at length 4.
VRQ_API bool VR_SoundexProc(const char* a, const char* b);
VRQ_API bool VR_SoundexProcW(const char16_t* a, const char16_t* b);
VRQ_API bool VR_AnsiResemblesText(const char* a, const char* b);
VRQ_API bool VR_AnsiResemblesTextW(const char16_t* a, const char16_t* b);
// The codes compared unit by unit over the shorter one, then by length.
VRQ_API int VR_SoundexCompare(const char* a, const char* b, int length);
VRQ_API int VR_SoundexCompareW(const char16_t* a, const char16_t* b, int length);
VRQ_API uint16_t VR_SoundexWord(const char* text);
VRQ_API uint16_t VR_SoundexWordW(const char16_t* text);
VRQ_API char* VR_DecodeSoundexWord(uint16_t word);
VRQ_API char16_t* VR_DecodeSoundexWordW(uint16_t word);
VRQ_API int VR_SoundexInt(const char* text, int length);
VRQ_API int VR_SoundexIntW(const char16_t* text, int length);
VRQ_API char* VR_DecodeSoundexInt(int value);
VRQ_API char16_t* VR_DecodeSoundexIntW(int value);

VRQ_EXTERN_C_END
