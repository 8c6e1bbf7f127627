"""XML and HTML documents to tables through the exported entry points, on a
private language state (table_files_lib). xml.dom.minidom (comments,
processing instructions and blank text dropped) and html.parser (text runs
joined and trimmed, references resolved) build the expected tables from the
same documents; hostile documents must answer false or a bounded result,
and every state must give back all of its value memory."""
import ctypes
import html.entities
import threading
from html.parser import HTMLParser
from xml.dom import expatbuilder, xmlbuilder

import pytest

from table_files_lib import LIB, State

_p, _b = ctypes.c_void_p, ctypes.c_bool
for name in ("VRQ_XMLToObjEx", "VRQ_XMLFileToObjEx"):
    getattr(LIB, name).argtypes = [_p, ctypes.c_char_p, _p, _b]
    getattr(LIB, name).restype = _b
for name in ("VRQ_HTMLToObjEx", "VRQ_HTMLFileToObjEx", "VRQ_HTMLToObjPartial", "VRQ_HTMLFileToObjPartial"):
    getattr(LIB, name).argtypes = [_p, ctypes.c_char_p, _p, _b, _b]
    getattr(LIB, name).restype = _b
LIB.VRQ_XMLParseError.restype = ctypes.c_int32
LIB.VRQ_HTMLParseError.restype = ctypes.c_int32
LIB.VRQ_SetMaxDocumentNodes.argtypes = [ctypes.c_uint64]
LIB.VRQ_SetMaxDocumentNodes.restype = ctypes.c_uint64
LIB.VRQ_GetMaxStreamDepth.restype = ctypes.c_int

STATUS_OUT_OF_MEMORY = 3  # pugixml's status, given for documents beyond the caps
HIERARCHY_REQUEST_ERR = 3


@pytest.fixture
def st():
    s = State()
    yield s
    s.close()


@pytest.fixture
def node_cap():
    """Sets the node cap for one test and restores the default."""
    yield LIB.VRQ_SetMaxDocumentNodes
    LIB.VRQ_SetMaxDocumentNodes(0)


def xml(st, text, by_name=False):
    return LIB.VRQ_XMLToObjEx(st.L, text if isinstance(text, bytes) else text.encode(), st.cell, by_name)


def html_(st, text, by_name=False, xml_mode=False):
    return LIB.VRQ_HTMLToObjEx(st.L, text if isinstance(text, bytes) else text.encode(), st.cell, by_name,
                               xml_mode)


def node(n, v, t, attrs=None, children=None):
    out = {"n": n, "v": v, "t": t}
    if attrs:
        out["a"] = attrs
    if children:
        out["c"] = dict(enumerate(children))
    return out


def attr_table(pairs, by_name):
    tables = [node(k, v, 2) for k, v in pairs]
    if by_name:
        return {k: t for (k, _), t in zip(pairs, tables)}
    return dict(enumerate(tables))


# ---- XML ------------------------------------------------------------------------------

def stored(text):
    """How an XML text reads back: the tables keep pugixml's UTF-8 bytes,
    and the value stream hands every narrow text to Python as GBK."""
    return text.encode("utf-8").decode("gbk", errors="ignore")


def minidom_table(text, by_name):
    """The expected table of an XML text: minidom without coalescing, so
    CDATA sections stay apart; what pugixml's default options drop is
    dropped (comments, processing instructions, document types,
    white-space-only text)."""
    options = xmlbuilder.Options()
    options.coalescing = False
    doc = expatbuilder.ExpatBuilder(options).parseString(text)

    def convert(n):
        if n.nodeType == n.DOCUMENT_NODE:
            out = node("#document", "", 9)
        elif n.nodeType == n.ELEMENT_NODE:
            pairs = [(stored(k), stored(v)) for k, v in n.attributes.items()]
            out = node(stored(n.tagName), "", 1, attr_table(pairs, by_name))
        elif n.nodeType == n.CDATA_SECTION_NODE:
            return node("#cdata-section", stored(n.data), 4)
        else:
            return node("#text", stored(n.data), 3)
        kept = [c for c in n.childNodes
                if c.nodeType in (c.ELEMENT_NODE, c.CDATA_SECTION_NODE)
                or (c.nodeType == c.TEXT_NODE and c.data.strip())]
        if kept:
            out["c"] = {i: convert(c) for i, c in enumerate(kept)}
        return out

    return convert(doc)


