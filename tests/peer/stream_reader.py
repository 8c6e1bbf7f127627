"""Reader of the binary value stream format (the test server's own).

Every length and count is checked against the bytes that remain before
anything is built for it, and nesting is bounded by ``MAX_DEPTH``."""

from __future__ import annotations

import struct
from typing import Any

from .value_types import (
    Graph,
    GraphGroup,
    INT64_MAX,
    Int64,
    Interned,
    MAX_DEPTH,
    MAX_ZERO_WIDTH_ITEMS,
    MISSING_DOUBLE,
    MISSING_INT32,
    MISSING_INT64,
    Matrix,
    NativeInstance,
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
    Utf16,
    _F64,
    _I32,
    _I64,
    _U32,
)


class Decoder:
    def __init__(self, data: bytes, pos: int = 0, end: int | None = None, errors: str = "surrogateescape") -> None:
        self.data = bytes(data)
        self.pos = pos
        self.end = len(self.data) if end is None else end
        self.errors = errors
        self.depth = 0

    # checked reads
    def remaining(self) -> int:
        return self.end - self.pos

    def need(self, n: int, what: str = "value") -> None:
        if n < 0 or self.end - self.pos < n:
            raise StreamError(f"stream too short for {what} at offset {self.pos}")

    def take(self, n: int, what: str = "value") -> bytes:
        self.need(n, what)
        b = self.data[self.pos : self.pos + n]
        self.pos += n
        return b

    def u8(self) -> int:
        self.need(1, "a byte")
        b = self.data[self.pos]
        self.pos += 1
        return b

    def i32(self, what: str = "int32") -> int:
        return _I32.unpack(self.take(4, what))[0]

    def u32(self, what: str = "u32") -> int:
        return _U32.unpack(self.take(4, what))[0]

    def i64(self) -> int:
        return _I64.unpack(self.take(8, "int64"))[0]

    def f64(self) -> float:
        return _F64.unpack(self.take(8, "double"))[0]

    def length(self, what: str) -> int:
        n = self.i32(what)
        if n < 0:
            raise StreamError(f"negative {what} at offset {self.pos - 4}")
        return n

    def gbk(self, b: bytes) -> str:
        return b.decode("gbk", self.errors)

    def text_with_nul(self, what: str = "string") -> str:
        n = self.length(f"{what} length")
        b = self.take(n + 1, what)
        return self.gbk(b[:n])

    def utf16_with_nul(self) -> str:
        n = self.length("UTF-16 length")
        b = self.take((n + 1) * 2, "UTF-16 string")
        return b[: 2 * n].decode("utf-16-le", "surrogatepass")

    # values
    def value(self) -> Any:
        self.depth += 1
        if self.depth > MAX_DEPTH:
            raise StreamError("value nested too deeply")
        try:
            return self._value()
        finally:
            self.depth -= 1

    def _value(self) -> Any:
        tag = self.u8()
        if tag == TAG_INT32:
            return self.i32()
        if tag == TAG_DOUBLE:
            return self.f64()
        if tag == TAG_INT64:
            return Int64(self.i64())
        if tag == TAG_STRING:
            return self.text_with_nul()
        if tag == TAG_INTERNED:
            return Interned(self.text_with_nul("interned string"))
        if tag == TAG_UTF16:
            return Utf16(self.utf16_with_nul())
        if tag == TAG_BINARY:
            n = self.length("binary length")
            return self.take(n, "binary")
        if tag == TAG_TABLE:
            self.need(4, "table count")
            n = _I32.unpack_from(self.data, self.pos)[0]
            if n < 0 or 6 * n + 4 > self.remaining():
                raise StreamError(f"table count {n} does not fit the stream")
            return self.table_body()
        if tag == TAG_GRAPH:
            return self.graph_body()
        if tag == TAG_GRAPH_GROUP:
            return GraphGroup(self.table_body(), self.table_body())
        if tag == TAG_MATRIX:
            return self.matrix_body()
        if tag == TAG_TYPED_ARRAY:
            return self.typed_array_body()
        if tag == TAG_PACKED:
            return self.packed_body()
        if tag == TAG_NATIVE:
            return self.native_body()
        if tag == TAG_COMPACT:
            return self.compact_body()
        return None  # tag 10 and every tag without a payload

    def table_body(self) -> dict:
        n = self.length("table count")
        if 6 * n > self.remaining():
            raise StreamError(f"table count {n} does not fit the stream")
        table: dict = {}
        for _ in range(n):
            key_tag = self.data[self.pos] if self.pos < self.end else None
            key = self.value()
            value = self.value()
            if key_tag not in (TAG_INT32, TAG_INTERNED, TAG_INT64):
                continue  # keys of any other type are dropped with their value
            key = int(key) if key_tag != TAG_INTERNED else str(key)
            if table.get(key) is not None:
                raise StreamError(f"duplicate table key {key!r}")
            table[key] = value
        return table

    def graph_body(self) -> Graph:
        self.need(36, "graph header")
        style = self.u32()
        name = self.take(32)
        prop = self.table_body()
        data = self.packed_body()
        return Graph(style, name, prop, data)

    def matrix_body(self) -> Matrix:
        self.need(8, "matrix header")
        cols = self.i32()
        rows = self.i32()
        if cols < 1 or rows < 0:
            raise StreamError(f"matrix of {cols} columns and {rows} rows")
        if (rows + 1) * cols > self.remaining():
            raise StreamError("matrix cells do not fit the stream")
        columns = [self.value() for _ in range(cols)]
        data = [[self.value() for _ in range(cols)] for _ in range(rows)]
        return Matrix(columns, data)

    def typed_array_body(self) -> TypedArray:
        self.need(8, "typed array header")
        elem_type = self.i32()
        dims = self.i32()
        if elem_type not in (0, 1, 20):
            raise StreamError(f"typed array element type {elem_type}")
        if not 1 <= dims <= 64:
            raise StreamError(f"typed array of {dims} dimensions")
        shape = []
        count = 1
        for _ in range(dims):
            extent = self.i64()
            if extent < 0:
                raise StreamError("negative typed array extent")
            count *= extent
            if count > INT64_MAX:
                raise StreamError("typed array too large")
            shape.append(extent)
        size = 4 if elem_type == 0 else 8
        raw = self.take(count * size, "typed array elements")
        fmt = {0: "i", 1: "d", 20: "q"}[elem_type]
        return TypedArray(elem_type, tuple(shape), list(struct.unpack(f"<{count}{fmt}", raw)))

    def native_body(self) -> NativeInstance:
        table = self.value()
        if not isinstance(table, dict) or not isinstance(table.get("type"), str) or not table["type"]:
            raise StreamError("native instance without a type name")
        if type(table["type"]) is not str:
            raise StreamError("native instance type name is not a plain string")
        return NativeInstance(table["type"], table.get("content"))

    def packed_body(self) -> dict:
        rows = self.i32("packed row count")
        if rows < 0:
            raise StreamError("negative packed row count")
        if rows == 0:
            return {}
        nfields = self.i32("packed field count")
        if nfields < 0 or nfields * 6 > self.remaining():
            raise StreamError(f"packed field count {nfields} does not fit the stream")
        fields = []
        for _ in range(nfields):
            self.need(6, "packed field descriptor")
            ftype = self.u8()
            name = self.text_with_nul("packed field name")
            fields.append((ftype, name))
        width = sum({0: 4, 1: 8, 20: 8, 2: 4, 6: 4, 24: 4}.get(t, 0) for t, _ in fields)
        if width == 0 and rows > MAX_ZERO_WIDTH_ITEMS:
            raise StreamError(f"{rows} packed rows without data")
        if width * rows > self.remaining():
            raise StreamError(f"{rows} packed rows do not fit the stream")
        out: dict = {}
        for r in range(rows):
            row: dict = {}
            for ftype, name in fields:
                row[name] = self.packed_cell(ftype)
            out[r] = row
        return out

    def packed_cell(self, ftype: int) -> Any:
        if ftype == TAG_INT32:
            v = self.i32()
            return None if v == MISSING_INT32 else v
        if ftype == TAG_DOUBLE:
            v = self.f64()
            return None if v == MISSING_DOUBLE else v
        if ftype == TAG_INT64:
            v = self.i64()
            return None if v == MISSING_INT64 else Int64(v)
        if ftype in (TAG_STRING, TAG_INTERNED):
            n = self.i32("packed string length")
            if n < 0:
                return None
            b = self.take(n + 1, "packed string")
            s = self.gbk(b[:n])
            return Interned(s) if ftype == TAG_INTERNED else s
        if ftype == TAG_UTF16:
            n = self.i32("packed UTF-16 length")
            if n < 0:
                return None
            b = self.take((n + 1) * 2, "packed UTF-16 string")
            return Utf16(b[: 2 * n].decode("utf-16-le", "surrogatepass"))
        return None

    def compact_body(self) -> dict:
        body = self.pos
        self.need(28, "compact array header")
        n, cols, nnames, word3, word4, total, str_off = struct.unpack_from("<7i", self.data, body)
        if n < 1 or cols < 0 or nnames < 0 or word3 < 0:
            raise StreamError("bad compact array header")
        if total < 28 or total > self.remaining():
            raise StreamError("compact array larger than the stream")
        end = body + total
        if str_off < 0 or str_off > total:
            raise StreamError("compact array string area outside the body")
        strings = body + str_off
        cursor = body + 28

        def names_at(first: int, count: int) -> tuple:
            texts, size = [], 0
            for i in range(count):
                off, ln = struct.unpack_from("<II", self.data, first + 8 * i)
                start = strings + off
                if start + ln > end:
                    raise StreamError("compact array name outside the body")
                texts.append(self.gbk(self.data[start : start + ln]))
                size += ln
            return texts, size

        def read_cell(tag: int) -> Any:
            nonlocal cursor
            sub = Decoder(self.data, cursor, end, self.errors)
            if tag == TAG_INT32:
                v = sub.i32()
            elif tag == TAG_DOUBLE:
                v = sub.f64()
            elif tag == TAG_INT64:
                v = Int64(sub.i64())
            elif tag == TAG_NIL:
                v = None
            else:
                off = sub.u32()
                ln = sub.i32()
                start = strings + off
                if ln < 0 or start + ln > end:
                    raise StreamError("compact array cell data outside the body")
                raw = self.data[start : start + ln]
                if tag == TAG_STRING:
                    v = self.gbk(raw)
                elif tag == TAG_BINARY:
                    v = raw
                elif tag == TAG_UTF16:
                    v = Utf16(raw[: ln // 2 * 2].decode("utf-16-le", "surrogatepass"))
                else:
                    inner = Decoder(raw, errors=self.errors)
                    inner.depth = self.depth
                    v = inner.value()
            cursor = sub.pos
            return v

        def read_tag() -> int:
            nonlocal cursor
            if cursor >= end:
                raise StreamError("compact array cell outside the body")
            t = self.data[cursor]
            cursor += 1
            return t

        def check_count(items: int, width: int) -> None:
            # width: the fewest bytes one item takes in the body
            if width == 0 and items > MAX_ZERO_WIDTH_ITEMS:
                raise StreamError(f"{items} compact array cells without data")
            if items * width > total:
                raise StreamError(f"{items} compact array cells do not fit the body")

        out: dict = {}
        if cols == 0:
            if word4 not in (0, 1):
                raise StreamError("bad compact array type flag")
            if total < 28 + 8 * nnames:
                raise StreamError("compact array too short for its names")
            if nnames not in (0, n):
                raise StreamError("compact array names do not match its elements")
            names, names_size = names_at(cursor, nnames)
            cursor += 8 * nnames
            empty_tables = word4 == 0 and total == 28 + 8 * nnames + names_size
            check_count(n, 0 if empty_tables else _cell_width(word3 & 0xFF) if word4 else 1)
            for i in range(n):
                key = names[i] if nnames else i
                if word4 == 1:
                    out[key] = read_cell(word3 & 0xFF)
                elif empty_tables:
                    out[key] = {}
                else:
                    out[key] = read_cell(read_tag())
        else:
            if word4 not in (0, cols):
                raise StreamError("bad compact array column type count")
            if total < 28 + 8 * (nnames + word3) + word4:
                raise StreamError("compact array too short for its names")
            if nnames not in (0, n) or word3 not in (0, cols):
                raise StreamError("compact array names do not match its shape")
            outer, _ = names_at(cursor, nnames)
            inner_names, _ = names_at(cursor + 8 * nnames, word3)
            cursor += 8 * (nnames + word3)
            col_tags = list(self.data[cursor : cursor + word4])
            cursor += word4
            if len(set(inner_names)) != len(inner_names):
                raise StreamError("duplicate column name in a compact array")
            col_keys = inner_names if word3 else list(range(cols))
            width = sum(_cell_width(t) for t in col_tags) if word4 else cols
            check_count(n * cols if width == 0 else n, width)
            for r in range(n):
                key = outer[r] if nnames else r
                if key in out:
                    raise StreamError(f"duplicate row key {key!r} in a compact array")
                row = {}
                for c, ck in enumerate(col_keys):
                    row[ck] = read_cell(col_tags[c] if word4 else read_tag())
                out[key] = row
        self.pos = end
        return out


def _cell_width(tag: int) -> int:
    """Bytes a compact-array cell of ``tag`` takes outside the string area."""
    return {TAG_INT32: 4, TAG_NIL: 0}.get(tag, 8)


def decode_prefix(data: bytes, pos: int = 0, *, errors: str = "surrogateescape") -> tuple:
    """(value, position after it) for the value starting at ``pos``."""
    dec = Decoder(data, pos, errors=errors)
    if dec.remaining() <= 0:
        raise StreamError("empty stream")
    try:
        value = dec.value()
    except RecursionError:
        raise StreamError("value nested too deeply") from None
    return value, dec.pos


def decode(data: bytes, *, exact: bool = False, errors: str = "surrogateescape") -> Any:
    """The first value of a stream; with ``exact`` no byte may follow it."""
    value, end = decode_prefix(data, 0, errors=errors)
    if exact and end != len(data):
        raise StreamError(f"{len(data) - end} bytes after the value")
    return value
