"""What the workbook class saves as .xlsx reads back as it was, through
openpyxl and through the class's own load, whatever locale the host set:
every double in the fewest digits that read back, with a point; numbers
that are not finite as the error cells the table export writes; texts and
comments that hold control characters or look like the format's escapes.
The texts the table export writes load through the class as written. The
small host program sets and reads the cells through the sheet methods."""
import locale
import math
import os
import pathlib
import re
import struct
import subprocess
import zipfile

import openpyxl
import pytest
import pyVRQ
import xlrd
import xlwt
from openpyxl.utils.escape import unescape

from table_files_lib import EDGE_DOUBLES, ERROR_CELLS, ESCAPE_LIKE_TEXTS, State, bits, finite_doubles

HOST = pathlib.Path(pyVRQ.__file__).resolve().parent.parent / "tests" / "documents" / "vrq-plugin-host"

# The host takes its locale from the environment, as a host that calls
# setlocale(LC_ALL, "") does; the last two write reals with a comma.
LOCALES = ["C.UTF-8", "de_DE.UTF-8", "tr_TR.UTF-8"]


def need_locale(name):
    """Skips unless the locale is there (setting it here proves it, as the
    host's own setlocale would succeed)."""
    previous = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, name)
    except locale.Error:
        pytest.skip(f"no {name} locale")
    finally:
        locale.setlocale(locale.LC_ALL, previous)


def host(*args, lang="C.UTF-8", cells=()):
    """Runs the host with cells ((column, row, kind, value) as --put reads
    them; a text as str, given as UTF-8, or as bytes) on its standard input;
    what it printed."""
    lines = []
    for col, row, kind, value in cells:
        if kind == "n":
            payload = struct.unpack("<Q", bits(value))[0].to_bytes(8).hex()
        else:
            payload = (value if isinstance(value, bytes) else value.encode()).hex()
        lines.append(f"{col} {row} {kind} {payload}\n")
    run = subprocess.run([str(HOST), *map(str, args)], input="".join(lines), capture_output=True, text=True,
                         env=dict(os.environ, LC_ALL=lang), timeout=300)
    assert run.returncode == 0, run.stderr
    return run.stdout


def loaded(path, lang="C.UTF-8"):
    """The first sheet as the class loads it: {(column, row, kind): value},
    reals as floats, texts, formulas and comments as str."""
    out = {}
    for line in host("--dump", path, lang=lang).splitlines():
        col, row, kind, payload = line.split()
        if kind == "n":
            value = struct.unpack(">d", bytes.fromhex(payload))[0]
        elif kind == "i":
            value = int(payload)
        else:
            value = bytes.fromhex(payload).decode()
        out[int(col), int(row), kind] = value
    return out


def significant(text):
    """The significant digits of a number's text."""
    return re.sub(r"[eE].*", "", text).lstrip("-").replace(".", "").strip("0") or "0"


WIDTH = 40


