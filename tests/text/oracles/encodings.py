"""Base64 and URL cases from Python's base64 and urllib.parse.

Rows: kind, input, expected. Kinds:
- b64e: base64.b64encode of random bytes; b64d: the reverse (canonical input);
- doenc: GBK text to URLDoEncode, expected quote_plus of its UTF-8 form with
  the kept set ! $ ' ( ) * - . @ _ and '~' escaped; httpenc: the bytes to
  HTTPEncode, the same with lower-case hex digits;
- dec: text to URLDecodeCommon without '+' rule, expected unquote_to_bytes;
  formdec: the same with '+' as blank."""
import base64
import random
import re
import urllib.parse

random.seed(119)


def hx(b):
    return b.hex() if b else ""


def kind(name):
    return name.encode().hex()


for _ in range(300):
    data = bytes(random.randrange(256) for _ in range(random.randint(0, 40)))
    enc = base64.b64encode(data)
    print(kind("b64e"), hx(data), hx(enc))
    print(kind("b64d"), hx(enc), hx(data))

ALPHABET = "aZ09 ~!$'()*-.@_+%&=/?#:中文乗亅\t"
for _ in range(300):
    text = "".join(random.choice(ALPHABET) for _ in range(random.randint(0, 20)))
    quoted = urllib.parse.quote_plus(text.encode("utf-8"), safe="!$'()*@").replace("~", "%7E")
    print(kind("doenc"), hx(text.encode("gbk")), hx(quoted.encode()))
    raw = bytes(random.choice([random.randrange(1, 256), 0x20, 0x7E, 0x2B]) for _ in range(random.randint(0, 20)))
    low = urllib.parse.quote_plus(raw, safe="!$'()*@").replace("~", "%7E")
    low = re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), low)
    print(kind("httpenc"), hx(raw), hx(low.encode()))

PIECES = ["%41", "%4", "%", "%zz", "%e4%B8%ad", "+", "a", "%2B", "%00", "中".encode("utf-8").decode("latin-1"), "%%"]
for _ in range(300):
    s = "".join(random.choice(PIECES) for _ in range(random.randint(0, 8))).encode("latin-1")
    print(kind("dec"), hx(s), hx(urllib.parse.unquote_to_bytes(s)))
    print(kind("formdec"), hx(s), hx(urllib.parse.unquote_to_bytes(s.replace(b"+", b" "))))
