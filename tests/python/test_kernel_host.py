"""The kernel as a host starts it: an interpreter loads the module, calls
VRQThreadInitial through its exported C functions and uses the debug-print
and SQL services, in a subprocess with a chosen environment and working
directory (the kernel starts once per process)."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from script_runner import ROOT

pytestmark = pytest.mark.timeout(120)

SCRIPT = textwrap.dedent(
    r"""
    import ctypes, json, sys
    import pyVRQ
    lib = ctypes.CDLL(pyVRQ.__file__)
    lib.VRQ_GetMaxStreamSize.restype = ctypes.c_uint64
    lib.VRQ_DebugPrint.restype = ctypes.c_bool
    lib.VRQ_SQLGetIsDebug.restype = ctypes.c_bool

    calls = []
    THREAD_INITIAL = ctypes.CFUNCTYPE(None, ctypes.c_bool)
    def edits_its_own_registry(attach):
        calls.append(bool(attach))
        lib.SetVRQThreadInitial(callback, ctypes.c_bool(False))
    callback = THREAD_INITIAL(edits_its_own_registry)

    before = lib.VRQ_GetMaxStreamSize()
    lib.VRQThreadInitial(ctypes.c_bool(True))
    lib.SetVRQThreadInitial(callback, ctypes.c_bool(True))
    lib.VRQThreadInitial(ctypes.c_bool(True))
    lib.VRQThreadInitial(ctypes.c_bool(False))
    sys.stdout.flush()
    printed = lib.VRQ_DebugPrint(b"step 1")
    lib.VRQ_DebugPrintOrWriteToLog(b"maybe logged")
    lib.VRQ_SetSQLError(None, b"DSN=d;PWD=hunter2")
    lib.VRQ_SetExiting()
    print("\n" + json.dumps({
        "before": before,
        "limit": lib.VRQ_GetMaxStreamSize(),
        "is_debug": lib.VRQ_SQLGetIsDebug(),
        "calls": calls,
        "printed": printed,
    }))
    """
)


@pytest.mark.parametrize("cgi", [False, True], ids=["console", "cgi"])
def test_host_starts_the_kernel(tmp_path, cgi):
    (tmp_path / "plugin").mkdir()
    (tmp_path / "plugin" / "ExecSql.ini").write_bytes(b"[Debug]\nIsDebug=1\n")
    environment = {**os.environ, "PYTHONPATH": f"{ROOT}:{os.environ.get('PYTHONPATH', '')}",
                   "VR_DATA_PATH": str(tmp_path)}
    environment.pop("REQUEST_METHOD", None)
    if cgi:
        environment["REQUEST_METHOD"] = "GET"
    done = subprocess.run([sys.executable, "-c", SCRIPT], cwd=tmp_path, env=environment,
                          capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    out = done.stdout.decode()
    result = json.loads(out.strip().splitlines()[-1])

    # Defaults of the kernel's own configuration; ExecSql.ini from the
    # working directory's plug-in folder.
    assert result["before"] != result["limit"] == 199999488
    assert result["is_debug"] is True
    # The callback removed itself during its first call and returned.
    assert result["calls"] == [True]
    assert result["printed"] is (not cgi)
    assert ("->step 1\r\n" in out) is (not cgi)

    logs = list((tmp_path / "log").glob("*.log"))
    assert len(logs) == 1
    log = logs[0].read_bytes()
    assert (b"maybe logged" in log) is cgi
    assert b"DSN=d;PWD=***" in log
    assert b"hunter2" not in log
