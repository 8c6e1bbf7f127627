"""Replies enciphered in body modes 7 and 10: the client deciphers them with
the private keys in the working directory's "keys" folder, and leaves them
encoded (the request answers -4) without a usable key. The keys are made
by the module's own exported generators, called by name through ctypes."""

import ctypes
import os

import pytest

import pyVRQ
from tests.peer import VrqTestServer
from tests.peer import actions as act
from tests.peer import packets as pk
from tests.peer.ciphers import CipherKeys

from conftest import PASSWORD, USER

EXPORTED = (
    "vr_Encrypt", "vr_Decrypt", "vr_Encrypt_Rsa_OutBufLen", "vr_RsaUserID", "vr_GenKey_rsa", "vr_Encrypt_Rsa",
    "vr_Decrypt_Rsa", "VRQFree", "OpenSSL_GenKey_rsa", "OpenSSL_Key_Type", "OpenSSL_Rsa_len",
    "OpenSSL_Encrypt_Rsa_OutBufLen", "OpenSSL_Encrypt_RsaEx", "OpenSSL_Encrypt_Rsa", "OpenSSL_Decrypt_RsaEx",
    "OpenSSL_Decrypt_Rsa", "OpenSSL_AES_len", "OpenSSL_Encrypt_Aes", "OpenSSL_Decrypt_Aes",
)


@pytest.fixture(scope="module")
def lib():
    return ctypes.CDLL(pyVRQ.__file__)


def generate(lib, name, bits, room):
    pub, pri = ctypes.create_string_buffer(room), ctypes.create_string_buffer(room)
    pub_len, pri_len = ctypes.c_int(), ctypes.c_int()
    fn = getattr(lib, name)
    fn.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.c_int, ctypes.c_char_p]
    assert fn(pub, ctypes.byref(pub_len), pri, ctypes.byref(pri_len), bits, b"test") == 0
    size = room if name == "vr_GenKey_rsa" else pub_len.value
    return pub.raw[:size], pri.raw[:size]


@pytest.fixture(scope="module")
def keys(lib):
    """(public, private) per kind: "own" (mode 7), "openssl" (mode 10,
    1024 bits), "openssl2048", and a second pair of each for wrong keys."""
    return {
        "own": generate(lib, "vr_GenKey_rsa", 512, 1024),
        "own-other": generate(lib, "vr_GenKey_rsa", 512, 1024),
        "openssl": generate(lib, "OpenSSL_GenKey_rsa", 1024, 2048),
        "openssl-other": generate(lib, "OpenSSL_GenKey_rsa", 1024, 2048),
        "openssl2048": generate(lib, "OpenSSL_GenKey_rsa", 2048, 2048),
    }


def test_the_cipher_entry_points_are_exported_by_name(lib):
    for name in EXPORTED:
        assert getattr(lib, name) is not None


def write_key_file(path, data):
    """A key file as tools should make one: new, owner-only, never through
    a symbolic link."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    (tmp_path / "keys").mkdir()
    monkeypatch.chdir(tmp_path)
    return tmp_path


# A pair that is not the peer's, per kind.
OTHER = {"own": "own-other", "openssl": "openssl-other", "openssl2048": "openssl-other"}

# (mode, kind of the key the peer enciphers with, suffix of the key file)
MODES = [
    pytest.param(pk.MODE_RSA, "own", ".pri", id="mode7"),
    pytest.param(pk.MODE_OPENSSL_RSA, "openssl", ".pri2", id="mode10"),
    pytest.param(pk.MODE_OPENSSL_RSA, "openssl2048", ".pri2", id="mode10-2048"),
]

# (what the working directory holds, the reply's key name, whether it deciphers)
KEY_FILES = [
    pytest.param("_SECURE_", b"", True, id="default-key"),
    pytest.param("srv", b"srv", True, id="named-key"),
    pytest.param("_SECURE_", b"srv", True, id="named-key-missing-default-used"),
    pytest.param(None, b"", False, id="no-key"),
    pytest.param("wrong", b"", False, id="wrong-key"),
    pytest.param("outside", b"../outside", False, id="name-leaving-the-folder"),
]


@pytest.mark.parametrize("mode, kind, suffix", MODES)
@pytest.mark.parametrize("file_name, key_name, deciphers", KEY_FILES)
def test_enciphered_replies_need_the_private_key_file(workdir, keys, mode, kind, suffix, file_name, key_name, deciphers):
    public, private = keys[kind]
    if file_name == "wrong":
        write_key_file(f"keys/_SECURE_{suffix}", keys[OTHER[kind]][1])
    elif file_name == "outside":
        write_key_file(f"outside{suffix}", private)
    elif file_name is not None:
        write_key_file(f"keys/{file_name}{suffix}", private)
    cipher_keys = CipherKeys(own=public) if mode == pk.MODE_RSA else CipherKeys(openssl=public)
    with VrqTestServer({USER: PASSWORD}, cipher_keys=cipher_keys, reply_key_name=key_name) as server:
        server.add_rule(act.Value({"answer": 42, "text": "x" * 2000}, mode=mode), code="enciphered")
        client = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
        try:
            r = client.exec("enciphered", timeout=20000)
            if deciphers:
                assert r.error() == 0, r.message()
                assert r.value() == {"answer": 42, "text": "x" * 2000}
            else:
                # Carried as it came: no reply envelope the client can read.
                assert r.error() == -4
                assert r.value() is None
            # The connection goes on either way.
            assert client.exec("return 1;").error() == 0
        finally:
            client.logout()
