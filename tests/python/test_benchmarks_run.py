"""The benchmarks of the client's requests still run against the current
module: each once with the shortest measurement it takes (the figures mean
nothing here; a benchmark broken by a change to the API shows at once)."""

import pathlib
import subprocess
import sys

import pytest

import pyVRQ

from conftest import ROOT

pytestmark = pytest.mark.timeout(300)


@pytest.mark.parametrize(
    "script, arguments",
    [
        # A window of no time, as a loaded machine makes it: every timed
        # measurement still takes one round and gives a rate.
        ("exec_round_trip_bench.py", ["--seconds", "0", "--rounds", "1"]),
        ("batch_throughput_bench.py", ["--seconds", "0"]),
        ("client_in_flight_bench.py", ["--seconds", "0", "--turns", "1"]),
        ("reply_memory_bench.py", ["--cap", "1"]),
        ("http_round_trip_bench.py", ["--seconds", "0"]),
        ("crc32_bench.py", ["--mib", "1", "--repeat", "1"]),
        ("encode_dates_bench.py", ["--rows", "100", "--repeat", "1"]),
        ("ini_profile_bench.py", ["--keys", "200", "--repeat", "1"]),
        ("html_parse_bench.py", ["--mib", "0.05", "--repeat", "1"]),
        ("csv_import_bench.py", ["--rows", "200", "--repeat", "1"]),
        ("csv_export_bench.py", ["--rows", "200", "--repeat", "1"]),
        ("import_memory_bench.py", ["--mib", "0.01"]),
        ("global_cache_bench.py", ["--seconds", "0.01"]),
        ("dbf_import_bench.py", ["--rows", "200", "--repeat", "1"]),
        ("dbf_export_bench.py", ["--rows", "200", "--repeat", "1"]),
        ("sandbox_bench.py", ["--rounds", "20"]),
        ("xlsx_bench.py", ["--rows", "200", "--repeat", "1"]),
        ("interrupt_latency_bench.py", ["--rows", "20000", "--repeat", "1"]),
        ("fork_beside_host_threads.py", ["--forks", "5"]),
    ],
)
def test_benchmark_runs(script, arguments):
    run = subprocess.run([sys.executable, str(ROOT / "bench" / script), *arguments],
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr[-2000:]
    assert "skipped" not in run.stdout


def test_dates_benchmark_compares_two_builds():
    # This build against itself: one round in two fresh processes.
    build = pathlib.Path(pyVRQ.__file__).resolve().parents[1]
    run = subprocess.run([sys.executable, str(ROOT / "bench" / "encode_dates_bench.py"), "--rows", "100", "--repeat",
                          "1", "--rounds", "1", "--only", "frame", "--against", str(build)],
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr[-2000:]
    lines = [line for line in run.stdout.splitlines() if "ratio" in line]
    assert len(lines) == 9 and all("frame of 10 " in line for line in lines), run.stdout
