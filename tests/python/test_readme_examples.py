"""The Python examples of README.md run as they stand, one after another in one
fresh interpreter, against the loopback test server started as the README
(and ./dev demo) starts it, and give what the README says they give; run at
UTC+8 and at UTC, where the clocks of the dates differ."""

import json
import pathlib
import re
import subprocess
import sys

import pytest

from script_runner import ROOT, run_script

pytestmark = pytest.mark.timeout(180)

README = (ROOT / "README.md").read_text(encoding="utf-8")

# The line of the README's shell block that starts the test server.
SERVER_LINE = re.compile(r"^\./dev run (python3 -m tests\.peer [^\n]*)$", re.M)


def python_blocks(text):
    """The README's ```python blocks in order, with the line each starts on."""
    blocks = []
    for match in re.finditer(r"^( *)```python\n(.*?)^\1```$", text, re.S | re.M):
        indent = len(match.group(1))
        lines = [line[indent:] for line in match.group(2).splitlines()]
        blocks.append((text.count("\n", 0, match.start()) + 2, "\n".join(lines) + "\n"))
    return blocks


def server_command():
    match = SERVER_LINE.search(README)
    assert match, "README.md names no command that starts the test server"
    return match.group(1).split()


def test_the_readme_starts_the_server_as_dev_demo_does():
    command = " ".join(server_command())
    assert command in (ROOT / "dev").read_text()
    assert "--demo" in command


@pytest.fixture
def demo_server():
    command = server_command()
    assert command[0] == "python3"
    server = subprocess.Popen([sys.executable, *command[1:]], cwd=ROOT, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        port = int(server.stdout.readline())
        yield port
    finally:
        server.terminate()
        server.wait(timeout=30)
        server.stdout.close()


# Runs the blocks in one namespace, as one session would, with only the port
# given and what they print kept; then reports what the README says the
# examples give.
RUNNER = """
import contextlib, io, json
import pyVRQ
space = {"port": PORT, "__name__": "__readme__"}
printed = io.StringIO()
with contextlib.redirect_stdout(printed):
    for line, code in json.loads(BLOCKS):
        exec(compile(code, f"README.md, block at line {line}", "exec"), space)
frame = space["frame"]
report = {
    "printed": printed.getvalue().splitlines(),
    "price": space["price"],
    "columns": list(frame.columns),
    "dates": [str(d) for d in frame["date"]],
    "close": list(frame["close"]),
    "gathered": [r.value()["body"] for r in space["results"]],
    "day": str(space["day"]),
    "sent_day": space["sent"].value()["sysparam"]["CurrentDate"],
    "read_back": pyVRQ.DatetimeToDouble(space["day"]),
    "saved_dates": [row["date"] for row in space["saved"].value()["sysparam"]["Paras"][0]],
    "http_logged": space["http_client"].is_logined(),
}
space["client"].logout()
print(json.dumps(report, ensure_ascii=False))
"""


def test_the_python_blocks_are_found():
    codes = [code for _, code in python_blocks(README)]
    assert len(codes) >= 6
    assert any("client.query(" in code for code in codes)
    assert any("pyVRQ.Batch(" in code for code in codes)


@pytest.mark.parametrize(("zone", "read_back"), [("Asia/Shanghai", 45292.0), ("UTC", 45292.0 + 8 / 24)])
def test_the_examples_run_against_the_demo_server(demo_server, zone, read_back):
    script = f"BLOCKS = {json.dumps(python_blocks(README))!r}\nPORT = {demo_server}\n" + RUNNER
    report = run_script(script, env={"TZ": zone})

    # The first example prints the echo of its request; the batch prints a
    # line per stock.
    assert report["printed"][0].startswith("0 {'body': 'return 1;'")
    assert sorted(line for line in report["printed"] if line.endswith(" 0 10.58")) == [
        "SH600000 0 10.58", "SH601398 0 10.58", "SZ000001 0 10.58"]
    assert report["price"] == 10.58
    assert report["columns"] == ["date", "open", "close"]
    assert report["dates"] == [f"2026-12-{d:02} 00:00:00" for d in (8, 9, 10, 11)]
    assert report["close"] == [10.58, 10.62, 10.45, 10.5]
    assert report["gathered"] == [f"return {i};" for i in range(100)]
    # Which clock: the datetime of a day number is wall time at UTC+8; sent
    # as its text it goes back unchanged, read back as a datetime it moves
    # unless the process is at UTC+8.
    assert report["day"] == "2024-01-01 00:00:00"
    assert report["sent_day"] == 45292.0
    assert "45292.0" in report["printed"]
    assert report["read_back"] == pytest.approx(read_back)
    # The frame sent back with its dates marked as UTC+8 keeps its days.
    assert report["saved_dates"] == [46364.0, 46365.0, 46366.0, 46367.0]
    assert report["http_logged"] == 0