@pytest.mark.parametrize("lang", LOCALES)
def test_every_double_reads_back_bit_for_bit(tmp_path, lang):
    need_locale(lang)
    values = EDGE_DOUBLES + finite_doubles(10000, 73)
    cells = [(i % WIDTH + 1, i // WIDTH + 1, "n", v) for i, v in enumerate(values)]
    # The edge values again as the cached values of formulas, on rows of
    # their own.
    below = len(values) // WIDTH + 2
    for i, v in enumerate(EDGE_DOUBLES):
        cells += [(i + 1, below, "n", v), (i + 1, below, "f", f"{i}+1")]
    path = tmp_path / "numbers.xlsx"
    host("--put", path, lang=lang, cells=cells)

    ws = openpyxl.load_workbook(path, data_only=True).active
    theirs = [(c, r, v, ws.cell(r, c).value) for c, r, kind, v in cells if kind == "n"]
    ours = loaded(path, lang)
    wrong = [(c, r, v, got) for c, r, v, got in theirs if bits(float(got)) != bits(v)]
    assert not wrong, f"{len(wrong)} of {len(theirs)} through openpyxl, as {wrong[:5]}"
    wrong = [(c, r, v) for c, r, v, _ in theirs if bits(ours.get((c, r, "n"), math.nan)) != bits(v)]
    assert not wrong, f"{len(wrong)} of {len(theirs)} through the class, as {wrong[:5]}"
    assert [ours[i + 1, below, "f"] for i in range(len(EDGE_DOUBLES))] == [f"{i}+1" for i in range(len(EDGE_DOUBLES))]

    # Each in the fewest digits that read back: the digits Python's repr
    # gives.
    sheet = zipfile.ZipFile(path).read("xl/worksheets/sheet1.xml").decode()
    texts = re.findall(r"<v>([^<]*)</v>", sheet)
    assert len(texts) == len(theirs)
    assert [significant(t) for t in texts] == [significant(repr(v)) for _, _, v, _ in theirs]


def test_the_host_locale_changes_no_part_of_the_file(tmp_path):
    # The workbook the host builds has widths, heights and a font size that
    # are not whole.
    parts = {}
    for lang in ("C.UTF-8", "de_DE.UTF-8"):
        need_locale(lang)
        path = tmp_path / f"{lang}.xlsx"
        host(path, lang=lang)
        with zipfile.ZipFile(path) as z:
            parts[lang] = {n: z.read(n) for n in z.namelist() if n != "docProps/core.xml"}  # the time of writing
        assert openpyxl.load_workbook(path)["data"]["B2"].value == 2.5
    assert parts["de_DE.UTF-8"] == parts["C.UTF-8"]


def test_numbers_that_are_not_finite_are_saved_as_error_cells(tmp_path):
    # The class keeps such numbers as numbers when an Excel 97-2003 file
    # holds them; saved as .xlsx they are the error cells the table export
    # writes, and load back as the values of those errors.
    wb = xlwt.Workbook()
    ws = wb.add_sheet("s")
    for i, (v, _, _) in enumerate(ERROR_CELLS):
        ws.write(0, i, v)
    src, out = tmp_path / "src.xls", tmp_path / "out.xlsx"
    wb.save(str(src))
    before = loaded(src)
    assert [bits(before[i + 1, 1, "n"]) for i in range(len(ERROR_CELLS))] == [bits(v) for v, _, _ in ERROR_CELLS]
    host("--copy", src, out)

    cells = openpyxl.load_workbook(out, data_only=True).active[1]
    assert [(c.value, c.data_type) for c in cells] == [(text, "e") for _, text, _ in ERROR_CELLS]
    after = loaded(out)
    for i, (_, _, back) in enumerate(ERROR_CELLS):
        got = after[i + 1, 1, "n"]
        assert math.isnan(got) if back is math.nan else bits(got) == bits(back), i


def test_texts_the_table_export_writes_load_as_written(tmp_path):
    state = State()
    try:
        state.set({0: dict(enumerate(ESCAPE_LIKE_TEXTS))})
        path = tmp_path / "texts.xlsx"
        assert state.export_file(path, type_code=1)
    finally:
        state.close()
    ours = loaded(path)
    assert [ours.get((i + 1, 1, "s")) for i in range(len(ESCAPE_LIKE_TEXTS))] == ESCAPE_LIKE_TEXTS


def test_texts_and_comments_the_class_saves_load_as_they_were(tmp_path):
    # Each text as a cell's text, a comment and a formula's value.
    cells = []
    for i, text in enumerate(ESCAPE_LIKE_TEXTS):
        cells += [(i + 1, 1, "s", text), (i + 1, 2, "n", 1.0), (i + 1, 2, "c", text),
                  (i + 1, 3, "s", text), (i + 1, 3, "f", f'"{i}"')]
    path, again = tmp_path / "texts.xlsx", tmp_path / "again.xlsx"
    host("--put", path, cells=cells)
    first = loaded(path)
    for row, kind in ((1, "s"), (2, "c"), (3, "s")):
        assert [first[i + 1, row, kind] for i in range(len(ESCAPE_LIKE_TEXTS))] == ESCAPE_LIKE_TEXTS, (row, kind)
    host("--copy", path, again)
    assert loaded(again) == first
    # openpyxl opens the file (a raw control character in a comment or a
    # formula's value made it fail) and leaves the escapes there to its
    # decoder.
    ws = openpyxl.load_workbook(path, data_only=True).active
    assert [unescape(ws.cell(2, i + 1).comment.text) for i in range(len(ESCAPE_LIKE_TEXTS))] == ESCAPE_LIKE_TEXTS
    assert [unescape(ws.cell(3, i + 1).value) for i in range(len(ESCAPE_LIKE_TEXTS))] == ESCAPE_LIKE_TEXTS


# Texts at the cell limit of 32,767 characters, which both formats count in
# UTF-16 units: each with what a cell holds of it.
LONG_TEXTS = [
    ("中" * 32767, "中" * 32767),
    ("a" * 32767, "a" * 32767),
    ("😀" * 16383 + "a", "😀" * 16383 + "a"),
    # one unit over: the text up to the last character that fits
    ("😀" * 16384, "😀" * 16383),
    ("中" * 32766 + "😀", "中" * 32766),
]


def test_cells_of_32767_characters_another_program_wrote_load_whole(tmp_path):
    book = openpyxl.Workbook()
    for row, (text, _) in enumerate(LONG_TEXTS, 1):
        book.active.cell(row, 1, text)
    book.save(tmp_path / "long.xlsx")
    ours = loaded(tmp_path / "long.xlsx")
    assert [ours[1, row, "s"] for row in range(1, len(LONG_TEXTS) + 1)] == [held for _, held in LONG_TEXTS]

    # The same through an Excel 97-2003 file, for the texts of the basic plane.
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("s")
    basic = [text for text, held in LONG_TEXTS if text == held and max(text) < "\U00010000"]
    for row, text in enumerate(basic):
        sheet.write(row, 0, text)
    book.save(str(tmp_path / "long.xls"))
    ours = loaded(tmp_path / "long.xls")
    assert [ours[1, row + 1, "s"] for row in range(len(basic))] == basic


@pytest.mark.parametrize("suffix", [".xlsx", ".xls"])
def test_long_chinese_texts_are_set_saved_and_read_back(tmp_path, suffix):
    texts = ["中文" * 5500, "中" * 32767, "中" * 32765 + "😀"]
    cells = [(1, row, "s", text) for row, text in enumerate(texts, 1)]
    # GBK bytes count as the characters they are.
    cells.append((1, len(texts) + 1, "s", ("文" * 32767).encode("gbk")))
    texts.append("文" * 32767)
    path = tmp_path / ("long" + suffix)
    host("--put", path, cells=cells)
    ours = loaded(path)
    assert [ours[1, row, "s"] for row in range(1, len(texts) + 1)] == texts
    if suffix == ".xlsx":
        theirs = [openpyxl.load_workbook(path).active.cell(row, 1).value for row in range(1, len(texts) + 1)]
    else:
        sheet = xlrd.open_workbook(str(path)).sheet_by_index(0)
        theirs = [sheet.cell_value(row, 0) for row in range(len(texts))]
    assert theirs == texts


def test_a_text_past_the_cell_limit_is_refused(tmp_path):
    for text in ("中" * 32768, "中" * 32766 + "😀", ("文" * 32768).encode("gbk")):
        payload = text if isinstance(text, bytes) else text.encode()
        run = subprocess.run([str(HOST), "--put", str(tmp_path / "refused.xlsx")], input=f"1 1 s {payload.hex()}\n",
                             capture_output=True, text=True, timeout=300)
        assert run.returncode == 1 and "Value: not handled" in run.stderr
