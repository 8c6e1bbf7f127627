"""Valid Unicode texts in UTF-8 and UTF-16LE, from Python's codecs: random
code points of every UTF-8 length, astral ones (surrogate pairs in UTF-16)
and NUL among them. Rows: UTF-8 bytes, UTF-16LE bytes."""
import random

random.seed(121)
RANGES = [(0x00, 0x7F), (0x80, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF), (0x10000, 0x10FFFF)]
for _ in range(500):
    chars = []
    for _ in range(random.randint(0, 12)):
        lo, hi = random.choice(RANGES)
        chars.append(chr(random.randint(lo, hi)))
    text = "".join(chars)
    print(text.encode("utf-8").hex() or "", text.encode("utf-16-le").hex() or "")
