"""CGI and FastCGI as a host program meets them: each case starts the test
host (cgi_host.py) with a crafted environment, standard input from a file
and its output where the case reads it. Multipart bodies come from the email
package, which also parses them as the oracle; query pieces are split with
str.split (nothing is percent-decoded)."""

import email.parser
import email.policy
import json
import os
import pathlib
import socket
import subprocess
import sys
from email.message import EmailMessage

import pytest

import pyVRQ
from script_runner import ROOT

pytestmark = pytest.mark.timeout(120)

HOST = pathlib.Path(__file__).with_name("cgi_host.py")
BUILD = pathlib.Path(pyVRQ.__file__).resolve().parent.parent
RECORDERS = {name: BUILD / "tests" / "fcgi_recorder" / name.replace(".", "_") / name
             for name in ("libfcgi.so.0", "libfcgi.so")}
HEADER = b"Content-type: text/html\r\n\r\n"
# Variables a web server sets: none leaks in from the test's own environment.
REQUEST_VARIABLES = ("REQUEST_METHOD", "CONTENT_LENGTH", "CONTENT_TYPE", "QUERY_STRING", "REMOTE_USER",
                     "SCRIPT_NAME", "PATH_INFO", "GATEWAY_INTERFACE")


def run_host(tmp_path, steps, env=None, stdin=b"", args=(), stdout=subprocess.PIPE, preload=None):
    """Runs the host; returns the steps' answers and what it wrote to a
    piped standard output (None otherwise)."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in REQUEST_VARIABLES and not k.startswith(("HTTP_", "PYVRQ_FCGI"))}
    environment["PYTHONPATH"] = f"{ROOT}:{os.environ.get('PYTHONPATH', '')}"
    result = tmp_path / "result.json"
    environment.update(CGI_HOST_STEPS=json.dumps(steps), CGI_HOST_RESULT=str(result), CGI_HOST_MODULE=pyVRQ.__file__)
    if preload:
        environment["CGI_HOST_PRELOAD"] = str(preload)
    environment.update(env or {})
    request = tmp_path / "stdin"
    request.write_bytes(stdin)
    with request.open("rb") as given:
        done = subprocess.run([sys.executable, str(HOST), *args], stdin=given, stdout=stdout,
                              stderr=subprocess.PIPE, env=environment, timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return json.loads(result.read_text()), done.stdout


def run_host_records(tmp_path, steps, env=None):
    """Runs the host with its standard output a packet socket: each write()
    arrives as one record, so the chunks show."""
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    with ours, theirs:
        answers, _ = run_host(tmp_path, steps, env=env, stdout=theirs.fileno())
        theirs.close()
        records = []
        while record := ours.recv(1 << 16):
            records.append(record)
    return answers, records


def text(data):
    return data.hex()


def test_console_output_is_the_text_alone(tmp_path):
    _, out = run_host(tmp_path, [["write", text(b"abc")], ["write_length", [text(b"def"), -1]]])
    assert out == b"abc"


def test_cgi_header_once_and_512_byte_chunks(tmp_path):
    body = bytes(range(256)) * 5 + b"x" * 20  # 1300 bytes
    steps = [["write", text(body)], ["write", text(b"second")], ["reset", None], ["write", text(b"after reset")],
             ["header", ""], ["reset", None], ["header", ""], ["write", text(b"no header")]]
    _, records = run_host_records(tmp_path, steps, env={"REQUEST_METHOD": "GET"})
    assert [len(r) for r in records] == [27, 512, 512, 276, 6, 27, 11, 9]
    assert records[0] == HEADER and b"".join(records[1:4]) == body
    assert records[4:] == [b"second", HEADER, b"after reset", b"no header"]


@pytest.mark.parametrize(
    "env, stdin, steps, expected",
    [
        # The whole form body, joined to the query text.
        ({"CONTENT_LENGTH": "7", "QUERY_STRING": "a=1"}, b"b=2&c=3tail", [["query", None]], [text(b"a=1&b=2&c=3")]),
        # Fewer bytes than announced: what came, with its real length.
        ({"CONTENT_LENGTH": "100"}, b"short", [["content", None]], [{"null": False, "length": 5, "data": text(b"short")}]),
        # A length far beyond the stream limit is never allocated up front.
        ({"CONTENT_LENGTH": "4000000000"}, b"q" * 3000, [["content", None]],
         [{"null": False, "length": 3000, "data": text(b"q" * 3000)}]),
        # Nor read beyond it.
        ({"CONTENT_LENGTH": "5000"}, b"r" * 5000, [["max_stream", 1000], ["content", None]],
         [None, {"null": False, "length": 1000, "data": text(b"r" * 1000)}]),
        ({"CONTENT_LENGTH": "-5"}, b"abc", [["content", None]], [{"null": True, "length": 0, "data": None}]),
        ({"CONTENT_LENGTH": "many"}, b"abc", [["content", None]], [{"null": True, "length": 0, "data": None}]),
        # CONTENT_LENGTH is the server's: a request header does not stand in.
        ({"HTTP_CONTENT_LENGTH": "3"}, b"abc", [["content", None]], [{"null": True, "length": 0, "data": None}]),
    ],
    ids=["form body", "short input", "huge length", "stream limit", "negative", "not a number", "header"],
)
def test_request_content(tmp_path, env, stdin, steps, expected):
    answers, _ = run_host(tmp_path, steps, env={"REQUEST_METHOD": "POST", **env}, stdin=stdin)
    assert answers == expected


@pytest.mark.parametrize(
    "env, args, expected",
    [
        ({}, ["a=1", "b=2"], {"null": False, "length": 8, "data": text(b"&a=1&b=2")}),
        ({}, [], {"null": True, "length": 0, "data": None}),
        # Under a web server the arguments are the server's, never content.
        ({"REQUEST_METHOD": "GET"}, ["a=1"], {"null": True, "length": 0, "data": None}),
        ({"REQUEST_METHOD": ""}, ["a=1"], {"null": True, "length": 0, "data": None}),
    ],
    ids=["shell", "no arguments", "web server", "empty method"],
)
def test_command_line_as_content(tmp_path, env, args, expected):
    answers, _ = run_host(tmp_path, [["content", None], ["query", None]], env=env, args=args)
    assert answers == [expected, expected["data"] or ""]


@pytest.mark.parametrize(
    "env, step, expected",
    [
        # A "Remote-User:" header never stands in for the server's REMOTE_USER.
        ({"HTTP_REMOTE_USER": "mallory"}, ["accessor", "vrqHttpGetRemoteUser"], b""),
        ({"HTTP_REMOTE_USER": "mallory", "REMOTE_USER": "alice"}, ["accessor", "vrqHttpGetRemoteUser"], b"alice"),
        ({"HTTP_AUTH_TYPE": "Basic"}, ["accessor", "vrqHttpGetAuthType"], b""),
        ({"HTTP_QUERY_STRING": "a=1"}, ["query", None], b""),
        ({"HTTP_SCRIPT_NAME": "/evil"}, ["accessor", "vrqHttpGetPathInfo"], b""),
        # Other names keep the header fallback, both ways.
        ({"HTTP_COOKIE": "s=1"}, ["default_value", "COOKIE"], b"s=1"),
        ({"FOO": "bar"}, ["default_value", "HTTP_FOO"], b"bar"),
        ({"HTTP_COOKIE": "s=2"}, ["accessor", "vrqHttpGetCookie"], b"s=2"),
        ({"SCRIPT_NAME": "/cgi/x"}, ["accessor", "vrqHttpGetPathInfo"], b"/cgi/x"),
        ({"SERVER_PORT": "8080"}, ["accessor", "vrqHttpGetServerPort"], b"8080"),
        ({}, ["default_value", "REMOTE_USER"], None),
    ],
    ids=["header alone", "server value", "auth type", "query string", "script name", "cookie", "http prefix",
         "cookie accessor", "path info", "server port", "unset"],
)
def test_request_variables(tmp_path, env, step, expected):
    answers, _ = run_host(tmp_path, [step], env={"REQUEST_METHOD": "GET", **env})
    assert answers == [None if expected is None else text(expected)]


BOUNDARY = "b0UNDARY-x"


def form_body():
    """A multipart/form-data body: a file part of field f with a NUL, a CR LF
    and high bytes, a field named file, the field x twice, an empty field."""
    form = EmailMessage(policy=email.policy.HTTP)
    form["Content-Type"] = "multipart/form-data"
    form.set_boundary(BOUNDARY)
    parts = [("f", b"bin\x00ary\r\n\xff\xfe end", "a.bin"), ("file", b"plain text", None), ("x", b"1", None),
             ("x", b"22", None), ("empty", b"", None)]
    for name, data, filename in parts:
        part = EmailMessage(policy=email.policy.HTTP)
        part.set_content(data, "application", "octet-stream", cte="binary")
        del part["MIME-Version"]
        params = {"name": name} | ({"filename": filename} if filename else {})
        part.add_header("Content-Disposition", "form-data", **params)
        form.attach(part)
    whole = form.as_bytes(policy=email.policy.HTTP)
    return whole[whole.index(b"\r\n\r\n") + 4:]


def oracle(body, name):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n\r\n".encode() + body)
    return [part.get_payload(decode=True) for part in message.iter_parts()
            if part.get_param("name", header="content-disposition") == name]


def test_multipart_fields_match_the_email_parser(tmp_path):
    body = form_body()
    assert oracle(body, "f") == [b"bin\x00ary\r\n\xff\xfe end"] and oracle(body, "x") == [b"1", b"22"]
    names = ["f", "file", "x", "empty", "absent"]
    steps = [["field", [name, False]] for name in names] + [["field", ["x", True]], ["query", None]]
    answers, _ = run_host(tmp_path, steps, stdin=body, env={
        "REQUEST_METHOD": "POST", "CONTENT_LENGTH": str(len(body)), "QUERY_STRING": "x=from-query",
        "CONTENT_TYPE": f"multipart/form-data; boundary={BOUNDARY}"})
    for name, found in zip(names, answers):
        assert [bytes.fromhex(value) for value, _ in found] == oracle(body, name), name
    f_header = bytes.fromhex(answers[0][0][1])
    assert b'filename="a.bin"' in f_header and b'name="f"' in f_header
    assert [bytes.fromhex(v) for v, _ in answers[5]] == [b"1"]
    # A multipart body is never query text.
    assert answers[6] == text(b"x=from-query")


def test_query_fields_are_the_split_pieces(tmp_path):
    query = "x=1&x=2&y=a%20b+c&z&=e&x=3=4"
    expected = {name: [v.split("=", 1)[1] for v in query.split("&") if "=" in v and v.split("=", 1)[0].lower() == name.lower()]
                for name in ("x", "X", "y", "z", "")}
    steps = [["field", [name, False]] for name in expected]
    answers, _ = run_host(tmp_path, steps, env={"REQUEST_METHOD": "GET", "QUERY_STRING": query})
    for (name, values), found in zip(expected.items(), answers):
        assert [[text(v.encode()), None] for v in values] == found, name


def recorder(name):
    path = RECORDERS[name]
    if not path.exists():
        pytest.skip(f"the FastCGI stand-in was not built ({path})")
    return path


@pytest.mark.parametrize("name", sorted(RECORDERS))
def test_fastcgi_output_and_input_go_through_the_loaded_library(tmp_path, name):
    log = tmp_path / "fcgi.log"
    request = tmp_path / "fcgi-input"
    request.write_bytes(b"a=1&b=2 and more")
    body = b"y" * 1300
    steps = [["kind", None], ["write", text(body)], ["write", text(b"z")], ["content", None], ["accept", None],
             ["accept", None]]
    answers, out = run_host(tmp_path, steps, preload=recorder(name), env={
        "PYVRQ_FCGI_LOG": str(log), "PYVRQ_FCGI_INPUT": str(request), "CONTENT_LENGTH": "7"})
    assert answers[0] == {"cgi": True, "fastcgi": True}
    assert answers[3] == {"null": False, "length": 7, "data": text(b"a=1&b=2")}
    assert answers[4:] == [0, -1]
    assert out == b""
    calls = log.read_text().splitlines()
    assert calls[:5] == ["fwrite 1 27", "fwrite 1 512", "fwrite 1 512", "fwrite 1 276", "fwrite 1 1"]
    assert calls[5] == "fseek 0 0 0" and calls[6].startswith("fread 0 ")
    assert calls[-2:] == ["accept 0", "accept 1"]
    assert (tmp_path / "fcgi.log.out").read_bytes() == HEADER + body + b"z"


def test_fastcgi_library_that_answers_plain_cgi_is_not_used(tmp_path):
    log = tmp_path / "fcgi.log"
    answers, out = run_host(tmp_path, [["kind", None], ["write", text(b"plain")]],
                            preload=recorder("libfcgi.so.0"), env={"PYVRQ_FCGI_LOG": str(log), "PYVRQ_FCGI_IS_CGI": "1"})
    assert answers[0] == {"cgi": False, "fastcgi": False}
    assert out == b"plain"
    assert not log.exists()
