"""pyVRQ.Client before any login: its five constructors, the INI and URL
errors, the state queries without a connection, default_service,
TEST_block_ip, and what it keeps out of sight."""

import pickle

import pytest

import pyVRQ

pytestmark = pytest.mark.timeout(60)

SECRET = "Secr3t-Pa55w0rd"


@pytest.fixture
def ini(tmp_path):
    def write(text):
        path = tmp_path / "client.ini"
        path.write_text(text, encoding="utf-8")
        return str(path)

    return write


# Every constructor form, with the password in the place it takes.
FORMS = {
    "direct": lambda ini: pyVRQ.Client("u", SECRET, "127.0.0.1", 1),
    "proxy": lambda ini: pyVRQ.Client("u", SECRET, "127.0.0.1", 1, "127.0.0.1", 2),
    "proxy with user": lambda ini: pyVRQ.Client("u", SECRET, "127.0.0.1", 1, "127.0.0.1", 2, "pu", SECRET),
    "http": lambda ini: pyVRQ.Client("remote+http://127.0.0.1:1/vrq", "u", SECRET, "", 0, "", ""),
    "ini": lambda ini: pyVRQ.Client(ini(f"user=u\npassword={SECRET}\nip=127.0.0.1\n[proxy]\npassword={SECRET}\n")),
}


@pytest.fixture(params=list(FORMS))
def client(request, ini):
    return FORMS[request.param](ini)


def test_a_new_client_has_no_connection_and_no_failure(client):
    for _ in range(2):  # logout leaves it as it was
        assert (client.is_closed(), client.is_logined()) == (1, 0)
        assert client.TEST_disconnect() is None
        assert client.logout() == 0
    assert client.last_error() == [0, ""]
    assert client.server_list() == []
    assert client.userConfig == ""
    with pytest.raises(AttributeError):
        client.userConfig = "x"


def test_keeps_passwords_out_of_sight(client):
    shown = [repr(client), str(client), repr(dir(client)), repr(client.last_error())]
    assert not any(SECRET in text for text in shown)
    with pytest.raises(TypeError):
        pickle.dumps(client)


@pytest.mark.parametrize(
    "args",
    [
        (),
        ("u", SECRET, "h"),
        ("u", SECRET, "h", "443"),
        ("u", SECRET, "h", 1.5),
        ("u", SECRET, "h", 1, "ph"),
        ("u", "p", "h", 1, "ph", 2, "pu"),
        ("u", "p", "h", 1, "ph", 2, "pu", SECRET, "extra"),
        ("http://h/", "u", SECRET, "ph", "2", "pu", "pp"),
        (5,),
    ],
)
def test_arguments_that_fit_no_constructor_raise_type_error_without_their_values(args):
    with pytest.raises(TypeError) as err:
        pyVRQ.Client(*args)
    assert "1. Client(user: str, password: str, host: str, port: int)" in str(err.value)
    assert SECRET not in str(err.value)


@pytest.mark.parametrize(
    "call",
    [
        lambda: pyVRQ.Client(user="u", password="p", host="h", port=1),
        lambda: pyVRQ.Client("u", "p", "h", port=1),
        lambda: pyVRQ.Client(ini="client.ini"),
        lambda: pyVRQ.Client("http://h/", "u", "p", "", 0, "", proxy_password=SECRET),
    ],
)
def test_constructor_parameters_are_positional_only(call):
    with pytest.raises(TypeError) as err:
        call()
    assert SECRET not in str(err.value)


def test_constructor_docstrings_are_joined_without_generated_signatures():
    doc = pyVRQ.Client.__init__.__doc__
    entries = doc.split("\n__init__(")
    assert len(entries) == 5
    assert entries[0].startswith("__init__(self: pyVRQ.Client, user: str, password: str, host: str, port: int) -> None\n\n"
                                 "构造函数。\n\nParameters:\nuser: ")
    assert entries[3].startswith("self: pyVRQ.Client, rul: str, user: str,")
    assert "\nurl: " in entries[3]
    assert entries[4].startswith("self: pyVRQ.Client, ini: str) -> None")
    assert doc.count("构造函数。") == 5
    assert "Overloaded function" not in doc


def test_member_docstrings_show_their_signatures():
    assert pyVRQ.Client.is_logined.__doc__ == "is_logined(self: pyVRQ.Client) -> int\n\n是否已经登录\n"
    assert pyVRQ.Client.default_service.__doc__ == (
        "default_service(self: pyVRQ.Client, service: object = None) -> str\n\n指定、返回默认执行的服务节点\n"
    )
    assert pyVRQ.Client.last_error.__doc__ == "last_error(self: pyVRQ.Client) -> list\n"
    assert pyVRQ.Client.task_list.__doc__ == "task_list(self: pyVRQ.Client) -> object\n\n列出异步任务\n"
    assert pyVRQ.Client.task_cancel.__doc__.endswith(") -> object\n\n取消异步任务\n")


