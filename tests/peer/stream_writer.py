"""Writer of the binary value stream format (the test server's own)."""

from __future__ import annotations

import math
import struct
from typing import Any

from .value_types import (
    INT32_MAX,
    INT32_MIN,
    INT64_MAX,
    INT64_MIN,
    Int64,
    Interned,
    MAX_DEPTH,
    MISSING_DOUBLE,
    MISSING_INT32,
    MISSING_INT64,
    Matrix,
    RawValue,
    StreamError,
    TAG_BINARY,
    TAG_COMPACT,
    TAG_DOUBLE,
    TAG_GRAPH,
    TAG_GRAPH_GROUP,
    TAG_INT32,
    TAG_INT64,
    TAG_INTERNED,
    TAG_MATRIX,
    TAG_NATIVE,
    TAG_NIL,
    TAG_PACKED,
    TAG_STRING,
    TAG_TABLE,
    TAG_TYPED_ARRAY,
    TAG_UTF16,
    TypedArray,
    gbk_bytes,
    table_items,
    tag_of,
    _F64,
    _I32,
    _I64,
    _U32,
)


class Encoder:
    def __init__(self, text: str = "gbk") -> None:
        if text not in ("gbk", "utf16"):
            raise ValueError("text must be 'gbk' or 'utf16'")
        self.text = text
        self.out = bytearray()
        self.depth = 0

    # plain pieces
    def u8(self, v: int) -> None:
        self.out.append(v & 0xFF)

    def u32(self, v: int) -> None:
        self.out += _U32.pack(v & 0xFFFFFFFF)

    def i32(self, v: int) -> None:
        self.out += _I32.pack(v)

    def i64(self, v: int) -> None:
        self.out += _I64.pack(v)

    def f64(self, v: float) -> None:
        self.out += _F64.pack(v)

    def gbk_text(self, s: str) -> None:
        b = gbk_bytes(s)
        self.u32(len(b))
        self.out += b + b"\0"

    def utf16_text(self, s: str) -> None:
        b = s.encode("utf-16-le", "surrogatepass")
        self.u32(len(b) // 2)
        self.out += b + b"\0\0"

    # values
    def value(self, v: Any) -> None:
        self.depth += 1
        if self.depth > MAX_DEPTH:
            raise StreamError("value nested too deeply")
        try:
            self._value(v)
        finally:
            self.depth -= 1

    def _value(self, v: Any) -> None:
        if isinstance(v, RawValue):
            self.out += v
            return
        tag = tag_of(v, self.text)
        if tag == TAG_PACKED:
            self.u8(TAG_PACKED)
            self.packed_body(v.rows, v.fields)
            return
        if tag == TAG_COMPACT:
            self.u8(TAG_COMPACT)
            self.compact_body(v.value)
            return
        self.u8(tag)
        if tag == TAG_NIL:
            return
        if tag == TAG_INT32:
            self.i32(int(v))
        elif tag == TAG_INT64:
            if not INT64_MIN <= v <= INT64_MAX:
                raise StreamError(f"integer {v} out of the int64 range")
            self.i64(int(v))
        elif tag == TAG_DOUBLE:
            self.f64(v)
        elif tag in (TAG_STRING, TAG_INTERNED):
            self.gbk_text(v)
        elif tag == TAG_UTF16:
            self.utf16_text(v)
        elif tag == TAG_BINARY:
            b = bytes(v)
            self.u32(len(b))
            self.out += b
        elif tag == TAG_TABLE:
            self.table_body(v)
        elif tag == TAG_MATRIX:
            self.matrix_body(v)
        elif tag == TAG_TYPED_ARRAY:
            self.typed_array_body(v)
        elif tag == TAG_GRAPH:
            self.u32(v.style)
            name = bytes(v.name)[:32]
            self.out += name + b"\0" * (32 - len(name))
            self.table_body(v.prop)
            self.packed_body(v.data, None)
        elif tag == TAG_GRAPH_GROUP:
            self.table_body(v.prop)
            self.table_body(v.data)
        elif tag == TAG_NATIVE:
            self.value({"type": v.type_name, "content": v.content})

    def key(self, k: Any) -> None:
        if isinstance(k, str):
            self.u8(TAG_INTERNED)
            self.gbk_text(k)
        elif isinstance(k, Int64) or not INT32_MIN <= k <= INT32_MAX:
            self.u8(TAG_INT64)
            self.i64(int(k))
        else:
            self.u8(TAG_INT32)
            self.i32(int(k))

    def table_body(self, table: Any) -> None:
        items = table_items(table)
        self.u32(len(items))
        for k, v in items:
            self.key(k)
            self.value(v)

    def matrix_body(self, m: Matrix) -> None:
        cols = len(m.columns)
        if cols < 1:
            raise StreamError("a matrix needs at least one column")
        for row in m.rows:
            if len(row) != cols:
                raise StreamError("matrix row of the wrong width")
        self.u32(cols)
        self.u32(len(m.rows))
        for v in m.columns:
            self.value(v)
        for row in m.rows:
            for v in row:
                self.value(v)

    def typed_array_body(self, a: TypedArray) -> None:
        if a.elem_type not in (0, 1, 20):
            raise StreamError("typed array element type must be 0, 1 or 20")
        if not 1 <= len(a.shape) <= 64:
            raise StreamError("typed array needs 1 to 64 dimensions")
        count = math.prod(a.shape)
        if len(a.values) != count:
            raise StreamError("typed array values do not match its shape")
        self.u32(a.elem_type)
        self.u32(len(a.shape))
        for extent in a.shape:
            self.i64(extent)
        fmt = {0: "i", 1: "d", 20: "q"}[a.elem_type]
        self.out += struct.pack(f"<{count}{fmt}", *a.values)

    # packed table (tag 133)
    def packed_body(self, rows: Any, fields: list | None) -> None:
        keyed = _rows_by_key(rows)
        if not keyed:
            self.u32(0)
            return
        if fields is None:
            first = keyed[0][1]
            names = [k for k in first if isinstance(k, str)]
            fields = [(name, packed_field_type([r for _, r in keyed], name, self.text)) for name in names]
        if not fields:
            self.u32(0)
            return
        self.u32(len(keyed))
        self.u32(len(fields))
        for name, ftype in fields:
            self.u8(ftype)
            self.gbk_text(name)
        for _, row in keyed:
            for name, ftype in fields:
                self.packed_cell(ftype, row.get(name))

    def packed_cell(self, ftype: int, v: Any) -> None:
        t = tag_of(v, self.text)
        if ftype == TAG_INT32:
            if t == TAG_INT32:
                self.i32(int(v))
            elif t == TAG_DOUBLE and math.isfinite(v):
                self.u32(_nudge_trunc(v))
            elif t == TAG_INT64:
                self.u32(int(float(v)) & 0xFFFFFFFF)
            else:
                self.i32(MISSING_INT32)
        elif ftype == TAG_DOUBLE:
            if t == TAG_DOUBLE:
                self.f64(v)
            elif t in (TAG_INT32, TAG_INT64):
                self.f64(float(v))
            else:
                self.f64(MISSING_DOUBLE)
        elif ftype == TAG_INT64:
            if t in (TAG_INT32, TAG_INT64):
                self.i64(int(v))
            elif t == TAG_DOUBLE and math.isfinite(v):
                self.out += struct.pack("<Q", _nudge_trunc(v, 64))
            else:
                self.i64(MISSING_INT64)
        elif ftype in (TAG_STRING, TAG_INTERNED):
            if t == ftype:
                self.gbk_text(v)
            else:
                self.u32(0xFFFFFFFF)
        elif ftype == TAG_UTF16:
            if t == TAG_UTF16:
                self.utf16_text(v)
            else:
                self.u32(0xFFFFFFFF)
        # any other field type carries nothing

    # compact array (tag 144)
    def compact_body(self, value: Any) -> None:
        keys, elems = _compact_elements(value)
        tags = [tag_of(e, self.text) for e in elems]
        uniform = all(t == tags[0] for t in tags)
        two_d = uniform and tags[0] == TAG_TABLE and _compact_rows(elems) is not None
        names = [k for k in keys if isinstance(k, str)]
        strings = bytearray()
        main = bytearray()

        def name_pair(name: str) -> bytes:
            b = gbk_bytes(name)
            pair = _U32.pack(len(strings)) + _U32.pack(len(b))
            strings.extend(b)
            return pair

        def cell(v: Any, write_type: bool) -> None:
            t = tag_of(v, self.text)
            if write_type:
                main.append(t)
            if t == TAG_INT32:
                main.extend(_I32.pack(int(v)))
            elif t == TAG_DOUBLE:
                main.extend(_F64.pack(v))
            elif t == TAG_INT64:
                main.extend(_I64.pack(int(v)))
            elif t == TAG_NIL:
                pass
            else:
                if t == TAG_STRING:
                    data = gbk_bytes(v)
                elif t == TAG_BINARY:
                    data = bytes(v)
                elif t == TAG_UTF16:
                    data = v.encode("utf-16-le", "surrogatepass")
                else:
                    data = encode(v, text=self.text)
                main.extend(_U32.pack(len(strings)) + _U32.pack(len(data)))
                strings.extend(data)

        if not two_d:
            header = [len(elems), 0, len(names), tags[0] if uniform else 0, 1 if uniform else 0]
            pairs = b"".join(name_pair(n) for n in names)
            main.extend(pairs)
            for e in elems:
                cell(e, not uniform)
        else:
            row_keys, rows = _compact_rows(elems)
            cols = len(row_keys)
            row_names = [k for k in row_keys if isinstance(k, str)]
            col_tags = [tag_of(rows[0][k], self.text) for k in row_keys]
            cols_uniform = all(tag_of(r[k], self.text) == col_tags[i] for r in rows for i, k in enumerate(row_keys))
            header = [len(elems), cols, len(names), len(row_names), cols if cols_uniform else 0]
            main.extend(b"".join(name_pair(n) for n in names))
            main.extend(b"".join(name_pair(n) for n in row_names))
            if cols_uniform:
                main.extend(bytes(col_tags))
            for r in rows:
                for k in row_keys:
                    cell(r[k], not cols_uniform)
        string_offset = 28 + len(main)
        total = string_offset + len(strings)
        self.out += struct.pack("<7I", *header, total, string_offset)
        self.out += main
        self.out += strings


def _nudge_trunc(v: float, bits: int = 32) -> int:
    """A double moved 1e-6 away from zero, truncated, low ``bits`` bits kept."""
    return int(v + 1e-6 if v > 0 else v - 1e-6) & ((1 << bits) - 1)


def _rows_by_key(rows: Any) -> list:
    if isinstance(rows, (list, tuple)):
        items = list(enumerate(rows))
    else:
        items = [(k, v) for k, v in rows.items() if isinstance(k, int)]
        items.sort(key=lambda kv: kv[0])
    return [(k, v) for k, v in items if isinstance(v, dict)]


def packed_field_type(rows: list, name: str, text: str = "gbk") -> int:
    """The field type a packed table gives the column ``name``."""
    seen_int32 = seen_int64 = False
    for row in rows:
        v = row.get(name)
        if v is None:
            continue
        t = tag_of(v, text)
        if t == TAG_INT32:
            seen_int32 = True
        elif t == TAG_INT64:
            seen_int64 = True
        else:
            return t
    if seen_int64:
        return TAG_INT64
    return TAG_INT32 if seen_int32 else TAG_NIL


_COMPACT_CELL_TAGS = {TAG_INT32, TAG_DOUBLE, TAG_STRING, TAG_TABLE, TAG_NIL, TAG_BINARY, TAG_INT64, TAG_UTF16}


def _compact_elements(value: Any) -> tuple:
    if isinstance(value, (list, tuple)):
        keys, elems = list(range(len(value))), list(value)
    elif isinstance(value, dict):
        keys = list(value)
        if all(isinstance(k, str) for k in keys):
            elems = list(value.values())
        elif all(type(k) is int for k in keys) and sorted(keys) == list(range(len(keys))):
            keys = list(range(len(keys)))
            elems = [value[k] for k in keys]
        else:
            raise StreamError("table keys do not qualify for a compact array")
    else:
        raise StreamError("a compact array is made from a table")
    if not elems:
        raise StreamError("an empty table does not qualify for a compact array")
    for e in elems:
        if isinstance(e, Interned) or tag_of(e) not in _COMPACT_CELL_TAGS:
            raise StreamError("element type does not qualify for a compact array")
    return keys, elems


def _compact_rows(elems: list) -> tuple | None:
    """(column keys, rows as dicts) when the tables qualify for two dimensions."""
    rows = [dict(enumerate(e)) if isinstance(e, (list, tuple)) else e for e in elems]
    first = list(rows[0])
    if not first:
        return None
    if not (all(isinstance(k, str) for k in first) or first == list(range(len(first)))):
        return None
    for r in rows[1:]:
        if list(r) != first:
            return None
    return first, rows


def encode(value: Any, *, text: str = "gbk") -> bytes:
    """One complete value in the binary value stream format."""
    enc = Encoder(text)
    enc.value(value)
    return bytes(enc.out)
