"""Parse of a 5 MiB HTML page into a tree by our parser (pyvrq_html_parse)
beside html.parser building a tree of the same page, in the same run; then
hostile pages of the same size: deep nesting, unmatched end tags under deep
nesting, comments left open, end tags left open.

    python3 bench/html_parse_bench.py [--mib M] [--repeat N]

Each line gives the best time of N runs of both, the ratio (html.parser /
ours: how many times faster ours is) and, for the hostile pages, our time
against our time on the ordinary page. html.parser keeps markup left open
(an open comment, an end tag without '>') as one run of text, where our
reader delivers a reference "lt" and a text node per '<'; deep nesting ends
at the cap on open elements (4096). The parser comes from
the build directory (PYVRQ_BUILD, default build/)."""

import argparse
import os
import pathlib
import random
import subprocess
import sys
import tempfile
from html.parser import HTMLParser

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from best_time import best_of  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("PYVRQ_BUILD", ROOT / "build"))
TOOL = BUILD / "bench" / "pyvrq_html_parse"


def ordinary_page(size):
    rng = random.Random(7)
    words = ["行情", "数据", "market", "price", "volume", "指数", "close", "open", "&amp;", "&nbsp;", "&#x4E2D;"]
    parts = ["<!DOCTYPE html><html><head><title>page</title><meta charset=utf-8></head><body>"]
    total = 0
    while total < size:
        rows = "".join(
            f'<tr><td class="c{j}">{rng.random() * 1000:.2f}</td><td><a href="/q?id={j}&amp;x=1">{rng.choice(words)}</a></td></tr>'
            for j in range(20)
        )
        chunk = (
            f'<div class="block" id="b{total}"><h2>{rng.choice(words)} {total}</h2>'
            f"<p>{' '.join(rng.choice(words) for _ in range(40))}<br>"
            f"<b>{rng.choice(words)}</b> <i>{rng.choice(words)}</i></p>"
            f"<table>{rows}</table><ul><li>{rng.choice(words)}<li>{rng.choice(words)}</ul>"
            f"<!-- block {total} --></div>\n"
        )
        parts.append(chunk)
        total += len(chunk.encode())
    parts.append("</body></html>")
    return "".join(parts)


def repeat_to(unit, size, head=""):
    return head + unit * max(1, (size - len(head)) // len(unit))


def pages(size):
    yield "ordinary page", ordinary_page(size)
    yield "deep nesting <div>", repeat_to("<div>", size)
    yield "deep nesting <x>a", repeat_to("<x>a", size)
    yield "unmatched end tags", repeat_to("</zz>", size, "<x>" * 3000)
    yield "comments left open", repeat_to("<!--a", size)
    yield "end tags left open", repeat_to("</a", size)


class TreeBuilder(HTMLParser):
    """The tree a Python user builds with html.parser: nested lists."""

    def __init__(self):
        super().__init__()
        self.root = ["#document", {}, []]
        self.stack = [self.root]
        self.open = {}  # tag -> how many are open: unmatched end tags cost nothing

    def handle_starttag(self, tag, attrs):
        node = [tag, dict(attrs), []]
        self.stack[-1][2].append(node)
        self.stack.append(node)
        self.open[tag] = self.open.get(tag, 0) + 1

    def handle_endtag(self, tag):
        if not self.open.get(tag):
            return
        for i in range(len(self.stack) - 1, 0, -1):
            if self.stack[i][0] == tag:
                for node in self.stack[i:]:
                    self.open[node[0]] -= 1
                del self.stack[i:]
                break

    def handle_data(self, data):
        self.stack[-1][2].append(data)

    def handle_comment(self, data):
        self.stack[-1][2].append(("#comment", data))


def python_parse(page):
    builder = TreeBuilder()
    builder.feed(page)
    builder.close()
    return builder.root


def ours(path, repeat):
    out = subprocess.run([str(TOOL), path, str(repeat)], capture_output=True, text=True, check=True, timeout=600)
    return float(out.stdout.split()[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=float, default=5.0)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    if not TOOL.exists():
        sys.exit(f"{TOOL} is missing: build first")
    size = int(args.mib * 1024 * 1024)
    ordinary = None
    with tempfile.TemporaryDirectory() as tmp:
        for name, page in pages(size):
            path = os.path.join(tmp, "page.html")
            with open(path, "w", encoding="utf-8") as f:
                f.write(page)
            theirs = best_of(lambda: python_parse(page), args.repeat)
            mine = ours(path, args.repeat)
            against = "" if ordinary is None else f"  vs ordinary page {mine / ordinary:5.2f}"
            ordinary = ordinary or mine
            print(f"{name:24s} ours {mine * 1e3:9.1f} ms  html.parser {theirs * 1e3:9.1f} ms  ratio {theirs / mine:7.1f}x{against}")


if __name__ == "__main__":
    main()