XML_DOCUMENTS = [
    pytest.param('<a x="1">hi<b/></a>', id="attribute-text-empty-element"),
    pytest.param('<r><i n="1" m="z"/><i n="2"/><i>t</i><i/></r>', id="repeated-names"),
    pytest.param('<?xml version="1.0"?>\n<!DOCTYPE r>\n<!-- top --><r>a<![CDATA[<b>&]]>c<!--x--><?pi d?>  <e> </e>'
                 '<f>\n\t</f></r>', id="cdata-comments-pi-blank-text"),
    pytest.param('<r a="x&amp;y&#65;&quot;" b="tab\there">1 &lt; 2\r\nz &#x4E2D;</r>', id="references-line-ends"),
    pytest.param('<table border="1"><tr><td>1</td><td><table><tr><td>inner</td></tr></table></td></tr>'
                 '<tr><td colspan="2">3</td></tr></table>', id="nested-tables"),
    pytest.param('<r 名="值" b="行情">数据 <x>指数</x> close</r>', id="utf8-text"),
    pytest.param('<r xmlns:q="urn:q" q:a="1"><q:b>t</q:b></r>', id="prefixed-names"),
]


@pytest.mark.parametrize("by_name", [False, True], ids=["by-position", "by-name"])
@pytest.mark.parametrize("text", XML_DOCUMENTS)
def test_xml_text_matches_minidom(st, text, by_name):
    assert xml(st, text, by_name)
    assert LIB.VRQ_XMLParseError() == 0
    assert st.value() == minidom_table(text, by_name)


def test_xml_example_shape(st):
    assert xml(st, '<a x="1">hi<b/></a>')
    assert st.value() == node("#document", "", 9, children=[
        node("a", "", 1, {0: node("x", "1", 2)}, [node("#text", "hi", 3), node("b", "", 1)])])
    assert xml(st, '<a x="1">hi<b/></a>', by_name=True)
    assert st.value()["c"][0]["a"] == {"x": node("x", "1", 2)}


@pytest.mark.parametrize("encoding", ["utf-8", "utf-8-sig", "utf-16"])
def test_xml_file_starts_at_root_element(st, tmp_path, encoding):
    path = tmp_path / "doc.xml"
    text = '<a x="1">行情<b/><!-- c --></a>'
    path.write_bytes(text.encode(encoding))
    assert LIB.VRQ_XMLFileToObjEx(st.L, str(path).encode(), st.cell, False)
    assert st.value() == minidom_table(text, False)["c"][0]


@pytest.mark.parametrize("text", ["<a><b></a>", "<a>", "", "text only", "<a x='1>"])
def test_xml_parse_error_leaves_cell_and_status(st, text):
    st.set({"keep": 1})
    assert not xml(st, text)
    assert LIB.VRQ_XMLParseError() != 0
    assert st.value() == {"keep": 1}
    assert xml(st, "<ok/>")
    assert LIB.VRQ_XMLParseError() == 0


def test_xml_file_errors(st, tmp_path):
    assert not LIB.VRQ_XMLFileToObjEx(st.L, str(tmp_path / "missing.xml").encode(), st.cell, False)
    assert LIB.VRQ_XMLParseError() == 1  # file not found
    empty = tmp_path / "empty.xml"
    empty.write_bytes(b"")
    assert not LIB.VRQ_XMLFileToObjEx(st.L, str(empty).encode(), st.cell, False)
    assert LIB.VRQ_XMLParseError() != 0


