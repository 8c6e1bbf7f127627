"""The module's import/export entry points as a host calls them (plain C
names through ctypes), on a private language state with one value cell, for
the table-file benchmarks."""

import ctypes

import pyVRQ

LIB = ctypes.CDLL(pyVRQ.__file__)
_p, _b = ctypes.c_void_p, ctypes.c_bool
LIB.VRQ_ImportObj.argtypes = [ctypes.c_int32, _p, _p, ctypes.c_char_p, _p, _p, _p, _b, _b, _b, _b]
LIB.VRQ_ImportObj.restype = _b
LIB.VRQ_ExportObj.argtypes = [ctypes.c_int32, _p, _p, ctypes.c_char_p, _p, _b, _b]
LIB.VRQ_ExportObj.restype = _b
LIB.VRQ_SInit.argtypes = LIB.VRQ_SFreeAll.argtypes = [_p]
LIB.VRQ_GCCollect.argtypes = [_p, ctypes.c_int]
LIB.VRQ_FreeObjectContent.argtypes = [_p, _p]


class TableState:
    """A state and its value cell; close() frees both."""

    def __init__(self):
        self.L = ctypes.create_string_buffer(144)
        LIB.VRQ_SInit(self.L)
        self.cell = ctypes.create_string_buffer(bytes([10]) + bytes(16) + bytes([1]), 18)

    def import_file(self, type_code, path, header=True):
        return LIB.VRQ_ImportObj(type_code, self.L, self.cell, path.encode(), None, None, None, header, False,
                                 False, False)

    def export_file(self, type_code, path, header=True):
        return LIB.VRQ_ExportObj(type_code, self.L, self.cell, path.encode(), None, header, False)

    def close(self):
        LIB.VRQ_FreeObjectContent(self.L, self.cell)
        LIB.VRQ_GCCollect(self.L, 0)
        LIB.VRQ_SFreeAll(self.L)


def import_once(type_code, path):
    """One import of the file with a header into a fresh state, then freed."""
    state = TableState()
    try:
        assert state.import_file(type_code, path)
    finally:
        state.close()
