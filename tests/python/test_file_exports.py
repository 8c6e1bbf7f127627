"""The file functions as a host that loads the module sees them: plain C
names called through ctypes, with os.stat as the oracle for sizes, times,
modes and attributes, and a second process holding or probing fcntl locks."""
import ctypes
import os
import stat
import subprocess
import sys

import pytest

import pyVRQ

LIB = ctypes.CDLL(pyVRQ.__file__)

NAMES = """
VRQ_FileOpen VRQ_FileOpenW VRQ_FileCreate VRQ_FileCreateW VRQ_FileCreateEx VRQ_FileCreateExW VRQ_FileCreateEx2
VRQ_FileCreateEx2W VRQ_FileSeek VRQ_FileRead VRQ_FileWrite VRQ_FileClose VRQ_GetFileTimeSize VRQ_GetFileTimeSizeW
VRQ_GetFileTime VRQ_GetFileTimeW VRQ_GetFileSize VRQ_GetFileSizeW VRQ_FileAge VRQ_FileAgeW VRQ_FileAge2 VRQ_FileAge2W
FileGetDate VRQ_FileSetDate VRQ_FileSetDateW VRQ_FileExists VRQ_FileExistsW VRQ_DirectoryExists VRQ_DirectoryExistsW
VRQ_CreateDir VRQ_CreateDirW VRQ_RemoveDir VRQ_RemoveDirW VRQ_DeleteFile VRQ_DeleteFileW VRQ_CopyFile VRQ_CopyFileW
VRQ_CreateLink VRQ_CreateLinkW VRQ_GetRealPath VRQ_GetRealPathW VRQ_GetDeviceFree VRQ_FileGetAttr VRQ_FileGetAttrW
VRQ_FileGetMode VRQ_FileGetModeW VRQ_FileSetAttr VRQ_FileSetAttrW VRQ_FileSetMode VRQ_FileSetModeW FileIsReadOnly
FileIsReadOnlyW FileSetReadOnly FileSetReadOnlyW VRQ_AttrToMode VRQ_ModeToAttr
VRQ_ForceDirectories VRQ_ForceDirectoriesW VRQ_ForceDirectoriesForFile VRQ_ForceDirectoriesForFileW
VRQ_StreamGetSize VRQ_StreamSetSize VRQ_StreamGetPosition VRQ_StreamSetPosition VRQ_StreamRead VRQ_StreamWrite
VRQ_StreamSeek VRQ_StreamCopyFrom VRQ_StreamLoadFromStream VRQ_StreamMemCreate VRQ_StreamMemGetBuf
VRQ_StreamFileCreate VRQ_StreamFileCreateW VRQ_StreamFree VRQ_StringListLoadFromStream VRQ_StringListSaveToStream
""".split()

b = ctypes.c_char_p
LIB.VRQ_FileOpen.argtypes = [b, ctypes.c_uint32]
LIB.VRQ_FileCreate.argtypes = [b]
LIB.VRQ_FileClose.argtypes = [ctypes.c_int]
LIB.VRQ_GetFileSize.argtypes = [b]
LIB.VRQ_GetFileSize.restype = ctypes.c_int64
LIB.VRQ_GetFileTimeSize.argtypes = [b, ctypes.POINTER(ctypes.c_int64)]
LIB.VRQ_GetFileTimeSize.restype = ctypes.c_double
LIB.VRQ_FileGetAttr.argtypes = [b, ctypes.c_bool]
LIB.VRQ_FileGetMode.argtypes = [b, ctypes.c_bool]
LIB.VRQ_CopyFile.argtypes = [b, b, ctypes.c_bool]
LIB.VRQ_CopyFile.restype = ctypes.c_bool

# Attribute bit of each file type, and of each permission bit from owner read on.
TYPE_BITS = {stat.S_IFREG: 0x80, stat.S_IFDIR: 0x10, stat.S_IFLNK: 0x400, stat.S_IFIFO: 0x30000000,
             stat.S_IFSOCK: 0x10000000, stat.S_IFCHR: 0x20000000, stat.S_IFBLK: 0x40}


