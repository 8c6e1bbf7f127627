"""The script library's native classes as a C host reaches them in the
loaded module: registration, creation by class name, member calls and
property writes through the class descriptor; and the text functions'
link resolution, which goes through the URI class, against urllib.parse."""
import ctypes
import urllib.parse

import pytest

import pyVRQ

LIB = ctypes.CDLL(pyVRQ.__file__)


class Cell(ctypes.Structure):
    """The packed 18-byte value cell."""
    _layout_ = "ms"
    _pack_ = 1
    _fields_ = [("tag", ctypes.c_uint8), ("value", ctypes.c_uint64), ("aux", ctypes.c_uint64), ("own", ctypes.c_uint8)]


NIL = 10
METHOD = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(Cell), ctypes.c_char_p,
                          ctypes.POINTER(ctypes.POINTER(Cell)), ctypes.c_int, ctypes.POINTER(Cell), ctypes.c_int)


class Man(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("create", ctypes.c_void_p), ("free", ctypes.c_void_p),
                ("op", ctypes.c_void_p), ("method", METHOD), ("info", ctypes.POINTER(ctypes.c_char_p))]


class Any(ctypes.Structure):
    _fields_ = [("uses", ctypes.c_int64), ("man", ctypes.POINTER(Man)), ("data", ctypes.c_void_p),
                ("weak", ctypes.c_void_p), ("reserved", ctypes.c_void_p)]


LIB.VRQ_InitVRQNativeClass.restype = None
LIB.VRQ_FindAnyMan.restype = ctypes.POINTER(Man)
LIB.VRQ_FindAnyMan.argtypes = [ctypes.c_char_p]
LIB.VRQ_NewAny.restype = ctypes.POINTER(Any)
LIB.VRQ_NewAny.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(Cell), ctypes.c_int]
LIB.VRQ_SetTypeAny.argtypes = [ctypes.c_void_p, ctypes.POINTER(Cell), ctypes.POINTER(Any)]
LIB.VRQ_SetStringEx.argtypes = [ctypes.c_void_p, ctypes.POINTER(Cell), ctypes.c_char_p, ctypes.c_int64]
LIB.VRQ_SetWStringEx.argtypes = [ctypes.c_void_p, ctypes.POINTER(Cell), ctypes.c_char_p, ctypes.c_int64]
LIB.VRQ_SetInt.argtypes = [ctypes.c_void_p, ctypes.POINTER(Cell), ctypes.c_int]
LIB.VRQ_AsString.restype = ctypes.c_char_p
LIB.VRQ_AsString.argtypes = [ctypes.POINTER(Cell)]
LIB.VRQ_AsInt.argtypes = [ctypes.POINTER(Cell)]
LIB.VRQ_FreeObjectContent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Cell)]
LIB.VRQ_SInit.argtypes = [ctypes.c_void_p]
LIB.VRQ_SFreeAll.argtypes = [ctypes.c_void_p]
LIB.VRQ_GCCollect.argtypes = [ctypes.c_void_p, ctypes.c_int]
LIB.VRQ_GetURL.restype = ctypes.c_void_p
LIB.VRQ_GetURL.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
LIB.VRQ_Free.argtypes = [ctypes.c_void_p]


@pytest.fixture
def state():
    """A private language state whose value memory balances at the end."""
    buf = ctypes.create_string_buffer(144)
    assert LIB.VRQ_SInit(buf) in (0, 1)
    cells = []
    yield buf, cells
    for c in cells:
        LIB.VRQ_FreeObjectContent(buf, ctypes.byref(c))
    LIB.VRQ_GCCollect(buf, 0)
    LIB.VRQ_SFreeAll(buf)
    assert ctypes.c_int64.from_buffer(buf, 40).value == 0


def cell(cells):
    c = Cell(tag=NIL, own=1)
    cells.append(c)
    return c


def text(L, cells, s: bytes):
    c = cell(cells)
    LIB.VRQ_SetStringEx(L, ctypes.byref(c), s, len(s))
    return c


