"""Array tests, key insertion and the extract check of the table-shape
functions, called by their plain C names on values made from Python."""
import ctypes

import pytest

from table_files_lib import LIB, NIL_CELL, State

_p = ctypes.c_void_p
for name in ("VRQ_IsNNArray", "VRQ_IsNSArray"):
    getattr(LIB, name).argtypes = [_p]
    getattr(LIB, name).restype = ctypes.c_bool
LIB.VRQ_IsNTArray.argtypes = [_p, ctypes.c_int32]
LIB.VRQ_IsNTArray.restype = ctypes.c_bool
LIB.VRQ_InsertIndex.argtypes = [_p, _p, _p, _p, ctypes.c_uint32]
LIB.VRQ_InsertIndex.restype = _p
LIB.VRQ_InsertField.argtypes = [_p, _p, _p, _p, ctypes.c_uint32]
LIB.VRQ_InsertField.restype = None
LIB.VRQ_CheckCanBeExtract.argtypes = [_p, _p]
LIB.VRQ_CheckCanBeExtract.restype = ctypes.c_int32

KEEP = 0xFFFFFFFF
TABLE = 5


class Cells:
    """Extra value cells on the state, released at the end."""

    def __init__(self, state):
        self.state = state
        self.cells = []

    def make(self, value):
        cell = ctypes.create_string_buffer(NIL_CELL, 18)
        self.cells.append(cell)
        if value is not None:
            saved = self.state.cell
            self.state.cell = cell
            try:
                self.state.set(value)
            finally:
                self.state.cell = saved
        return cell

    def free(self):
        for c in self.cells:
            LIB.VRQ_FreeObjectContent(self.state.L, c)


def values(table):
    """The table without nil cells (decoding cannot tell a nil cell from a
    missing key)."""
    return {k: v for k, v in table.items() if v is not None}


@pytest.fixture
def st():
    s = State()
    yield s
    s.close()


@pytest.fixture
def cells(st):
    c = Cells(st)
    yield c
    c.free()


@pytest.mark.parametrize("value, numbers, texts, tables", [
    ({0: 1, 1: 2.5, 2: 3_000_000_000}, True, False, False),
    ({}, True, True, True),
    ({1: 1}, False, False, False),              # no key 0
    ({0: 1, 2: 2}, False, False, False),        # a gap
    ({0: 1, "x": 2}, False, False, False),
    ({-1: 1, 0: 2}, False, False, False),
    ({0: "a", 1: "b"}, False, True, False),
    ({0: "a", 1: 2}, False, False, False),
    ({0: {}, 1: {"a": 1}}, False, False, True),
    ("text", False, False, False),
])
def test_plain_arrays(st, value, numbers, texts, tables):
    st.set(value)
    assert LIB.VRQ_IsNNArray(st.cell) is numbers
    assert LIB.VRQ_IsNSArray(st.cell) is texts
    assert LIB.VRQ_IsNTArray(st.cell, TABLE) is tables


def test_number_insert_shifts_the_run(st, cells):
    st.set({0: "a", 1: "b", 2: "c", 5: "d"})
    assert LIB.VRQ_InsertIndex(st.L, st.cell, cells.make(1), None, KEEP)
    assert values(st.value()) == {0: "a", 2: "b", 3: "c", 5: "d"}
    # With a type the new cell gets it; a free key is just made.
    assert LIB.VRQ_InsertIndex(st.L, st.cell, cells.make(0), None, TABLE)
    assert values(st.value()) == {0: {}, 1: "a", 3: "b", 4: "c", 5: "d"}
    assert LIB.VRQ_InsertIndex(st.L, st.cell, cells.make(9), None, TABLE)
    assert values(st.value()) == {0: {}, 1: "a", 3: "b", 4: "c", 5: "d", 9: {}}


def test_number_insert_grows_the_table_without_losing_values(st, cells):
    st.set({i: f"v{i}" for i in range(100)})
    assert LIB.VRQ_InsertIndex(st.L, st.cell, cells.make(3), None, KEEP)
    assert values(st.value()) == {**{i: f"v{i}" for i in range(3)}, **{i + 1: f"v{i}" for i in range(3, 100)}}


def test_a_run_up_to_the_largest_key_changes_nothing(st, cells):
    top = 2**63 - 1
    st.set({top - 1: "a", top: "b"})
    assert not LIB.VRQ_InsertIndex(st.L, st.cell, cells.make(top - 1), None, KEEP)
    assert not LIB.VRQ_InsertIndex(st.L, st.cell, cells.make(top), None, KEEP)
    assert st.value() == {top - 1: "a", top: "b"}


def test_text_insert_before_a_key(st, cells):
    st.set({"a": 1, "b": 2, "c": 3})
    assert LIB.VRQ_InsertIndex(st.L, st.cell, cells.make("x"), cells.make("b"), KEEP)
    assert list(st.value()) == ["a", "x", "b", "c"]
    assert LIB.VRQ_InsertIndex(st.L, st.cell, cells.make("y"), cells.make("a"), KEEP)
    assert LIB.VRQ_InsertIndex(st.L, st.cell, cells.make("z"), cells.make("missing"), KEEP)
    assert list(st.value()) == ["y", "a", "x", "b", "c", "z"]
    # An existing key, and keys that are neither numbers nor texts, give null.
    assert not LIB.VRQ_InsertIndex(st.L, st.cell, cells.make("b"), None, KEEP)
    assert not LIB.VRQ_InsertIndex(st.L, st.cell, cells.make({}), None, KEEP)
    assert not LIB.VRQ_InsertIndex(st.L, st.cell, cells.make(1.5), None, KEEP)
    assert list(st.value()) == ["y", "a", "x", "b", "c", "z"]


def test_text_insert_into_a_table_that_must_grow(st, cells):
    keys = [f"k{i}" for i in range(40)]
    st.set(dict.fromkeys(keys, 1))
    assert LIB.VRQ_InsertIndex(st.L, st.cell, cells.make("new"), cells.make("k0"), KEEP)
    assert list(st.value()) == ["new", *keys]


def test_insert_into_something_else_gives_null(st, cells):
    st.set([1, 2])
    for target in (cells.make(5), cells.make("t"), cells.make(None)):
        assert not LIB.VRQ_InsertIndex(st.L, target, cells.make(0), None, KEEP)


def test_insert_field_into_every_row(st, cells):
    st.set({0: {"a": 1, "b": 2}, 1: {"b": 3}, 2: 7, "r": {0: 5}})
    LIB.VRQ_InsertField(st.L, st.cell, cells.make("n"), cells.make("b"), KEEP)
    got = st.value()
    assert list(got[0]) == ["a", "n", "b"] and list(got[1]) == ["n", "b"]
    assert got[2] == 7 and set(got["r"]) == {0, "n"} and got["r"][0] == 5


@pytest.mark.parametrize("value, expected", [
    ({0: {"a": {1: 2}}}, 1),
    ({0: {"a": 1}, 1: {"b": {"c": 1}}}, 1),
    ({0: {"a": {}}}, 0),
    ({0: {"a": 1}}, 0),
    ({0: {"a": {1: 2}}, 1: 5}, 0),
    ({0: {"a": {1: 2}}, "s": {}}, 0),
    ({}, 0),
    (5, 0),
])
def test_check_can_be_extract(st, value, expected):
    st.set(value)
    assert LIB.VRQ_CheckCanBeExtract(st.L, st.cell) == expected