def test_xml_status_belongs_to_each_thread(st):
    assert not xml(st, "<a>")
    seen = []

    def other():
        s = State()
        try:
            seen.append(xml(s, "<b/>"))
            seen.append(LIB.VRQ_XMLParseError())
        finally:
            s.close()

    t = threading.Thread(target=other)
    t.start()
    t.join()
    assert seen == [True, 0]
    assert LIB.VRQ_XMLParseError() != 0


BILLION_LAUGHS = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">'
                  + "".join(f'<!ENTITY lol{i} "{f"&lol{i - 1};" * 10 if i > 1 else "&lol;" * 10}">'
                            for i in range(1, 10))
                  + ']><lolz>&lol9;</lolz>')


def test_xml_entities_are_not_expanded(st, tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("do not read me")
    external = (f'<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file://{secret}">]>'
                '<r a="&x;">&x;</r>')
    for text, literal in ((BILLION_LAUGHS, "&lol9;"), (external, "&x;")):
        assert xml(st, text)
        root = st.value()["c"][0]
        assert root["c"][0]["v"] == literal
    assert "do not read me" not in repr(st.value())


@pytest.mark.parametrize("make", [
    pytest.param(lambda n: "<a>" * n + "</a>" * n, id="deep-elements"),
    pytest.param(lambda n: "<a>" * n + "x" + "</a>" * n, id="deep-with-text"),
])
def test_xml_nesting_limit(st, make):
    limit = LIB.VRQ_GetMaxStreamDepth()
    # The document node sits at depth 0, so the deepest element that fits is
    # at (limit - 2) // 2; its text would be one level deeper.
    deepest = (limit - 2) // 2
    text = make(deepest - (1 if "x" in make(1) else 0))
    assert xml(st, text)
    table = st.value()  # stored through the value stream: within its limit
    for _ in range(deepest):
        table = table["c"][0]
    st.set({"keep": 1})
    for depth in (deepest + 1, 100_000):
        assert not xml(st, make(depth))
        assert LIB.VRQ_XMLParseError() == STATUS_OUT_OF_MEMORY
        assert st.value() == {"keep": 1}


def test_xml_node_cap(st, node_cap):
    node_cap(100)
    # document + r + 49 elements + their 49 attributes: 100 tables
    assert xml(st, "<r>" + '<i n="1"/>' * 49 + "</r>")
    st.set({"keep": 1})
    assert not xml(st, "<r>" + '<i n="1"/>' * 49 + "<i/></r>")
    assert LIB.VRQ_XMLParseError() == STATUS_OUT_OF_MEMORY
    assert st.value() == {"keep": 1}


def test_xml_many_attributes(st):
    text = "<r " + " ".join(f'a{i}="{i}"' for i in range(50_000)) + "/>"
    assert xml(st, text, by_name=True)
    attrs = st.value()["c"][0]["a"]
    assert len(attrs) == 50_000 and attrs["a49999"] == node("a49999", "49999", 2)


# ---- HTML -----------------------------------------------------------------------------

VOID = {"area", "base", "basefont", "br", "col", "frame", "hr", "img", "input", "isindex", "link", "meta", "param"}


def inline_text(lines):
    """The text of a run of inline pieces, as a browser lays it out on one
    line each: every line trimmed at its ends, where only texts are
    trimmed (a reference's character stays), lines joined by CR LF. A piece
    is ("text", raw) or ("ref", character)."""
    out = []
    for pieces in lines:
        content = [i for i, (kind, v) in enumerate(pieces) if kind == "ref" or v.strip(" \t\n\r\f\v")]
        if not content:
            out.append("")
            continue
        first, last = content[0], content[-1]
        kept = [v for _, v in pieces[first:last + 1]]
        if pieces[first][0] == "text":
            kept[0] = kept[0].lstrip(" \t\n\r\f\v")
        if pieces[last][0] == "text":
            kept[-1] = kept[-1].rstrip(" \t\n\r\f\v")
        out.append("".join(kept))
    return "\r\n".join(out)


class Oracle(HTMLParser):
    """The expected table of a well-formed page whose references end in
    ';': html.parser's events, with the text between elements joined as a
    browser shows it (inline_text)."""

    def __init__(self, by_name):
        super().__init__(convert_charrefs=False)
        self.by_name = by_name
        self.root = self._frame(node("#document", "", 9))
        self.stack = [self.root]

    @staticmethod
    def _frame(table):
        return {"node": table, "kids": [], "lines": [[]]}

    def _piece(self, kind, value):
        self.stack[-1]["lines"][-1].append((kind, value))

    def _flush(self):
        top = self.stack[-1]
        text = inline_text(top["lines"])
        if text:
            top["kids"].append(node("#text", text, 3))
        top["lines"] = [[]]

    def _add(self, table):
        self._flush()
        frame = self._frame(table)
        self.stack[-1]["kids"].append(frame)
        return frame

    def handle_starttag(self, tag, attrs):
        if tag == "br":
            self.stack[-1]["lines"].append([])
            return
        pairs = [(k, (v or "").strip()) for k, v in attrs]
        frame = self._add(node(tag, "", 1, attr_table(pairs, self.by_name)))
        if tag not in VOID:
            self.stack.append(frame)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        self._flush()
        self.stack.pop()

    def handle_data(self, data):
        self._piece("text", data)

    def handle_entityref(self, name):
        if name == "nbsp":
            self._piece("ref", " ")
        elif name in html.entities.name2codepoint:
            self._piece("ref", chr(html.entities.name2codepoint[name]))
        else:
            self._piece("ref", f"&{name};")   # a name no browser knows stays as written

    def handle_charref(self, name):
        code = int(name[1:], 16) if name[:1] in "xX" else int(name)
        self._piece("text", chr(code))

    def handle_comment(self, data):
        self._add(node("#comment", data.strip(), 8))

    def table(self):
        self._flush()

        def build(frame):
            out = dict(frame["node"])
            kids = [k if "n" in k else build(k) for k in frame["kids"]]
            if kids:
                out["c"] = dict(enumerate(kids))
            return out

        return build(self.root)


def parser_table(text, by_name=False):
    oracle = Oracle(by_name)
    oracle.feed(text)
    oracle.close()
    return oracle.table()


def page(body):
    return f"<!DOCTYPE html><html><head><title>t</title></head><body>{body}</body></html>"


HTML_PAGES = [
    pytest.param(page("<p>one<br>two &amp; three</p>"), id="br-and-entity"),
    pytest.param(page("<p>a<b>x</b>c</p>"), id="inline-element-splits-text"),
    pytest.param(page("<p>word &nbsp; word&nbsp;end</p>"), id="nbsp"),
    pytest.param(page('<div class="c" id="d1"><a href="/q?id=1" title=" t ">link</a></div>'
                      '<div class="c" id="d2"><a href="/r">two</a></div>'), id="attributes-repeated-names"),
    pytest.param(page("<table><tr><td>1</td><td><table><tr><td>in</td></tr></table></td></tr>"
                      "<tr><td colspan=2>3</td></tr></table>"), id="nested-tables"),
    pytest.param(page("<!-- note --><ul><li>行情</li><li>数据 &#x4E2D;&#25991;</li></ul><hr><p>x<img src=a.png>y</p>"),
                 id="comments-charrefs-void-elements"),
    pytest.param(page("<p>&lt;tag&gt; &sect;2 &times; 3&deg; &euro;5</p>"), id="named-references"),
    pytest.param(page("<p>x &lt; y &gt; z</p><p>5 &euro; each</p><p>&unknown; z &lt; &gt;</p>"
                      "<p> a &#60; b </p><td>\n  &nbsp;\n</td><p>a &lt;<br> b &amp; <br>\n&lt;</p>"),
                 id="blanks-beside-references"),
]


@pytest.mark.parametrize("by_name", [False, True], ids=["by-position", "by-name"])
@pytest.mark.parametrize("text", HTML_PAGES)
def test_html_matches_html_parser(st, text, by_name):
    assert html_(st, text, by_name)
    assert LIB.VRQ_HTMLParseError() == 0
    assert st.value() == parser_table(text, by_name)


# Attribute values and what a browser reads them as; a third entry is what
# html.parser reads where it differs: it knows the names HTML 5 added, which
# the HTML 4.01 table does not hold (they stay as written).
ATTRIBUTE_VALUES = [
    ("/q?a=1&amp;b=2", "/q?a=1&b=2"),
    ("x&lt;y&gt;z", "x<y>z"),
    ("&lt;x", "<x"),
    ("&unknown;", "&unknown;"),
    ("a&unknown;b", "a&unknown;b"),
    ("&;", "&;"),
    ("a&;b", "a&;b"),
    ("&", "&"),
    ("a & b", "a & b"),
    ("&amp", "&"),
    ("a&amp b", "a& b"),
    ("&amp;amp;", "&amp;"),
    ("&#38;amp;", "&amp;"),
    ("x&#65;y&#x42;", "xAyB"),
    ("&#65", "A"),
    ("&#x4E2D&#25991;", "中文"),
    ("&#;", "&#;"),
    ("&#x;z", "&#x;z"),
    ("&eacute;t&eacute;", "été"),
    ("&times;&sect;&isin;&alpha;", "×§∈α"),
    # The names that may go without ';' stay as written before '=', a
    # letter or a digit.
    ("?a=1&times=2", "?a=1&times=2"),
    ("&timesx &times2 &times-", "&timesx &times2 ×-"),
    ("&ampx;", "&ampx;"),
    ("&alpha", "&alpha"),
    ("&apos;", "&apos;", "'"),
    ("&AMP;&LT;", "&AMP;&LT;", "&<"),
]


def test_html_attribute_values_read_as_in_a_browser(st):
    page_ = "<p>" + "".join(f'<a title="{v}"></a>' for v, *_ in ATTRIBUTE_VALUES) + "</p>"
    assert html_(st, page_)
    links = st.value()["c"][0]["c"][0]["c"][0]["c"]
    got = [links[i]["a"][0]["v"] for i in range(len(ATTRIBUTE_VALUES))]
    assert got == [browser for _, browser, *_ in ATTRIBUTE_VALUES]
    oracle = parser_table(page_)["c"][0]["c"]
    assert [oracle[i]["a"][0]["v"] for i in range(len(ATTRIBUTE_VALUES))] == [
        other[0] if other else browser for _, browser, *other in ATTRIBUTE_VALUES]
    # Unquoted, the same.
    assert html_(st, "<p><a t=&amp u=x&lt;y v=&#65 w=&copyx></a></p>", by_name=True)
    a = st.value()["c"][0]["c"][0]["c"][0]["c"][0]["a"]
    assert {k: v["v"] for k, v in a.items()} == {"t": "&", "u": "x<y", "v": "A", "w": "&copyx"}


def test_html_examples(st):
    assert html_(st, "<p>one<br>two &amp; three</p>")
    p = st.value()["c"][0]["c"][0]["c"][0]
    assert p["n"] == "p" and p["c"] == {0: node("#text", "one\r\ntwo & three", 3)}
    assert html_(st, "<p>a<b>x</b>c</p>")
    p = st.value()["c"][0]["c"][0]["c"][0]
    assert p["c"] == {0: node("#text", "a", 3), 1: node("b", "", 1, children=[node("#text", "x", 3)]),
                      2: node("#text", "c", 3)}


@pytest.mark.parametrize("encode", [
    pytest.param(lambda s: s.encode("utf-8"), id="utf-8"),
    pytest.param(lambda s: s.encode("gbk"), id="gbk"),
])
def test_html_utf8_and_gbk_pages_agree(st, tmp_path, encode):
    text = page('<p title="指数">行情 数据<br>收盘 &amp; 开盘</p>')
    expected = parser_table(text)
    assert html_(st, encode(text))
    assert st.value() == expected
    path = tmp_path / "page.html"
    path.write_bytes(encode(text))
    assert LIB.VRQ_HTMLFileToObjEx(st.L, str(path).encode(), st.cell, False, False)
    assert st.value() == expected


def test_html_hz_escapes(st):
    hz = page("<p>~{" + bytes(b & 0x7F for b in "行情".encode("gbk")).decode("ascii") + "~}</p>")
    assert html_(st, hz.encode("ascii"))
    assert st.value()["c"][0]["c"][1]["c"][0]["c"][0]["v"] == "行情"


def test_html_file_errors(st, tmp_path):
    st.set({"keep": 1})
    empty = tmp_path / "empty.html"
    empty.write_bytes(b"")
    for path in (tmp_path / "missing.html", empty):
        assert not LIB.VRQ_HTMLFileToObjEx(st.L, str(path).encode(), st.cell, False, False)
    assert st.value() == {"keep": 1}


def deepest_html_element(table):
    depth = 0
    while "c" in table:
        elements = [c for c in table["c"].values() if c["t"] == 1]
        if not elements:
            break
        table, depth = elements[-1], depth + 1
    return depth


def test_html_deep_pages(st):
    limit = LIB.VRQ_GetMaxStreamDepth()
    deepest = (limit - 2) // 2
    # document, html, body, then the divs
    assert html_(st, "<div>" * (deepest - 2))
    assert deepest_html_element(st.value()) == deepest
    st.set({"keep": 1})
    assert not html_(st, "<div>" * (deepest - 1))
    assert LIB.VRQ_HTMLParseError() == 0
    # The parser stops at its open-element cap; the part it built is still
    # beyond the nesting limit.
    for text in ("<div>" * 100_000, "<x>a" * 100_000):
        assert not html_(st, text)
        assert LIB.VRQ_HTMLParseError() == HIERARCHY_REQUEST_ERR
    assert st.value() == {"keep": 1}


def test_html_unmatched_end_tags_and_open_markup(st):
    text = "<p>" + "</zz>" * 50_000 + "x" + "<!--a" * 5_000 + "</a" * 5_000
    assert html_(st, text)
    assert LIB.VRQ_HTMLParseError() == 0
    body = st.value()["c"][0]["c"][0]
    assert body["c"][0]["n"] == "p"
    assert body["c"][0]["c"][0]["v"].startswith("x<!--a")


def test_html_node_cap_answers_false_unless_partial_pages_are_asked_for(st, tmp_path, node_cap):
    text = page("<b>x</b>" * 5000)
    path = tmp_path / "page.html"
    path.write_text(text)
    whole = [lambda: html_(st, text),
             lambda: LIB.VRQ_HTMLFileToObjEx(st.L, str(path).encode(), st.cell, False, False)]
    partial = [lambda: LIB.VRQ_HTMLToObjPartial(st.L, text.encode(), st.cell, False, False),
               lambda: LIB.VRQ_HTMLFileToObjPartial(st.L, str(path).encode(), st.cell, False, False)]
    node_cap(1000)
    for convert in whole:
        st.set({"keep": 1})
        assert not convert()
        assert LIB.VRQ_HTMLParseError() == HIERARCHY_REQUEST_ERR
        assert st.value() == {"keep": 1}
    for convert in partial:
        assert convert()
        assert LIB.VRQ_HTMLParseError() == HIERARCHY_REQUEST_ERR
        body = st.value()["c"][0]["c"][1]
        assert 400 < len(body["c"]) < 500
    node_cap(0)
    for convert in whole + partial:
        assert convert()
        assert LIB.VRQ_HTMLParseError() == 0
        assert len(st.value()["c"][0]["c"][1]["c"]) == 5000


def test_html_many_attributes(st):
    # Repeated names: the last value wins and takes the last place.
    names = [f"a{i}" for i in range(50_000)] + ["a7", "a8", "a7"] * 10_000
    text = "<p " + " ".join(f"{n}={i}" for i, n in enumerate(names)) + ">x</p>"
    assert html_(st, text)
    a = st.value()["c"][0]["c"][0]["c"][0]["a"]
    assert len(a) == 50_000
    assert a[0] == node("a0", "0", 2) and a[49_998] == node("a8", str(len(names) - 2), 2)
    assert a[49_999] == node("a7", str(len(names) - 1), 2)
