// Python str objects from the runtime's text forms, for the conversions of
// stream bytes and value cells into Python objects.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>

#include "runtime/iconv_converter.h"
#include "text/code_page_936.h"

namespace stm {

// Makes str objects from GBK bytes and UTF-16 units for one conversion call:
// its converters stay open from one text to the next. Used by one thread at
// a time, with an attached thread state.
//
// Every maker returns a new reference, or null with a Python error set (an
// allocation failure).
class PyTextMaker {
public:
    // GBK text of n bytes, read as code page 936 reads it. ASCII text is
    // taken as it is, and text of single pairs through their characters.
    PyObject* FromGBK(const char* p, std::size_t n);
    // The name of a graph, from its name field of `size` bytes: the bytes
    // before the first NUL (all of them without one), read as UTF-8 where
    // they are UTF-8, else as GBK where GBK reads every byte of them. A name
    // that fills its field may end inside a character, cut off by the
    // writer: it reads without it. 1 with *out set, 0 when the name is
    // neither UTF-8 nor GBK, -1 with a Python error set.
    int FromGraphName(const char* field, std::size_t size, PyObject** out);
    // n UTF-16 units at p, which may sit at any address (a stream's bytes).
    // With untilNul the text ends at the first NUL unit among them.
    PyObject* FromUTF16Bytes(const unsigned char* p, std::size_t units, bool untilNul);
    // n UTF-16 units of an aligned array, ending at the first NUL unit.
    PyObject* FromUTF16(const char16_t* p, std::size_t units);

private:
    PyObject* FromUnits(const char16_t* p, std::size_t units);

    code_page_936::Reader gbk_;
    vrqv2g::IconvConverter wideToUtf8_;
    std::u16string units_;
};

// True when every byte is below 0x80.
bool IsAsciiText(const char* p, std::size_t n);

}  // namespace stm
