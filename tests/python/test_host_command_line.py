"""The host's command line as the runtime reads it from /proc, and the data
directory that VRQ_OS::init takes from it. Each case starts an interpreter
with a chosen argv and environment; the oracle is the argv handed to
subprocess, byte for byte."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from script_runner import ROOT

pytestmark = pytest.mark.timeout(120)

# Reads everything through the module's exported C functions.
SCRIPT = textwrap.dedent(
    r"""
    import ctypes, json, os, sys
    import pyVRQ
    lib = ctypes.CDLL(pyVRQ.__file__)
    lib.VRQ_ParamStr.restype = ctypes.c_char_p
    lib.VRQ_SysParamStr.restype = ctypes.c_char_p
    lib.VRQ_CmdLine.restype = ctypes.c_char_p
    count = lib.VRQ_ParamCount()
    params = [lib.VRQ_ParamStr(i) for i in range(count + 2)]
    # The host's arguments handed to VRQ_OS::init as its argc and argv.
    host = [lib.VRQ_ParamStr(0)] + [p if p is not None else b"" for p in params[1:count + 1]]
    argv = (ctypes.c_char_p * (len(host) + 1))(*host, None)
    lib._ZN6VRQ_OS4initEiPPcb(len(host), argv, ctypes.c_bool(True))
    lib._ZN6VRQ_OS8data_dirEv.restype = ctypes.c_char_p
    data = lib._ZN6VRQ_OS8data_dirEv()
    hexed = lambda b: None if b is None else b.hex()
    print(json.dumps({
        "count": count,
        "params": [hexed(p) for p in params],
        "sys0": hexed(lib.VRQ_SysParamStr(0)),
        "cmdline": hexed(lib.VRQ_CmdLine()),
        "data_dir": hexed(data),
        "exe": os.fsencode(os.path.realpath("/proc/self/exe")).hex(),
    }))
    """
)


def run_host(args, env_changes):
    environment = {**os.environ, "PYTHONPATH": f"{ROOT}:{os.environ.get('PYTHONPATH', '')}"}
    for name, value in env_changes.items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    argv = [os.fsencode(sys.executable), b"-c", SCRIPT.encode()] + args
    done = subprocess.run(argv, cwd=ROOT, env=environment, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return argv, json.loads(done.stdout.decode().strip().splitlines()[-1])


NON_ASCII = "--data-dir=/srv/数据".encode()
GBK = "/数据".encode("gbk")


@pytest.mark.parametrize(
    "args, env, data_dir",
    [
        # A slash argument names no option.
        ([b"/data/x"], {"VR_DATA_PATH": "/from/env"}, b"/from/env"),
        ([b"--data-dir=/a b"], {}, b"/a b"),
        ([b"--data-dir", b"/a b", b"tail"], {}, b"/a b"),
        ([NON_ASCII], {}, "/srv/数据".encode()),
        ([b"-d" + GBK], {}, GBK),
        # Quotes and an empty argument stay as the host gave them.
        ([b'x"y z"w', b"", b'""', b"-d", b"/q"], {}, b"/q"),
        # An empty VR_DATA_PATH is the working directory: the empty text.
        ([b"--data=/abbrev"], {"VR_DATA_PATH": ""}, b""),
    ],
    ids=["slash", "blank", "next argument", "utf-8", "gbk", "quotes", "empty env"],
)
def test_arguments_arrive_whole_and_only_dash_options_set_the_data_directory(args, env, data_dir):
    env = {"VR_DATA_PATH": None, **env}
    argv, out = run_host(args, env)
    assert out["count"] == len(argv) - 1
    # Parameter 0 is the executable; the rest are the arguments, byte-exact
    # (an empty argument reads as null), then null past the end.
    expected = [out["exe"]] + [a.hex() if a else None for a in argv[1:]] + [None]
    assert out["params"] == expected
    assert out["sys0"] == argv[1].hex()  # the script's own parameter list hides the first
    assert bytes.fromhex(out["cmdline"]) == b" ".join(argv).strip()
    assert bytes.fromhex(out["data_dir"]) == data_dir


def test_a_long_command_line_is_not_cut():
    long = b"--data-dir=/" + b"d" * 6000
    argv, out = run_host([b"x" * 5000, long], {"VR_DATA_PATH": None})
    assert out["count"] == 4
    assert bytes.fromhex(out["params"][4]) == long
    assert bytes.fromhex(out["data_dir"]) == long[len(b"--data-dir="):]
