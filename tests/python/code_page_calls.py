"""The runtime's code-page conversions called as a C host calls them
(ctypes): VR_UnicodeEncode reads bytes in a code page, VR_UnicodeDecode
writes UTF-16 in one, and VRQ_Free releases what they return; and the pairs
of GBK's user-defined areas, which code page 936 reads as private-use
characters."""
import ctypes

import pyVRQ

_LIB = ctypes.CDLL(pyVRQ.__file__)
_ENCODE = _LIB.VR_UnicodeEncode
_ENCODE.restype = ctypes.c_void_p
_ENCODE.argtypes = [ctypes.c_char_p, ctypes.c_int]
_DECODE = _LIB.VR_UnicodeDecode
_DECODE.restype = ctypes.c_void_p
_DECODE.argtypes = [ctypes.c_void_p, ctypes.c_int]
_FREE = _LIB.VRQ_Free
_FREE.argtypes = [ctypes.c_void_p]


def read(data, code_page):
    """The bytes read in a code page, as text (lone surrogates kept)."""
    p = _ENCODE(data, code_page)
    assert p
    try:
        units = ctypes.cast(p, ctypes.POINTER(ctypes.c_uint16))
        n = 0
        while units[n]:
            n += 1
        return ctypes.string_at(p, 2 * n).decode("utf-16-le", "surrogatepass")
    finally:
        _FREE(p)


def write(text, code_page):
    """The text (lone surrogates allowed) written in a code page, as bytes up
    to the first NUL."""
    raw = ctypes.create_string_buffer(text.encode("utf-16-le", "surrogatepass") + b"\0\0")
    p = _DECODE(ctypes.addressof(raw), code_page)
    assert p
    try:
        return ctypes.string_at(p)
    finally:
        _FREE(p)


def user_area_pairs():
    """0xAAA1..0xAFFE and 0xF8A1..0xFEFE (trails 0xA1..0xFE), then
    0xA140..0xA7A0 (trails 0x40..0xA0 without 0x7F): GB18030's order."""
    rows = [(lead, range(0xA1, 0xFF)) for lead in [*range(0xAA, 0xB0), *range(0xF8, 0xFF)]]
    rows += [(lead, [*range(0x40, 0x7F), *range(0x80, 0xA1)]) for lead in range(0xA1, 0xA8)]
    return [bytes([lead, trail]) for lead, trails in rows for trail in trails]
