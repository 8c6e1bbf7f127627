// Moving text between the runtime's forms: GBK bytes inside the runtime
// ("Multi", "ANSI"), UTF-8 at the Python boundary and in file names, wide
// text (wchar_t, UTF-32) and UTF-16 (char16_t).
//
// GBK and UTF-8 convert as if through wide text: invalid UTF-8 is dropped,
// characters GBK lacks are transliterated, and a step that fails makes the
// whole result empty (an empty result cannot be told from an empty input).
// Nothing here throws except when a result cannot be allocated.
#pragma once

#ifdef __cplusplus
#include <string>
#include <string_view>

#include "runtime/iconv_converter.h"
#endif

#include "runtime/vrq_api.h"

struct TObject;
VRQ_C_STRUCT(TObject)

#ifdef __cplusplus
// Converts between UTF-8 and GBK with its converters kept open from one text
// to the next, for a caller that converts many texts in a row (one object
// per thread). The free functions below make a fresh one per call; results
// are the same. Counts are exact: a NUL inside the text is converted.
class CharsetTranscoder {
public:
    std::string UTF8ToMulti(std::string_view utf8);
    std::string MultiToUTF8(std::string_view gbk);

private:
    vrqv2g::IconvConverter utf8ToGbk_;
    vrqv2g::IconvConverter utf8ToWide_;
    vrqv2g::IconvConverter wideToGbk_;
    vrqv2g::IconvConverter gbkToUtf8_;
    vrqv2g::IconvConverter gbkToWide_;
    vrqv2g::IconvConverter gbkToWideLenient_;
    vrqv2g::IconvConverter wideToUtf8_;
};

// ---- Between UTF-8 and GBK ------------------------------------------------
// Count 0 means strlen; a null text or a negative count gives "".

std::string UTF8ToMulti(const char* s, int n);
std::string UTF8ToANSI(const std::string& s);
std::string MultiToUTF8(const char* s, int n);
std::string ANSIToUTF8(const std::string& s);

// ---- Between wide text and the byte forms ---------------------------------

// Count 0 gives "".
std::string UnicodeToUTF8FromPtr(const wchar_t* s, int n);
std::string UnicodeToUTF8(const std::wstring& w);
// Count 0 gives an empty wide string.
std::wstring UTF8ToUnicodeFromPtr(const char* s, int n);
std::wstring UTF8ToUnicode(const std::string& s);
// Wide text to GBK; count 0 measures with wcslen. outLen is never written.
std::string WideToString(const wchar_t* s, int n, int* outLen = nullptr);
// GBK to wide text; count 0 measures with strlen.
std::wstring MultiToWString(const char* s, int n);

// ---- File names and named charsets ----------------------------------------

// File names are used in the bytes the caller has: both return a copy.
std::string FileNameToANSI(const std::string& s);
std::string ANSIToFileName(const std::string& s);

// Bytes in fromCode to bytes in toCode; mode 0 skips what the target lacks
// ("//IGNORE"), 1 transliterates ("//TRANSLIT"), other values add nothing.
// False when the converter cannot be opened or reports an error.
bool StrConvBetween(const std::string& src, std::string& dst, const std::string& toCode,
                    const std::string& fromCode, int mode);

// The text s read in the charset of a Windows code page (below 1: GB18030),
// as UTF-16. s must not be null.
std::u16string UnicodeEncode(const char* s, int codePage);
// UTF-16 written in the charset of a code page, skipping what it lacks; null
// or empty gives "".
//
// Code page 936 is the runtime's GBK both ways (text/code_page_936.h): the
// pairs of GBK's user-defined areas read and write as the private-use
// characters GB18030 gives them, and U+30FB and U+2015 write as 0xA1A4 and
// 0xA1AA, the bytes they always had.
std::string UnicodeDecode(const char16_t* s, int codePage);

// As UnicodeEncode / UnicodeDecode, as a heap copy (VRQ_WStrdup / VRQ_Strdup)
// that the caller frees with VRQ_Free; an empty result is a copy of the
// empty text, and null means the copy could not be allocated.
#endif  // __cplusplus
VRQ_EXTERN_C_BEGIN

VRQ_API char16_t* VR_UnicodeEncode(const char* s, int codePage);
VRQ_API char* VR_UnicodeDecode(const char16_t* s, int codePage);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// ---- Value readers --------------------------------------------------------
// A cell's stored length counts the text's NUL; a stored length below 1
// means "not recorded", and the text is measured up to its NUL.

// GBK text of a string (2), interned string (6), binary (11) or UTF-16
// string (24) value; "" for other kinds.
std::string ObjToString(const TObject* o);
// GBK text of a UTF-16 string value (the caller checked the kind).
std::string WideObjToString(const TObject* o);
// UTF-16 / wide text of a GBK string value (the caller checked the kind).
std::u16string MultiObjToU16String(const TObject* o);
std::wstring MultiObjToWString(const TObject* o);
// Wide text of a string, interned string, binary or UTF-16 string value;
// empty for other kinds.
std::wstring ObjToWString(const TObject* o);
// ObjToWString as UTF-8, the form file names take.
std::string ObjToFileString(const TObject* o);
#endif  // __cplusplus
