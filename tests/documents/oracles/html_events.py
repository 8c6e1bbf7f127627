"""Well-formed HTML pages and the events html.parser (convert_charrefs off)
reads from them, for the reader's oracle test.

    python3 html_events.py SEED COUNT

Each page is written as "P <hex of UTF-8>", then one line per event, then
".". Events, their fields as "x" + hex of UTF-8: "S name [attr value]..."
a start tag (an attribute without a value has the empty value), "X" after
it when the tag closed with "/>", "E name" an end tag, "T text" a run of
text with references resolved and neighbouring runs joined, "C text" a
comment, "D name" a document type.

References in text may stand anywhere; in attribute values only at the
start or right after another reference (the reader reads a value as runs
that begin with a reference or with text), and all end in ';'."""

import html.entities
import random
import sys
from html.parser import HTMLParser

NAMES = sorted(html.entities.name2codepoint)
# html.parser resolves attribute values by the HTML5 table, where a few names
# ("lang", "rang") stand for other characters than in HTML 4.01.
ATTR_NAMES = [n for n in NAMES if html.entities.html5.get(n + ";") == chr(html.entities.name2codepoint[n])]
TAGS = ["div", "P", "span", "B", "td", "a", "em", "Ul", "li", "table", "foo1", "h1", "q_x"]
EMPTY = ["br", "hr", "img"]
ATTRS = ["href", "Title", "id", "data-x", "xml:lang", "class"]
TEXT = "abcXYZ 019.,;:!?()[]{}=/>'\"\n\t中文行情數據éü"
ATTR_TEXT = "abcXYZ 019.,;:!?()[]{}=/中文éü"
COMMENT = "abc XYZ 中文 <p & ;"
SCRIPT = "var a = b < c; if (x) { y = 'z'; }"


def hexf(s):
    return "x" + s.encode("utf-8").hex()


def reference(rng, names=NAMES):
    kind = rng.randrange(4)
    if kind == 0:
        return "&" + rng.choice(names) + ";"
    code = rng.choice([rng.randrange(0x20, 0x7F), rng.randrange(0xA0, 0x800), rng.randrange(0x4E00, 0x9FA0)])
    if code in (0x26, 0x3C):
        code = 0x41
    return f"&#{code};" if kind == 1 else f"&#x{code:X};" if kind == 2 else f"&#x{code:x};"


def text(rng, pool, n):
    return "".join(rng.choice(pool) for _ in range(n))


def attr_value(rng, quote):
    pool = ATTR_TEXT.replace(quote, "")
    refs = "".join(reference(rng, ATTR_NAMES) for _ in range(rng.randrange(3)))
    return refs + text(rng, pool, rng.randrange(6))


def start_tag(rng, name, close=False):
    parts = ["<" + name]
    for attr in rng.sample(ATTRS, rng.randrange(4)):
        form = rng.randrange(4)
        sep = rng.choice([" ", "\n", "  "])
        if form == 0:
            parts.append(sep + attr)
        else:
            quote = '"' if form < 3 else "'"
            parts.append(f"{sep}{attr}={quote}{attr_value(rng, quote)}{quote}")
    parts.append(" />" if close and rng.randrange(2) else "/>" if close else ">")
    return "".join(parts)


def content(rng, depth):
    out = []
    for _ in range(rng.randrange(1, 6)):
        kind = rng.randrange(8)
        if kind in (0, 1):
            out.append(text(rng, TEXT, rng.randrange(1, 10)))
        elif kind == 2:
            out.append(reference(rng))
        elif kind == 3:
            out.append("<!--" + text(rng, COMMENT, rng.randrange(8)) + "-->")
        elif kind == 4:
            out.append(start_tag(rng, rng.choice(EMPTY), close=rng.randrange(2) == 1))
        elif kind == 5 and depth == 0:
            out.append("<script>" + SCRIPT[: rng.randrange(1, len(SCRIPT))] + "</script>")
        elif depth < 4:
            name = rng.choice(TAGS)
            out.append(start_tag(rng, name) + content(rng, depth + 1) + "</" + name + ">")
    return "".join(out)


class Events(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.events = []
        self.text = ""

    def flush(self):
        if self.text:
            self.events.append("T " + hexf(self.text))
            self.text = ""

    def start(self, tag, attrs):
        self.flush()
        fields = [hexf(tag)]
        for name, value in attrs:
            fields += [hexf(name), hexf(value or "")]
        self.events.append("S " + " ".join(fields))

    def handle_starttag(self, tag, attrs):
        self.start(tag, attrs)

    def handle_startendtag(self, tag, attrs):
        self.start(tag, attrs)
        self.events.append("X")

    def handle_endtag(self, tag):
        self.flush()
        self.events.append("E " + hexf(tag))

    def handle_data(self, data):
        self.text += data

    def handle_entityref(self, name):
        self.text += chr(html.entities.name2codepoint[name])

    def handle_charref(self, name):
        self.text += chr(int(name[1:], 16) if name[:1] in "xX" else int(name))

    def handle_comment(self, data):
        self.flush()
        self.events.append("C " + hexf(data))

    def handle_decl(self, decl):
        self.flush()
        self.events.append("D " + hexf(decl.split()[1]))

    def close(self):
        super().close()
        self.flush()


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    out = sys.stdout
    for _ in range(count):
        page = ("<!DOCTYPE html>\n" if rng.randrange(2) else "") + content(rng, 0)
        reader = Events()
        reader.feed(page)
        reader.close()
        out.write("P " + hexf(page) + "\n")
        for event in reader.events:
            out.write(event + "\n")
        out.write(".\n")


if __name__ == "__main__":
    main()
