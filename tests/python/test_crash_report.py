"""The crash handler, the named lock's neighbours and the string hash as a host
that loads the module sees them: importing the module leaves the process's
signal handlers alone; a host that installs the handler gets its report; the
handler registry and string hash are callable by their plain C names. Crashes
run in fresh interpreters."""
import ctypes
import signal
import stat
import subprocess
import sys
import textwrap

import pytest

import pyVRQ

pytestmark = pytest.mark.timeout(120)

LIB = ctypes.CDLL(pyVRQ.__file__)

# Bit masks of the signals the process catches, read from the kernel.
CAUGHT = """
def caught():
    for line in open("/proc/self/status"):
        if line.startswith("SigCgt:"):
            mask = int(line.split()[1], 16)
            return {sig: bool(mask >> (sig - 1) & 1) for sig in (signal.SIGSEGV, signal.SIGABRT)}
"""


def run(program, cwd=None):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(program)], capture_output=True, text=True, timeout=100, cwd=cwd
    )


@pytest.mark.parametrize("faulthandler_on", [False, True])
def test_import_leaves_crash_signals_as_they_were(faulthandler_on):
    out = run(
        "import faulthandler, signal\n"
        + CAUGHT
        + f"""
if {faulthandler_on}:
    faulthandler.enable()
before = caught()
import pyVRQ
assert caught() == before, (before, caught())
print(faulthandler.is_enabled())
"""
    )
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.strip() == str(faulthandler_on)


def test_installed_handler_reports_a_segfault_and_aborts(tmp_path):
    out = run(
        """
        import ctypes, os, signal, pyVRQ
        lib = ctypes.CDLL(pyVRQ.__file__)
        lib.InitVRQExceptionHandler(ctypes.c_bool(True))
        os.kill(os.getpid(), signal.SIGSEGV)
        """,
        cwd=tmp_path,
    )
    assert out.returncode == -signal.SIGABRT, out.stderr
    assert "run crashed:\n" in out.stdout
    dump = tmp_path / "backtrace.dump"
    assert dump.stat().st_size > 0
    log = tmp_path / "backtrace.log"
    assert stat.S_IMODE(log.stat().st_mode) == 0o600
    text = log.read_text()
    assert text.startswith("pid:")
    # The module's own executable mapping is among the kept lines.
    assert any(line.endswith(".so") and " r-x" in line for line in text.splitlines()), text


def test_string_hash_and_handler_registry_by_plain_name():
    LIB.VRQ_StringHashCreateEx.restype = ctypes.c_void_p
    LIB.VRQ_StringHashCreateEx.argtypes = [ctypes.c_uint32, ctypes.c_bool, ctypes.c_bool]
    LIB.VRQ_StringHashAdd.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint64]
    LIB.VRQ_StringHashValueOf.restype = ctypes.c_uint64
    LIB.VRQ_StringHashValueOf.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    LIB.VRQ_StringHashDelete.argtypes = [ctypes.c_void_p]
    h = LIB.VRQ_StringHashCreateEx(4, False, False)
    try:
        assert LIB.VRQ_StringHashAdd(h, b"KEY", 42) == 1
        assert LIB.VRQ_StringHashValueOf(h, b"key") == 42
        assert LIB.VRQ_StringHashValueOf(h, b"other") == 2**64 - 1
    finally:
        LIB.VRQ_StringHashDelete(h)

    LIB.VRQ_RegisterDoMan.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    LIB.VRQ_FindDoMan.argtypes = [ctypes.c_char_p]
    LIB.VRQ_FindDoMan.restype = ctypes.c_void_p
    assert LIB.VRQ_RegisterDoMan(b"py-test-handler", 0x1000) >= 1
    assert LIB.VRQ_FindDoMan(b"PY-TEST-HANDLER") == 0x1000
    assert LIB.VRQ_InsideCPUCallOp() == 0
