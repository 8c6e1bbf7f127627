"""The import/export entry points as a host that loads the module calls
them: plain C names through ctypes, on a private language state. Values go
in and come out through the binary value stream (EncodeStream /
DecodeStream, and the entry points' own code 2), so tests compare plain
Python values."""
import ctypes
import math
import os
import random
import struct
import tempfile

import pyVRQ

LIB = ctypes.CDLL(pyVRQ.__file__)

_p, _b = ctypes.c_void_p, ctypes.c_bool
LIB.VRQ_ImportObj.argtypes = [ctypes.c_int32, _p, _p, ctypes.c_char_p, _p, _p, _p, _b, _b, _b, _b]
LIB.VRQ_ImportObj.restype = _b
LIB.VRQ_ImportObjFromMem.argtypes = [ctypes.c_int32, _p, _p, ctypes.c_char_p, ctypes.c_size_t, _p, _p, _p,
                                     _b, _b, _b, _b]
LIB.VRQ_ImportObjFromMem.restype = _b
LIB.VRQ_ExportObj.argtypes = [ctypes.c_int32, _p, _p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32), _b, _b]
LIB.VRQ_ExportObj.restype = _b
LIB.VRQ_SetMaxCsvCells.argtypes = [ctypes.c_uint64]
LIB.VRQ_SetMaxCsvCells.restype = ctypes.c_uint64
LIB.VRQ_SetMaxCsvBytes.argtypes = [ctypes.c_uint64]
LIB.VRQ_SetMaxCsvBytes.restype = ctypes.c_uint64
LIB.VRQ_GetMaxCsvBytes.restype = ctypes.c_uint64
SINIT = LIB.VRQ_SInit
SFREEALL = LIB.VRQ_SFreeAll
GCCOLLECT = LIB.VRQ_GCCollect
FREECONTENT = LIB.VRQ_FreeObjectContent
for fn in (SINIT, SFREEALL):
    fn.argtypes = [_p]
GCCOLLECT.argtypes = [_p, ctypes.c_int]
FREECONTENT.argtypes = [_p, _p]

NIL_CELL = bytes([10]) + bytes(16) + bytes([1])


def bits(x):
    return struct.pack("<d", x)


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


EDGE_DOUBLES = [
    0.1 + 0.2, 1 / 3, 0.1, -2.5, 1e16, 1e15, 1e-5, 1e-4, 1e21, 2.0**53, 2.0**53 + 2, 2.0**63, 123456789012345678.0,
    1.7976931348623157e308, -1.7976931348623157e308, 5e-324, -5e-324, 2.2250738585072014e-308,
    2.225073858507201e-308, 9007199254740993.0, 0.0, -0.0, math.nextafter(1.0, 2.0), math.nextafter(1e23, 0.0),
]


def finite_doubles(count, seed):
    """Random bit patterns, every exponent alike, NaNs and infinities left out."""
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        x = from_bits(rng.getrandbits(64))
        if math.isfinite(x):
            out.append(x)
    return out


def cverr(code):
    """The runtime's error value: a NaN carrying its code."""
    return from_bits(0x7FF0000000000000 | code)


# value, the error value in the file, and what our .xls import and the
# workbook class give back (the .xlsx import reads an error cell as an
# empty text)
ERROR_CELLS = [
    (math.inf, "#DIV/0!", math.inf),
    (-math.inf, "#DIV/0!", math.inf),
    (math.nan, "#NUM!", math.nan),
    (cverr(1), "#NULL!", cverr(1)),
    (cverr(3), "#VALUE!", cverr(3)),
    (cverr(4), "#REF!", cverr(4)),
    (cverr(5), "#NAME?", cverr(5)),
    (cverr(7), "#N/A", cverr(7)),
    (cverr(8), "#NUM!", math.nan),
]


# Texts a spreadsheet file holds escaped, or that look like its escapes.
ESCAPE_LIKE_TEXTS = [
    "a\x01b", "cr\r", "\r\n", "nul\x00in", "\x00", "".join(map(chr, range(1, 32))) + "\x7f",
    "_x0041_", "_x005F_", "_x0041_x0042_", "a_x004a_b _X0042_ _x004_ __x0041__", "_xD800_", "中文_x4E2D_",
    " lead", "trail ", "\ttab", "&<>\"'", "]]>",
]


def as_dicts(value):
    if isinstance(value, list):
        return {i: as_dicts(v) for i, v in enumerate(value)}
    if isinstance(value, dict):
        return {k: as_dicts(v) for k, v in value.items()}
    return value


def import_sheet(state, path, selector=None, header=False, index=False, single=False):
    """A workbook's sheet through import/export code 1 (selector: a sheet
    number or a GBK sheet name); (ok, the table or None)."""
    if isinstance(selector, str):
        name = ctypes.create_string_buffer(selector.encode("gbk"))
        selector = ctypes.cast(name, ctypes.c_void_p)
    ok = LIB.VRQ_ImportObj(1, state.L, state.cell, str(path).encode(), selector, None, None,
                           header, index, single, False)
    return ok, (state.value() if ok else None)


class State:
    """A private state with one value cell."""

    def __init__(self):
        self.L = ctypes.create_string_buffer(144)
        SINIT(self.L)
        self.cell = ctypes.create_string_buffer(NIL_CELL, 18)

    def close(self):
        """Frees everything; the state's value-memory counter must come back
        to zero."""
        FREECONTENT(self.L, self.cell)
        GCCOLLECT(self.L, 0)
        SFREEALL(self.L)
        assert int.from_bytes(self.L.raw[40:48], "little", signed=True) == 0

    def tag(self):
        return self.cell.raw[0]

    def value(self):
        """The cell's value, tables as dicts (a 0-based array decodes as a
        list)."""
        fd, path = tempfile.mkstemp(suffix=".stm")
        os.close(fd)
        try:
            assert self.export_file(path, type_code=2)
            with open(path, "rb") as f:
                return as_dicts(pyVRQ.DecodeStream(f.read()))
        finally:
            os.unlink(path)

    def set(self, value):
        data = pyVRQ.EncodeStream(value)
        assert LIB.VRQ_ImportObjFromMem(2, self.L, self.cell, data, len(data), None, None, None,
                                        False, False, False, False)

    def import_file(self, path, header=False, index=False, single=False, type_code=0):
        return LIB.VRQ_ImportObj(type_code, self.L, self.cell, str(path).encode(), None, None, None,
                                 header, index, single, False)

    def import_text(self, data, header=False, index=False, single=False):
        return LIB.VRQ_ImportObjFromMem(0, self.L, self.cell, data, len(data), None, None, None,
                                        header, index, single, False)

    def export_file(self, path, header=False, index=False, row_order=None, type_code=0):
        order = None
        if row_order is not None:
            order = (ctypes.c_int32 * len(row_order))(*row_order)
        return LIB.VRQ_ExportObj(type_code, self.L, self.cell, str(path).encode(), order, header, index)
