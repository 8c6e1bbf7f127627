"""Values written to DBF read back as themselves, through the module's own
import and through python3-dbf: integer columns whose names speak of dates,
nil and missing cells beside numbers and texts, and field names that come
out the same once cut to 10 bytes or upper-cased. python3-dbf reads plain
dBASE III files, so the date-time ('T') fields are read back by the module
alone."""
import struct

import dbf
import pytest

from table_files_lib import State

DBF = 8
MISSING = object()


@pytest.fixture
def st():
    s = State()
    yield s
    s.close()


def stored_fields(path):
    """(name, type, width, decimals) of each field descriptor, the name as
    text up to its NUL."""
    data = path.read_bytes()
    header_length = struct.unpack_from("<H", data, 8)[0]
    fields = []
    for i in range((header_length - 33) // 32):
        name, typ, _, width, dec = struct.unpack_from("<11scIBB", data, 32 + 32 * i)
        assert b"\0" in name  # readers look for the NUL within 11 bytes
        fields.append((name.split(b"\0")[0].decode("gbk"), typ.decode(), width, dec))
    return fields


def python_dbf(path):
    """python3-dbf's field names and records."""
    table = dbf.Table(str(path), codepage="cp936")
    with table.open(dbf.READ_ONLY):
        return list(table.field_names), [tuple(r) for r in table]


@pytest.mark.parametrize("name, values, kind", [
    # Names that speak of dates or times over integers that are no day
    # numbers of 1970 .. 2073: number fields.
    ("DAYS", [-1000000, 5, 0], ("N", 10, 0)),
    ("RUNTIME", [2**40, 3], ("N", 20, 5)),
    ("TIMEOUT", [30, 0, -1], ("N", 10, 0)),
    ("UPDATE_CNT", [19991231, 1], ("N", 10, 0)),
    ("TRADEDATE", [44197, 63556], ("N", 10, 0)),
    ("DAY", [25568, 44197], ("N", 10, 0)),
    ("DATE", [44197.5, 1e9], ("N", 20, 5)),
    # Day numbers within the range stay date-time fields.
    ("TRADEDATE", [44197, 44198], ("T", 14, 0)),
    ("DAY", [25569, 63555], ("T", 14, 0)),
    ("UPDATETIME", [2**31 + 0, 44197.25], ("N", 20, 5)),
    ("UPDATETIME", [44197, 44197.25], ("T", 14, 0)),
])
def test_integers_under_date_names_read_back(st, tmp_path, name, values, kind):
    path = tmp_path / "t.dbf"
    st.set({i: {name: v} for i, v in enumerate(values)})
    assert st.export_file(path, type_code=DBF)
    assert stored_fields(path) == [(name, *kind)]
    assert st.import_file(path, type_code=DBF)
    assert st.value() == {i: {name: float(v)} for i, v in enumerate(values)}
    if kind[0] != "T":
        assert python_dbf(path)[1] == [(v,) for v in values]


@pytest.mark.parametrize("name, values, kind, back", [
    ("V", [1.5, None, 2], ("N", 20, 5), [1.5, None, 2.0]),
    ("V", [1, MISSING, -3], ("N", 10, 0), [1.0, None, -3.0]),
    ("V", [2**40, None, 1e-3], ("N", 20, 5), [2.0**40, None, 1e-3]),
    ("V", [None, MISSING], ("N", 10, 0), [None, None]),
    ("V", ["a", None, "bb"], ("C", 18, 0), ["a", "", "bb"]),
    ("TRADEDATE", [44197, None, MISSING], ("T", 14, 0), [44197.0, None, None]),
])
def test_nil_and_missing_cells_leave_the_type_to_the_other_values(st, tmp_path, name, values, kind, back):
    path = tmp_path / "t.dbf"
    st.set({i: {"K": i} if v is MISSING else {"K": i, name: v} for i, v in enumerate(values)})
    assert st.export_file(path, type_code=DBF)
    assert stored_fields(path) == [("K", "N", 10, 0), (name, *kind)]
    assert st.import_file(path, type_code=DBF)
    assert st.value() == {i: {"K": float(i), name: b} for i, b in enumerate(back)}
    if kind[0] != "T":
        rows = python_dbf(path)[1]
        assert [r[1].rstrip() if isinstance(r[1], str) else r[1] for r in rows] == back


# Two GBK characters whose second bytes are the letters a and A.
LOWER, UPPER = bytes([0x81, 0x61]).decode("gbk"), bytes([0x81, 0x41]).decode("gbk")


@pytest.mark.parametrize("keys, names", [
    (["PRICE_OPEN_1", "PRICE_OPEN_2"], ["PRICE_OPEN", "PRICE_OPE1"]),
    (["x", "X"], ["X", "X1"]),
    (["PRICE_OPEN_1", "PRICE_OPEN_2", "PRICE_OPE1"], ["PRICE_OPEN", "PRICE_OPE2", "PRICE_OPE1"]),
    (["ABCDEFGHIJK", "abc"], ["ABCDEFGHIJ", "ABC"]),
    ([f"ABCDEFGHIJ_{i}" for i in range(11)], ["ABCDEFGHIJ"] + [f"ABCDEFGHI{i}" for i in range(1, 10)] + ["ABCDEFGH10"]),
    (["名称名称名称", "名称名称名"], ["名称名称名", "名称名称1"]),
    (["a名称名称名"], ["A名称名称"]),
    # A second byte is no letter: it keeps its case, yet readers fold it.
    ([LOWER + "x", UPPER + "X"], [LOWER + "X", UPPER + "X1"]),
])
def test_field_names_stay_apart_within_10_bytes(st, tmp_path, keys, names):
    path = tmp_path / "t.dbf"
    st.set({0: {k: i + 1 for i, k in enumerate(keys)}, 1: {k: -i for i, k in enumerate(keys)}})
    assert st.export_file(path, type_code=DBF)
    assert [f[0] for f in stored_fields(path)] == names
    assert st.import_file(path, type_code=DBF)
    assert st.value() == {0: {n: float(i + 1) for i, n in enumerate(names)}, 1: {n: float(-i) for i, n in enumerate(names)}}
    # python3-dbf folds every byte of a name, the second bytes of GBK
    # characters too.
    field_names, rows = python_dbf(path)
    assert field_names == [n.encode("gbk").upper().decode("gbk") for n in names]
    assert rows == [tuple(range(1, len(keys) + 1)), tuple(-i for i in range(len(keys)))]