def expected_attributes(path, follow):
    st = os.stat(path) if follow else os.lstat(path)
    attr = TYPE_BITS[stat.S_IFMT(st.st_mode)]
    for k in range(9):
        if st.st_mode & (0o400 >> k):
            attr |= 0x20000 << k
    if st.st_mode & stat.S_ISUID:
        attr |= 0x40000000
    if st.st_mode & stat.S_ISGID:
        attr |= 0x80000000
    if st.st_mode & stat.S_ISVTX:
        attr |= 0x8000
    if not os.access(path, os.W_OK, effective_ids=True):
        attr |= 0x1
    name = os.path.basename(path)
    if name.startswith(".") and len(name) > 1 and name != "..":
        attr |= 0x2
    if not follow and stat.S_ISLNK(st.st_mode) and os.path.isdir(path):
        attr |= 0x10
    return attr


def test_exported_under_plain_names():
    missing = [name for name in NAMES if not hasattr(LIB, name)]
    assert missing == []


@pytest.mark.parametrize("mode", [0o644, 0o600, 0o755, 0o4750, 0o2711, 0o1777, 0o000])
def test_attributes_modes_and_sizes_follow_stat(tmp_path, mode):
    path = tmp_path / f".f{mode:o}"
    path.write_bytes(os.urandom(mode % 997))
    os.chmod(path, mode)
    p = os.fsencode(path)
    st = os.stat(path)
    assert LIB.VRQ_FileGetMode(p, True) == st.st_mode
    assert LIB.VRQ_FileGetAttr(p, True) & 0xFFFFFFFF == expected_attributes(path, True)
    assert LIB.VRQ_GetFileSize(p) == st.st_size
    size = ctypes.c_int64()
    day = LIB.VRQ_GetFileTimeSize(p, ctypes.byref(size))
    assert size.value == st.st_size
    assert day == pytest.approx(25569 + st.st_mtime_ns / 86400e9, abs=1e-9)


def test_attributes_of_other_kinds(tmp_path):
    (tmp_path / "dir").mkdir()
    os.mkfifo(tmp_path / "fifo")
    os.symlink(tmp_path / "dir", tmp_path / "link")
    for name in ["dir", "fifo", "link"]:
        path = str(tmp_path / name)
        for follow in (True, False):
            got = LIB.VRQ_FileGetAttr(os.fsencode(path), follow) & 0xFFFFFFFF
            assert got == expected_attributes(path, follow), (name, follow)
    assert LIB.VRQ_FileGetAttr(os.fsencode(tmp_path / "missing"), True) == -1


HOLDER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("locked", flush=True)
sys.stdin.read()
"""

PROBE = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
try:
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    print("free")
except OSError:
    print("held")
"""


def probe(path):
    run = subprocess.run([sys.executable, "-c", PROBE, str(path)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout.strip()


def test_locks_against_another_process(tmp_path):
    path = tmp_path / "locked"
    path.write_bytes(b"precious")
    p = os.fsencode(path)
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(path)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        assert LIB.VRQ_FileCreate(p) == -1
        assert path.read_bytes() == b"precious"
        assert LIB.VRQ_FileOpen(p, 0x12) == -1
    finally:
        holder.communicate("")
    fd = LIB.VRQ_FileOpen(p, 0x12)
    assert fd >= 0
    try:
        assert probe(path) == "held"
    finally:
        LIB.VRQ_FileClose(fd)
    assert probe(path) == "free"
    assert path.read_bytes() == b"precious"


def test_copy_keeps_the_destination_when_the_source_is_missing(tmp_path):
    dst = tmp_path / "dst"
    dst.write_bytes(b"keep")
    assert not LIB.VRQ_CopyFile(os.fsencode(tmp_path / "missing"), os.fsencode(dst), False)
    assert dst.read_bytes() == b"keep"
    src = tmp_path / "src"
    src.write_bytes(os.urandom(200_000))
    assert LIB.VRQ_CopyFile(os.fsencode(src), os.fsencode(dst), False)
    assert dst.read_bytes() == src.read_bytes()
    assert os.stat(dst).st_size == 200_000
