// Text at the Python boundary: Python hands the client UTF-8, the runtime
// and the wire carry GBK. Every function here keeps no state of its own; the
// GBK/UTF-8 pair runs on converters kept open per thread.
//
// GBK is code page 936 (text/code_page_936.h) both ways: each pair of GBK's
// user-defined areas is the private-use character GB18030 gives it, and such
// a character is its pair. Otherwise a character GBK lacks is written as the
// nearest text the converter knows ("ß" as "ss") or as "?", and a byte GBK
// cannot read is dropped.
#pragma once

#include <Python.h>
#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>

class CharsetTranscoder;

namespace util {

// The calling thread's own converters, for code that converts many texts in
// a row (a decoded table, a list of keys). One object per thread, created on
// first use.
CharsetTranscoder& ThreadTranscoder();

// The GBK text of a Python str. Needs an attached thread state; a str that
// has no UTF-8 form (a lone surrogate) raises the Python error.
std::string PyUnicodeToGBKString(PyObject* str);
// UTF-8 to GBK over the whole string (a NUL inside is converted too). The
// UTF-8 is valid, as a Python str gives it.
std::string UTF8ToGBK(const std::string& utf8);
std::string GbkOfUtf8(std::string_view utf8);
// GBK to UTF-8.
std::string to_utf8(const std::string& gbk);
std::string sv_to_utf8(std::string_view gbk);

// One iconv run of in_len bytes into out, whose out_len bytes are zeroed
// first, so the text is NUL-terminated when it is shorter than out_len.
// 0 on success; -1 for a null converter, a null buffer or a failed run.
int code_convert(iconv_t cd, char* in, std::size_t in_len, char* out, std::size_t out_len);
// code_convert with a converter opened for this call: UTF-8 to GBK and GBK
// to UTF-8. -1 when the converter cannot be opened or a length is negative.
int u2g(char* in, int in_len, char* out, int out_len);
int g2u(char* in, std::size_t in_len, char* out, std::size_t out_len);

}  // namespace util
