"""The memory status the global cache reads, as a C host sees it through
ctypes: against Python's own by-key parse of this machine's /proc/meminfo,
read just before and just after (available memory moves meanwhile)."""
import ctypes

import pyVRQ

LIB = ctypes.CDLL(pyVRQ.__file__)


class MemoryStatus(ctypes.Structure):
    _fields_ = [("length", ctypes.c_uint32), ("load", ctypes.c_uint32), ("total", ctypes.c_uint64),
                ("available", ctypes.c_uint64), ("total_page_file", ctypes.c_uint64),
                ("avail_page_file", ctypes.c_uint64), ("total_virtual", ctypes.c_uint64),
                ("avail_virtual", ctypes.c_uint64)]


LIB.GlobalMemoryStatus.argtypes = [ctypes.POINTER(MemoryStatus)]
LIB.GlobalMemoryStatus.restype = None


def by_key():
    """(total, available) in bytes, by the names of the lines."""
    values = {}
    with open("/proc/meminfo") as f:
        for line in f:
            key, _, rest = line.partition(":")
            fields = rest.split()
            if fields and fields[0].isdigit():
                values[key] = int(fields[0]) * 1024
    total = values["MemTotal"]
    if "MemAvailable" in values:
        available = values["MemAvailable"]
    else:
        available = values.get("MemFree", 0) + values.get("Buffers", 0) + values.get("Cached", 0)
    return total, min(available, total)


def test_memory_status_matches_the_machine():
    total_before, avail_before = by_key()
    status = MemoryStatus(length=ctypes.sizeof(MemoryStatus), total_virtual=7)
    LIB.GlobalMemoryStatus(ctypes.byref(status))
    total_after, avail_after = by_key()

    assert status.length == ctypes.sizeof(MemoryStatus)
    assert status.total == total_before == total_after
    slack = status.total // 20
    assert min(avail_before, avail_after) - slack <= status.available <= max(avail_before, avail_after) + slack
    assert status.load == (status.total - status.available) * 100 // status.total
    assert status.total_virtual == 7, "fields past the first four are left alone"
