"""Importing pyVRQ: the registration, what it leaves on the module, and pandas being optional."""
import subprocess
import sys
import sysconfig
import textwrap

import pyVRQ


def run_python(code):
    """Runs code in a fresh interpreter and returns its standard output."""
    out = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )
    assert out.returncode == 0, out.stderr
    return out.stdout


def test_module_docstring_is_one_line_of_its_own():
    assert pyVRQ.__doc__ == "VRQ语言的Python接口"


def test_module_functions_are_registered_in_order():
    names = [n for n in vars(pyVRQ) if n in
             {"DatetimeToDouble", "DoubleToDatetime", "ParseTime", "register_proc", "crc32",
              "start_network_threads", "Client", "VRResultValue", "Iterator", "Batch", "Task", "Const"}]
    assert names == ["DatetimeToDouble", "DoubleToDatetime", "ParseTime", "register_proc", "crc32",
                     "start_network_threads", "Client", "VRResultValue", "Iterator", "Batch", "Task", "Const"]


def test_reimport_reuses_the_module_and_registers_the_hook_once():
    out = run_python(
        """
        import atexit, sys
        before = atexit._ncallbacks()
        import pyVRQ
        first = pyVRQ
        after_first = atexit._ncallbacks()
        del sys.modules["pyVRQ"]
        import pyVRQ
        print(pyVRQ is first, pyVRQ.crc32 is first.crc32, after_first - before, atexit._ncallbacks() - after_first)
        """
    )
    assert out.split() == ["True", "True", "1", "0"]


def test_imports_and_works_without_pandas():
    out = run_python(
        """
        import sys
        sys.modules["pandas"] = None  # any import of pandas fails
        import datetime, pyVRQ
        print(pyVRQ.DatetimeToDouble(datetime.datetime(2000, 1, 1), 0) > 0,
              pyVRQ.DoubleToDatetime(36526.5).hour,
              pyVRQ.crc32("a", b"") == pyVRQ.crc32("b", b""),
              pyVRQ.Const.ftDBF)
        """
    )
    assert out.split() == ["True", "12", "False", "8"]


def test_exit_without_client_is_prompt_and_clean():
    # The atexit hook runs at exit with no network thread to stop.
    out = subprocess.run(
        [sys.executable, "-c", "import pyVRQ; pyVRQ.start_network_threads(2); print('ok')"],
        capture_output=True, text=True, timeout=60,
    )
    assert (out.returncode, out.stdout, out.stderr) == (0, "ok\n", "")


def test_free_threaded_build_keeps_the_gil_off():
    if not sysconfig.get_config_var("Py_GIL_DISABLED"):
        return  # only the free-threaded interpreter can run without the GIL
    out = run_python("import sys, pyVRQ; print(sys._is_gil_enabled())")
    assert out.strip() == "False"
