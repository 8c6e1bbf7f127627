"""A CGI host for the tests: a program that a test starts with a crafted
environment, standard input and output, and arguments (its command line
from the second parameter on is request content when no web server ran it).

It reads the steps to take from CGI_HOST_STEPS (JSON: a list of [name,
argument]), loads the file named by CGI_HOST_PRELOAD with global binding
before the module when it is set, loads the module's library (named by
CGI_HOST_MODULE) as a C host would, without importing it, and writes what the steps answered to the
file named by CGI_HOST_RESULT (JSON). Byte texts travel as hex."""

import ctypes
import json
import os

if os.environ.get("CGI_HOST_PRELOAD"):
    ctypes.CDLL(os.environ["CGI_HOST_PRELOAD"], mode=ctypes.RTLD_GLOBAL)

lib = ctypes.CDLL(os.environ["CGI_HOST_MODULE"])
lib.VRQ_Free.argtypes = [ctypes.c_void_p]
lib.VRQ_CGIWrite.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
lib.VRQ_CGIWriteDirect.argtypes = [ctypes.c_char_p, ctypes.c_int]
lib.VrqCgiSetHeadString.argtypes = [ctypes.c_char_p]
lib.vrqHttpGetContent.argtypes = [ctypes.POINTER(ctypes.c_int)]
lib.vrqHttpGetContent.restype = ctypes.c_void_p
lib.vrqHttpGetEnvVar.argtypes = [ctypes.c_char_p]
lib.vrqHttpGetEnvVar.restype = ctypes.c_void_p
lib.vrqHttpGetQueryString.restype = ctypes.c_void_p
lib.VRQ_CGIWebGetValueByName.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
lib.VRQ_CGIWebGetValueByName.restype = ctypes.c_void_p
lib.VRQ_SetMaxStreamSize.argtypes = [ctypes.c_uint64]
for void in (lib.VRQ_CGIWrite, lib.VrqCgiSetHeadString, lib.VRQ_SetMaxStreamSize, lib.VRQ_CGIReset):
    void.restype = None
lib.VRQ_IsCGI.restype = ctypes.c_bool
lib.VRQ_IsFastCGI.restype = ctypes.c_bool
lib.vrqHttpGetQueryValueByNameEx2.argtypes = [
    ctypes.c_void_p,
    ctypes.c_char_p,
    ctypes.POINTER(ctypes.POINTER(ctypes.c_int)),
    ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)),
    ctypes.POINTER(ctypes.c_int),
    ctypes.c_bool,
]
lib.vrqHttpGetQueryValueByNameEx2.restype = ctypes.POINTER(ctypes.c_void_p)


def heap_text(pointer):
    """The NUL-terminated heap text as hex, released; None for null."""
    if not pointer:
        return None
    text = ctypes.string_at(pointer)
    lib.VRQ_Free(pointer)
    return text.hex()


def content(_):
    length = ctypes.c_int(-1)
    pointer = lib.vrqHttpGetContent(ctypes.byref(length))
    data = ctypes.string_at(pointer, length.value).hex() if pointer and length.value > 0 else None
    return {"null": not pointer, "length": length.value, "data": data}


def field(argument):
    name, first_only = argument
    lengths = ctypes.POINTER(ctypes.c_int)()
    headers = ctypes.POINTER(ctypes.c_void_p)()
    count = ctypes.c_int(-1)
    values = lib.vrqHttpGetQueryValueByNameEx2(
        None, name.encode(), ctypes.byref(lengths), ctypes.byref(headers), ctypes.byref(count), first_only
    )
    found = []
    for i in range(count.value):
        found.append([ctypes.string_at(values[i], lengths[i]).hex(), heap_text(headers[i]) if headers[i] else None])
        lib.VRQ_Free(values[i])
    for pointer in (values, lengths, headers):
        lib.VRQ_Free(ctypes.cast(pointer, ctypes.c_void_p))
    return found


def default_value(name):
    pointer = lib.VRQ_CGIWebGetValueByName(name.encode(), None)
    return None if not pointer else ctypes.string_at(pointer).hex()


def accessor(name):
    function = getattr(lib, name)
    function.restype = ctypes.c_void_p
    return heap_text(function())


STEPS = {
    "write": lambda text: lib.VRQ_CGIWrite(None, bytes.fromhex(text), len(text) // 2),
    "write_length": lambda argument: lib.VRQ_CGIWrite(None, bytes.fromhex(argument[0]), argument[1]),
    "reset": lambda _: lib.VRQ_CGIReset(),
    "header": lambda text: lib.VrqCgiSetHeadString(bytes.fromhex(text)),
    "max_stream": lambda n: lib.VRQ_SetMaxStreamSize(n),
    "content": content,
    "query": lambda _: heap_text(lib.vrqHttpGetQueryString()),
    "var": lambda name: heap_text(lib.vrqHttpGetEnvVar(name.encode())),
    "default_value": default_value,
    "accessor": accessor,
    "field": field,
    "kind": lambda _: {"cgi": lib.VRQ_IsCGI(), "fastcgi": lib.VRQ_IsFastCGI()},
    "accept": lambda _: lib.VRQ_FastCGIAccept(),
}

answers = [STEPS[name](argument) for name, argument in json.loads(os.environ["CGI_HOST_STEPS"])]
with open(os.environ["CGI_HOST_RESULT"], "w") as out:
    json.dump(answers, out)