# ------------------------------------------------------------ INI files

@pytest.mark.parametrize(
    "text",
    [
        "",
        "PORT=8080\nUSER=ann\n",
        "port=not a number\nheartbeat=soon\n",
        "; comment\n[Proxy]\nIP=127.0.0.1\nPort=x\n",
    ],
)
def test_ini_files_that_parse(ini, text):
    assert pyVRQ.Client(ini(text)).is_closed() == 1


@pytest.mark.parametrize("name", ["absent.ini", "no/such/dir/client.ini", None])
def test_a_missing_ini_file_is_named(tmp_path, name):
    path = "" if name is None else str(tmp_path / name)
    with pytest.raises(RuntimeError) as err:
        pyVRQ.Client(path)
    assert str(err.value) == f"can't found {path}!"


@pytest.mark.parametrize(
    "text",
    ["user=a\nno pair on this line\n", "port=1\nPort=2\n", "[proxy\n", f"password={SECRET}\n{SECRET}\n"],
)
def test_a_malformed_ini_file_reports_the_reader_error(ini, text):
    path = ini(text)
    with pytest.raises(RuntimeError) as err:
        pyVRQ.Client(path)
    message = str(err.value)
    assert message.startswith(f"parse {path} error:") and len(message) > len(f"parse {path} error:")
    assert SECRET not in message


@pytest.mark.parametrize(
    "make",
    [
        lambda ini: pyVRQ.Client("u", "_ENCODE_" + SECRET, "h", 1),
        lambda ini: pyVRQ.Client("http://h/", "u", "_ENCODE_4" + SECRET.encode().hex(), "", 0, "", ""),
        lambda ini: pyVRQ.Client(ini(f"password=_ENCODE_{SECRET}\n")),
    ],
)
def test_a_malformed_encoded_password_fails_without_showing_it(ini, make):
    with pytest.raises(RuntimeError) as err:
        make(ini)
    assert SECRET not in str(err.value) and SECRET.encode().hex() not in str(err.value)


@pytest.mark.parametrize("password", ["_ENCODE_", "_ENCODE_41", "_encode_zz", "plain"])
def test_passwords_that_are_stored_or_decoded(password):
    # "_ENCODE_" alone and unmarked texts are stored as given.
    assert pyVRQ.Client("u", password, "h", 1).is_closed() == 1


# ------------------------------------------------------------ URL form

@pytest.mark.parametrize(
    "url", ["", "no url", "//host/path", f"http://u:{SECRET}@[::1/", f"http://u:{SECRET}@h:99999/"]
)
def test_an_invalid_url_fails_without_quoting_it(url):
    with pytest.raises(ValueError) as err:
        pyVRQ.Client(url, "u", "p", "", 0, "", "")
    assert SECRET not in str(err.value)


@pytest.mark.parametrize("url", ["http://127.0.0.1/", "Prod+HTTPS://host/vrq", "a+b+http://h/"])
def test_urls_with_and_without_a_remote_select_http_mode(url):
    client = pyVRQ.Client(url, "u", "p", "", 0, "", "")
    assert (client.is_closed(), client.is_logined(), client.logout()) == (1, 0, 0)


# ------------------------------------------------------------ default_service and TEST_block_ip

class Unprintable:
    def __str__(self):
        raise KeyError("no text")


def test_default_service_sets_through_str_and_always_answers():
    client = pyVRQ.Client("u", "p", "h", 1)
    steps = [
        (None, ""),
        ("node-1", "node-1"),
        (None, "node-1"),
        (5, "5"),
        ("服务节点", "服务节点"),
        (None, "服务节点"),
        ("", ""),
    ]
    for arg, expected in steps:
        assert client.default_service(arg) == expected
    assert client.default_service(service="kw") == "kw"
    assert client.default_service() == "kw"
    with pytest.raises(KeyError):
        client.default_service(Unprintable())
    with pytest.raises(UnicodeEncodeError):
        client.default_service("\ud800")
    assert client.default_service() == "kw"


@pytest.mark.parametrize(
    "name, message",
    [
        ("s" * 21, "service name too long."),
        ("服" * 11, "service name too long."),  # 22 bytes in GBK
        ("node\0other", "service name contains a NUL character."),
    ],
)
def test_default_service_refuses_a_name_no_request_could_send(name, message):
    client = pyVRQ.Client("u", "p", "h", 1)
    client.default_service("kept")
    with pytest.raises(ValueError, match=f"^{message}$"):
        client.default_service(name)
    assert client.default_service() == "kept"
    assert client.default_service("服" * 10) == "服" * 10  # 20 bytes fill the field


def test_block_ip_takes_text_only():
    client = pyVRQ.Client("u", "p", "h", 1)
    for ip in ("127.0.0.9", "127.0.0.9", "host.invalid", ""):
        assert client.TEST_block_ip(ip) is None
    for bad in (None, 5):
        with pytest.raises(TypeError):
            client.TEST_block_ip(bad)
