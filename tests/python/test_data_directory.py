"""Where the runtime of the module writes its log: the user's data
directory, or VR_DATA_PATH, never the interpreter's own directory. Each
case runs a copy of the interpreter in a private directory, so that what
appears beside it is this test's alone."""

import os
import shutil
import sys

import pytest

from script_runner import run_script

pytestmark = pytest.mark.timeout(120)

SCRIPT = """
    import json, os, sys
    import pyVRQ
    data = os.environ["EXPECTED_DATA"]
    at_import = os.path.exists(data)
    try:
        pyVRQ.DecodeStream(b"\\x02" + (10).to_bytes(4, "little") + b"abc")
    except RuntimeError:
        pass
    log = os.path.join(data, "log")
    files = sorted(os.listdir(log)) if os.path.isdir(log) else []
    text = "".join(open(os.path.join(log, f), encoding="latin-1").read() for f in files)
    print(json.dumps({
        "at_import": at_import,
        "files": len(files),
        "logged": "MemToObj Error" in text,
        "beside": os.path.exists(os.path.join(os.path.dirname(sys.executable), "log")),
    }))
"""


@pytest.fixture
def interpreter(tmp_path):
    """A copy of the running interpreter in a directory of its own, using
    the installed standard library."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    copy = bin_dir / "python3"
    shutil.copy2(os.path.realpath(sys.executable), copy)
    return copy


@pytest.mark.parametrize(
    "env, expected",
    [
        ({"XDG_DATA_HOME": "{tmp}/xdg"}, "{tmp}/xdg/pyVRQ"),
        ({"XDG_DATA_HOME": None}, "{tmp}/home/.local/share/pyVRQ"),
        ({"XDG_DATA_HOME": "relative/xdg"}, "{tmp}/home/.local/share/pyVRQ"),  # no base directory
        ({"XDG_DATA_HOME": "{tmp}/xdg", "VR_DATA_PATH": "{tmp}/vr"}, "{tmp}/vr"),
    ],
    ids=["xdg", "home", "relative xdg", "VR_DATA_PATH"],
)
def test_a_failed_decode_logs_under_the_data_directory_and_not_beside_the_interpreter(
    tmp_path, interpreter, env, expected
):
    fill = {"tmp": str(tmp_path)}
    environment = {"HOME": f"{tmp_path}/home", "VR_DATA_PATH": None, "PYTHONHOME": sys.base_prefix}
    environment.update({k: v.format(**fill) if v is not None else None for k, v in env.items()})
    environment["EXPECTED_DATA"] = expected.format(**fill)
    out = run_script(SCRIPT, env=environment, executable=interpreter)
    # Created by the first line, not by the import.
    assert out == {"at_import": False, "files": 1, "logged": True, "beside": False}
