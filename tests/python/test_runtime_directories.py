"""FileMgr.ini and the runtime's directories in a host process of their own:
an interpreter started with a chosen command line and environment reads them
through the module's exported C functions."""

import ctypes.util
import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

from script_runner import ROOT

pytestmark = pytest.mark.timeout(120)

SCRIPT = textwrap.dedent(
    r"""
    import ctypes, json, os, pathlib, sys
    import pyVRQ
    lib = ctypes.CDLL(pyVRQ.__file__)
    for name in ("VRQ_GetDataDir", "VRQ_GetPluginDir", "VRQ_GetWYMPluginDir", "VRQ_GetGlobalLibPath"):
        getattr(lib, name).restype = ctypes.c_char_p
        getattr(lib, name).argtypes = [ctypes.c_bool]
    for name in ("VRQ_GetPluginUsedPath", "VRQ_GetMasterPluginCfgPath"):
        getattr(lib, name).restype = ctypes.c_char_p
    lib.VRQ_GetFileMgrModule.restype = ctypes.c_void_p
    text = lambda b: None if b is None else b.decode()
    out = {}
    for name in ("DataDir", "PluginDir", "WYMPluginDir", "GlobalLibPath"):
        getter = getattr(lib, "VRQ_Get" + name)
        out[name] = [text(getter(False)), text(getter(True))]
    out["used"] = text(lib.VRQ_GetPluginUsedPath())
    out["master"] = text(lib.VRQ_GetMasterPluginCfgPath())
    out["module"] = lib.VRQ_GetFileMgrModule() is not None
    ini = os.environ.get("TEST_FILEMGR")
    if ini:
        out["max"] = lib.VRQ_GetMaxStrLen()
        pathlib.Path(ini).write_text("[FileMgr Config]\nMaxStrLen=456\n")
        out["max_again"] = lib.VRQ_GetMaxStrLen()
    print(json.dumps(out))
    """
)


def run_host(args, env, cwd=ROOT):
    environment = {**os.environ, "PYTHONPATH": f"{ROOT}:{os.environ.get('PYTHONPATH', '')}"}
    environment.pop("VR_DATA_DIR", None)
    environment.update(env)
    done = subprocess.run([sys.executable, "-c", SCRIPT, *args], cwd=cwd, env=environment, capture_output=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return json.loads(done.stdout.decode().strip().splitlines()[-1])


@pytest.mark.parametrize(
    "args, env, expected",
    [
        (["--data-dir=/d/", "x", "--DATA-DIR=/e"], {}, {"DataDir": ["/e", "/e/"]}),
        (["--data-dir=/d/"], {"VR_DATA_DIR": "/env"}, {"DataDir": ["/d", "/d/"]}),
        ([], {"VR_DATA_DIR": "/env/"}, {"DataDir": ["/env", "/env/"]}),
        ([], {}, {"DataDir": [None, None]}),
        (["--data-dir="], {"VR_DATA_DIR": "/env"}, {"DataDir": [None, None]}),  # found, but empty
        (["-libpath"], {}, {"GlobalLibPath": [None, None]}),
        (["-LIBPATH", "/x", "-libpath"], {}, {"GlobalLibPath": ["/x", "/x/"]}),
        (["--plugin-dir=/p", "--wymplugin-dir=/w/"], {},
         {"PluginDir": ["/p", "/p/"], "WYMPluginDir": ["/w", "/w/"], "used": "/p/"}),
        (["--plugin-dir=/p", "--data-dir=/d"], {}, {"master": "/d/plugin/"}),
        (["--plugin-dir=/p"], {}, {"master": "/p/"}),
    ],
)
def test_directories_from_the_command_line_and_environment(args, env, expected):
    got = run_host(args, env)
    for key, value in expected.items():
        assert got[key] == value, key


def test_the_file_manager_plugin_loads_only_from_an_absolute_plugin_directory(tmp_path):
    library = ctypes.util.find_library("uuid") or ctypes.util.find_library("m")
    source = next(p for d in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu") if (p := pathlib.Path(d) / library).exists())
    (tmp_path / "plugin").mkdir()
    shutil.copy(source, tmp_path / "plugin" / "libFileMgr.so")
    # In the working directory's plugin/, with no plug-in directory set: not loaded.
    assert run_host([], {}, cwd=tmp_path)["module"] is False
    assert run_host(["--plugin-dir=plugin"], {}, cwd=tmp_path)["module"] is False
    assert run_host([f"--plugin-dir={tmp_path}/plugin"], {}, cwd=tmp_path)["module"] is True


def test_max_string_length_is_read_once(tmp_path):
    ini = tmp_path / "plugin" / "FileMgr.ini"
    ini.parent.mkdir()
    ini.write_text("[FileMgr Config]\nMaxStrLen=123\n")
    got = run_host([], {"VR_DATA_PATH": str(tmp_path), "TEST_FILEMGR": str(ini)})
    assert (got["max"], got["max_again"]) == (123, 123)
    ini.unlink()
    assert run_host([], {"VR_DATA_PATH": str(tmp_path), "TEST_FILEMGR": str(ini)})["max"] == 150000000
