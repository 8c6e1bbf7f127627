import subprocess
import sys


def test_module_imports_without_starting_threads():
    # Importing must not start any thread of the module's own.
    code = (
        "import threading, pyVRQ\n"
        "print(threading.active_count())\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "1"
