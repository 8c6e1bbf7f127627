"""Path cases from posixpath: names made of directory and file names (GBK
ones among them, with 乗 whose second byte is a backslash), never '.',
'..' or '//', so that posixpath and the runtime mean the same thing.

Rows: kind, name (and base name for "rel"), expected; kinds "name"
(basename), "path" (dirname with its final '/', null when empty), "rel"
(relpath of the destination from the base's directory)."""
import posixpath
import random

random.seed(15)
DIRS = ["d0", "d1", "乗", "目录", "刖丁", "x亅"]
FILES = ["f0", "f1", "文件", "乨b", "a乗"]


def name(absolute):
    parts = [random.choice(DIRS) for _ in range(random.randint(0, 3))]
    path = "/".join(parts + [random.choice(FILES)])
    return "/" + path if absolute else path


def hx(s):
    return "-" if s is None else s.encode("gbk").hex()


for _ in range(400):
    n = name(random.random() < 0.5)
    d = posixpath.dirname(n)
    print("6e616d65", hx(n), hx(posixpath.basename(n)))
    print("70617468", hx(n), hx(None if d == "" else (d if d == "/" else d + "/")))
for _ in range(600):
    absolute = random.random() < 0.5
    base, dest = name(absolute), name(absolute)
    start = posixpath.dirname(base) or "."
    print("72656c", hx(base), hx(dest), hx(posixpath.relpath(dest, start)))