def wide(L, cells, s: str):
    """A UTF-16 string cell (lone surrogates kept)."""
    c = cell(cells)
    data = s.encode("utf-16-le", "surrogatepass")
    LIB.VRQ_SetWStringEx(L, ctypes.byref(c), data, len(data) // 2)
    return c


def call(L, obj, name: bytes, args, result, is_set=0):
    any_ptr = ctypes.cast(ctypes.c_void_p(obj.value), ctypes.POINTER(Any))
    argv = (ctypes.POINTER(Cell) * max(1, len(args)))(*[ctypes.pointer(a) for a in args])
    return any_ptr.contents.man.contents.method(ctypes.cast(L, ctypes.c_void_p), ctypes.byref(obj), name, argv,
                                                len(args), ctypes.byref(result), is_set)


def test_registered_classes_carry_their_declarations():
    LIB.VRQ_InitVRQNativeClass()
    LIB.VRQ_InitVRQNativeClass()
    for name, header in [(b"tmemorystream", b"Type TMemoryStream=FackClass"), (b"tfilestream", b"Type TFileStream"),
                         (b"thandlestream", b"Type THandleStream"), (b"tinifile", b"type TIniFile = FackClass"),
                         (b"tmeminifile", b"type TMemIniFile"), (b"tstringlist", b"type TStringList"),
                         (b"thashedstringlist", b"type TStringList")]:
        man = LIB.VRQ_FindAnyMan(name)
        assert man, name
        assert man.contents.name == name
        assert man.contents.info.contents.value.startswith(header)


def test_a_host_creates_a_list_by_name_and_calls_its_members(state):
    L, cells = state
    LIB.VRQ_InitVRQNativeClass()
    assert not LIB.VRQ_NewAny(L, b"tstringlist", ctypes.byref(text(L, cells, b"x")), 1)
    obj = cell(cells)
    LIB.VRQ_SetTypeAny(L, ctypes.byref(obj), LIB.VRQ_NewAny(L, b"thashedstringlist", None, 0))
    for item in [b"b=2", b"a=1"]:
        assert call(L, obj, b"Add", [text(L, cells, item)], cell(cells)) == 1
    result = cell(cells)
    assert call(L, obj, b"COUNT", [], result) == 1
    assert LIB.VRQ_AsInt(ctypes.byref(result)) == 2
    assert call(L, obj, b"Delimiter", [], text(L, cells, b"|"), 1) == 1
    assert call(L, obj, b"Delimiter", [], text(L, cells, b"||"), 1) == 0
    joined = cell(cells)
    assert call(L, obj, b"DelimitedText", [], joined) == 1
    assert LIB.VRQ_AsString(ctypes.byref(joined)) == b"b=2|a=1"
    value = cell(cells)
    assert call(L, obj, b"Values", [text(L, cells, b"a")], value) == 1
    assert LIB.VRQ_AsString(ctypes.byref(value)) == b"1"
    assert call(L, obj, b"NoSuchMember", [], cell(cells)) == 0


# What each class writes and how it tells what it read back.
FILE_CLASSES = {
    b"tmemorystream": (lambda L, cells, obj: call(L, obj, b"Write", [text(L, cells, b"hello"), int_cell(L, cells, 5)],
                                                  cell(cells)),
                       lambda L, cells, obj: value_of(L, cells, obj, b"Size")),
    b"tstringlist": (lambda L, cells, obj: call(L, obj, b"Add", [text(L, cells, b"hello")], cell(cells)),
                     lambda L, cells, obj: value_of(L, cells, obj, b"Count")),
}


def int_cell(L, cells, n):
    c = cell(cells)
    LIB.VRQ_SetInt(L, ctypes.byref(c), n)
    return c


def value_of(L, cells, obj, member):
    result = cell(cells)
    assert call(L, obj, member, [], result) == 1
    return LIB.VRQ_AsInt(ctypes.byref(result))


def new_object(L, cells, cls):
    obj = cell(cells)
    LIB.VRQ_SetTypeAny(L, ctypes.byref(obj), LIB.VRQ_NewAny(L, cls, None, 0))
    return obj


@pytest.mark.parametrize("cls", list(FILE_CLASSES))
def test_utf16_file_names_open_the_file_they_name(state, tmp_path, cls):
    L, cells = state
    LIB.VRQ_InitVRQNativeClass()
    fill, measure = FILE_CLASSES[cls]
    obj = new_object(L, cells, cls)
    assert fill(L, cells, obj) == 1
    target = tmp_path / "España.txt"
    assert call(L, obj, b"SaveToFile", [text(L, cells, b""), wide(L, cells, str(target))], cell(cells)) == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["España.txt"]
    assert target.read_bytes() == b"hello"
    back = new_object(L, cells, cls)
    assert call(L, back, b"LoadFromFile", [text(L, cells, b""), wide(L, cells, str(target))], cell(cells)) == 1
    assert measure(L, cells, back) == measure(L, cells, obj)

    # Names that cannot reach the file whole are refused: an alias GBK
    # lacks characters for beside a narrow name, a lone surrogate.
    refused = [(wide(L, cells, "Españ"), text(L, cells, str(tmp_path / "a.txt").encode())),
               (text(L, cells, b""), wide(L, cells, str(tmp_path / "b\ud800.txt")))]
    for alias, name in refused:
        assert call(L, obj, b"SaveToFile", [alias, name], cell(cells)) == 0
        assert call(L, back, b"LoadFromFile", [alias, name], cell(cells)) == 0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["España.txt"]


@pytest.mark.parametrize("base,url", [
    ("http://h.cn/a/b/c.htm", "d.htm"),
    ("http://h.cn/a/b/c.htm", "sub/d.htm?x=1"),
    ("http://h.cn/a/b/c.htm?q=1", "/root/e.htm"),
    ("http://h.cn:8080/a/", "f.htm#part"),
    ("https://h.cn/a/b", "https://other.cn/z"),
])
def test_link_resolution_agrees_with_urljoin(base, url):
    p = LIB.VRQ_GetURL(base.encode(), url.encode())
    assert p
    try:
        got = ctypes.string_at(p).decode()
    finally:
        LIB.VRQ_Free(p)
    assert got == urllib.parse.urljoin(base, url)


def test_a_host_keeps_data_in_a_session_through_the_session_classes(state):
    L, cells = state
    LIB.VRQ_InitVRQNativeClass()
    LIB.VRQ_RegisterSessionClass()
    assert not LIB.VRQ_NewAny(L, b"tsession", None, 0)
    man = cell(cells)
    LIB.VRQ_SetTypeAny(L, ctypes.byref(man), LIB.VRQ_NewAny(L, b"tsessionman", None, 0))
    session = cell(cells)
    assert call(L, man, b"newsession", [text(L, cells, b"web-user")], session) == 1
    assert session.tag == 16
    assert call(L, session, b"WriteString", [text(L, cells, s) for s in (b"cart", b"item", b"tea")], cell(cells)) == 1
    sid = cell(cells)
    assert call(L, session, b"SessionId", [], sid) == 1
    again = cell(cells)
    assert call(L, man, b"GetSession", [text(L, cells, b"WEB-USER"), sid], again) == 1
    value = cell(cells)
    assert call(L, again, b"ReadString", [text(L, cells, s) for s in (b"cart", b"item", b"")], value) == 1
    assert LIB.VRQ_AsString(ctypes.byref(value)) == b"tea"
    refs = cell(cells)
    assert call(L, again, b"Refs", [], refs) == 1
    assert LIB.VRQ_AsInt(ctypes.byref(refs)) == 2
    refused = cell(cells)
    assert call(L, man, b"GetSession", [text(L, cells, b"web-user"), text(L, cells, b"../x")], refused) == 1
    assert LIB.VRQ_AsInt(ctypes.byref(refused)) == 0
    assert call(L, man, b"DeleteSession", [text(L, cells, b"web-user")], cell(cells)) == 1
