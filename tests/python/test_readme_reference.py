"""The reference of the Python classes and module functions in README.md is
what the module takes and gives: the tables are read from the README, every
method and function is called against the loopback test server with exactly
the parameters its row lists (positional ones by position, the others by
name) and answers with the type the row names; an unknown keyword is refused; and for the methods pybind11
registers by name, the signature pybind11 reports (in the TypeError an
unknown keyword raises) has the row's parameters, kinds and defaults."""

import ast
import asyncio
import datetime
import inspect
import re
from dataclasses import dataclass

import pandas as pd
import pytest

import pyVRQ
from script_runner import ROOT
from tests.peer import VrqTestServer, demo_rules

pytestmark = pytest.mark.timeout(60)

USER = "demo"
PASSWORD = "demo-password"

SECTION = "## Reference: the Python classes and module functions"

# The class of each table of the section, by its heading; the module's own
# functions are listed under "pyVRQ".
HEADINGS = {
    "### `Client`": "Client",
    "### `AsyncClient`": "AsyncClient",
    "### `Batch`, `Iterator` and `Task`": "Batch",
    "### `VRResultValue`": "VRResultValue",
    "### Module functions": "pyVRQ",
}

# What the returns column may name.
TYPES = {
    "Client": pyVRQ.Client,
    "AsyncClient": pyVRQ.AsyncClient,
    "Batch": pyVRQ.Batch,
    "Iterator": pyVRQ.Iterator,
    "Task": pyVRQ.Task,
    "VRResultValue": pyVRQ.VRResultValue,
    "Awaitable": pyVRQ.Awaitable,
    "DataFrame": pd.DataFrame,
    "datetime": datetime.datetime,
    "float": float,
    "str": str,
    "int": int,
    "bool": bool,
    "bytes": bytes,
    "list": list,
    "None": type(None),
    "object": object,
}

# Members that the tables need not list: Python's and pybind11's own, the
# pickling of results, the property userConfig (described under the table).
UNLISTED = {"__init__", "__repr__", "__getstate__", "__setstate__", "__reduce__", "__reduce_ex__",
            "_pybind11_conduit_v1_", "userConfig"}

# The value a parameter gets when the row gives it no default, by name, or by
# (class, method, name) where the name alone would not fit.
SAMPLES = {
    "code": "return 1;",
    "func": "close",
    "stock": "SH600000",
    "cycle": "日线",
    "time": 20261211,
    "rate": 1,
    "rateday": 20261201,
    "precision": 2,
    "viewpoint": datetime.datetime(2026, 12, 11, 15),
    "service": "",
    "timeout": 10_000,
    "bgrun": 0,
    "debug": False,
    "reportmode": 0,
    "emptymode": 0,
    "nday": 1,
    "cyclefilter": 1,
    "currentstockarr": [],
    "begin_time": 20261201,
    "end_time": 20261231,
    "fields": "date, close",
    "key": "k",
    "command": "status",
    "fn": lambda name, params: None,
    "handle": 1.0,
    "type": 1,
    "data": {"a": 1},
    "address": "",
    "user": USER,
    "password": PASSWORD,
    "host": "127.0.0.1",
    "proxy_host": "",
    "proxy_port": 0,
    "proxy_user": "",
    "proxy_password": "",
    "url": "http://127.0.0.1:9/vrq",
    ("Client", "task_cancel", "key"): None,
    ("AsyncClient", "task_cancel", "t"): None,
    # The module functions.
    "value": {"k": [1, 2.5, "text", None]},
    "stream": pyVRQ.EncodeStream({"date": [45292.0], "close": [10.5]}),
    "moment": datetime.datetime(2026, 12, 11, 15),
    "day": 45292.5,
    "frame": pd.DataFrame({"date": [45292.0], "close": [10.5]}),
    "left": pd.DataFrame({"a": [1, 2], "b": [3, 4]}),
    "right": pd.DataFrame({"a": [1, 5], "b": [3, 4]}),
    "name": "readme_proc",
    ("pyVRQ", "crc32", "data"): b"key data",
    "n": 1,
}

UNKNOWN = "readme_unknown_keyword"


@dataclass
class Row:
    cls: str
    method: str  # the class's own name for a constructor
    params: list  # of (kind, name, default); default is inspect.Parameter.empty when required
    returns: str  # a name of TYPES
    awaited: str | None  # for an Awaitable or a coroutine, what it gives
    coroutine: bool
    forwards: str | None  # "Class.method" when the row takes the parameters of another

    @property
    def id(self):
        return f"{self.cls}.{self.method}"


def parse_params(text):
    """(kind, name, default) of a Python parameter list."""
    space = {}
    exec(compile(f"def f({text}): pass", "README.md", "exec"), space)
    return [(p.kind, p.name, p.default) for p in inspect.signature(space["f"]).parameters.values()]


def parse_returns(text):
    match = re.match(r"(a coroutine of an? |`Awaitable` of an? )?`([^`]+)`", text)
    assert match, f"no type at the start of {text!r}"
    if match.group(1) is None:
        return match.group(2), None, False
    if match.group(1).startswith("a coroutine"):
        return "object", match.group(2), True
    return "Awaitable", match.group(2), False


def reference_rows():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    start = text.index(SECTION)
    section = text[start:text.index("\n## ", start + len(SECTION))]
    rows, cls = [], None
    for line in section.splitlines():
        if line.startswith("### "):
            cls = HEADINGS[line]
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("| `") else None
        if not cells:
            continue
        method, params, returns = cells
        method = method.strip("`")
        owner = cls
        if "." in method:
            owner, method = method.split(".")
        returns, awaited, coroutine = parse_returns(returns)
        forwards = None
        if params.startswith("as `"):
            forwards = params[4:-1]
            if "." not in forwards:
                forwards = f"{owner}.{forwards}"
            parsed = None
        else:
            parsed = parse_params(params.strip("`"))
        rows.append(Row(owner, method, parsed, returns, awaited, coroutine, forwards))
    by_id = {row.id: row for row in rows}
    for row in rows:
        if row.forwards:
            row.params = by_id[row.forwards].params
    return rows


ROWS = reference_rows()


def test_the_tables_list_every_method():
    listed = {row.id for row in ROWS}
    for cls in (pyVRQ.Client, pyVRQ.Batch, pyVRQ.Iterator, pyVRQ.Task, pyVRQ.VRResultValue, pyVRQ.AsyncClient):
        for name, member in vars(cls).items():
            if name in UNLISTED or not callable(member) or (name.startswith("__") and name not in (
                    "__iter__", "__next__", "__len__")):
                continue
            assert f"{cls.__name__}.{name}" in listed, f"README.md does not list {cls.__name__}.{name}"
    for cls in ("Client", "Batch", "VRResultValue", "AsyncClient"):
        assert f"{cls}.{cls}" in listed
    functions = {name for name, member in vars(pyVRQ).items()
                 if callable(member) and not isinstance(member, type) and not name.startswith("_")}
    assert {row.method for row in ROWS if row.cls == "pyVRQ"} == functions


# ---------------------------------------------------------------- signatures


def reported_signatures(error):
    """The parameter lists pybind11's refusal names: (kind, name, default)."""
    forms = []
    for match in re.finditer(r"^\s+\d+\. [\w.]*\((.*?)\)(?: -> .*)?$", str(error), re.M):
        forms.append(_reported_params(match.group(1)))
    return forms


def _reported_params(text):
    P = inspect.Parameter
    params, kind = [], P.POSITIONAL_OR_KEYWORD
    items = [item.strip() for item in text.split(", ")] if text else []
    if items and items[0].startswith("self"):
        items = items[1:]
    for item in items:
        if item == "/":
            params = [(P.POSITIONAL_ONLY, n, d) for _, n, d in params]
            continue
        if item == "*":
            kind = P.KEYWORD_ONLY
            continue
        if item.startswith("**"):
            params.append((P.VAR_KEYWORD, item[2:], P.empty))
            continue
        if item.startswith("*"):
            params.append((P.VAR_POSITIONAL, item[1:], P.empty))
            kind = P.KEYWORD_ONLY
            continue
        name, _, rest = item.partition(":")
        _, _, default = rest.partition(" = ")
        this = P.POSITIONAL_ONLY if re.fullmatch(r"arg\d+", name) else kind
        params.append((this, name, ast.literal_eval(default) if default else P.empty))
    return params


def comparable(params):
    """The parameters without the names of those given by position only,
    which pybind11 calls arg0, arg1, ... and the README by their meaning."""
    return [(k, None if k == inspect.Parameter.POSITIONAL_ONLY else n, d) for k, n, d in params]


def native_rows():
    """The rows of methods pybind11 registers (all but AsyncClient's and the
    constructors of Client, which are tested apart)."""
    return [row for row in ROWS if row.cls != "AsyncClient" and row.id != "Client.Client"]


@pytest.fixture(scope="module")
def server():
    with VrqTestServer({USER: PASSWORD}) as srv:
        demo_rules.install(srv)
        yield srv


@pytest.fixture
def logged(server):
    client = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)
    assert client.login() == 1
    yield client
    client.logout()


def owner_of(row, client, port):
    """An object of the row's class to call the method on (the module for
    its functions)."""
    if row.cls == "pyVRQ":
        return pyVRQ
    if row.cls == "Client":
        return client
    if row.cls == "AsyncClient":
        wrapper = pyVRQ.AsyncClient(USER, PASSWORD, "127.0.0.1", port)
        assert asyncio.run(wrapper.login()) == 1
        return wrapper
    if row.cls == "Batch":
        return pyVRQ.Batch()
    if row.cls == "VRResultValue":
        return client.query(stock="SH600000", cycle="日线", begin_time=20261201, end_time=20261231)
    batch = pyVRQ.Batch()
    _, task = batch.call(client, "close", key="k")
    return task if row.cls == "Task" else iter(batch)


def sample(row, name):
    for key in ((row.cls, row.method, name), name):
        if key in SAMPLES:
            return SAMPLES[key]
    raise AssertionError(f"no sample value for {row.id}({name})")


def arguments(row, client):
    """The call's positional and keyword arguments: every parameter the row
    lists, with its default or a sample value."""
    P = inspect.Parameter
    positional, keywords = [], {}
    for kind, name, default in row.params:
        if kind in (P.VAR_POSITIONAL, P.VAR_KEYWORD):
            continue
        if name == "client":
            value = client
        else:
            value = sample(row, name) if default in (P.empty, Ellipsis) else default
        if kind == P.POSITIONAL_ONLY:
            positional.append(value)
        else:
            keywords[name] = value
    return positional, keywords


def call(row, target, positional, keywords):
    function = getattr(pyVRQ, row.method) if row.method == row.cls else getattr(target, row.method)
    answer = function(*positional, **keywords)
    if row.coroutine:
        answer = asyncio.run(answer)
    return answer


def check_type(row, answer):
    assert isinstance(answer, TYPES[row.returns]), f"{row.id} gave {answer!r}"
    if row.returns == "Awaitable":

        async def wait():
            return await answer

        answer = asyncio.run(wait())
    if row.awaited:
        assert isinstance(answer, TYPES[row.awaited]), f"{row.id} gave {answer!r}"


def reported_form(function, *probe):
    """The one parameter list pybind11 reports for function, refusing a
    call with an unknown keyword (or, where the method checks its keywords
    itself, the call probe)."""
    with pytest.raises(TypeError) as refused:
        function(**{UNKNOWN: 1})
    forms = reported_signatures(refused.value)
    if not forms:
        assert str(refused.value).endswith(f"got an unexpected keyword argument '{UNKNOWN}'")
        with pytest.raises(TypeError) as refused:
            function(*probe)
        forms = reported_signatures(refused.value)
    assert len(forms) == 1, str(refused.value)
    return forms[0]


@pytest.mark.parametrize("row", native_rows(), ids=lambda r: r.id)
def test_pybind11_reports_the_listed_signature(row, server, logged):
    target = owner_of(row, logged, server.port) if row.method != row.cls else None
    function = getattr(target, row.method) if target is not None else getattr(pyVRQ, row.method)
    # call's twins take a number as their function name only to be refused.
    reported = reported_form(function, *([logged] if row.cls == "Batch" else []), 1)
    P = inspect.Parameter
    listed = row.params
    if any(kind == P.VAR_KEYWORD for kind, _, _ in reported):
        # The keywords come through **kwargs: the method checks them itself
        # (test_every_method_takes_what_its_row_lists calls it with them).
        assert [k for k, _, _ in reported][-2:] == [P.VAR_POSITIONAL, P.VAR_KEYWORD]
        reported = reported[:-1]
        listed = [p for p in listed if p[0] != P.KEYWORD_ONLY]
    assert comparable(reported) == comparable(listed)


def registered_call_keywords(table):
    """The keywords of a table of module/call_keywords.cpp, which call,
    async_call and Batch.call check their **kwargs against."""
    source = (ROOT / "module" / "call_keywords.cpp").read_text()
    body = re.search(r"constexpr Keyword " + table + r"\[\] = \{(.*?)\};", source, re.S)
    return set(re.findall(r'\{"(\w+)", \w+\}', body.group(1)))


def test_the_call_rows_list_the_keywords_call_checks():
    P = inspect.Parameter
    client_keywords = registered_call_keywords("kKeywords")
    batch_keywords = client_keywords | registered_call_keywords("kBatchKeywords")
    rows = {row.id: {name for kind, name, _ in row.params if kind == P.KEYWORD_ONLY} for row in ROWS}
    assert rows["Client.call"] == rows["Client.async_call"] == client_keywords
    assert rows["Batch.call"] == batch_keywords


def test_the_constructors_of_a_client_take_their_arguments_by_position_only():
    forms = [row.params for row in ROWS if row.id == "Client.Client"]
    with pytest.raises(TypeError) as refused:
        pyVRQ.Client(**{UNKNOWN: 1})
    names = re.findall(r"^\s+\d+\. Client\((.*)\)$", str(refused.value), re.M)
    assert [[item.split(":")[0] for item in text.split(", ")] for text in names] == [
        [name for _, name, _ in form] for form in forms]
    P = inspect.Parameter
    assert all(kind == P.POSITIONAL_ONLY for form in forms for kind, _, _ in form)


def test_the_async_client_takes_what_its_rows_list():
    for row in ROWS:
        if row.cls != "AsyncClient":
            continue
        member = pyVRQ.AsyncClient if row.method == "AsyncClient" else getattr(pyVRQ.AsyncClient, row.method)
        assert inspect.iscoroutinefunction(member) == row.coroutine, row.id
        actual = list(inspect.signature(member).parameters.values())
        if row.method != "AsyncClient":
            actual = actual[1:]  # self
        actual = [(p.kind, p.name, p.default) for p in actual]
        if row.forwards:
            P = inspect.Parameter
            assert [k for k, _, _ in actual] == [P.VAR_POSITIONAL, P.VAR_KEYWORD], row.id
        else:
            assert actual == row.params, row.id


# ---------------------------------------------------------------- calls


def callable_rows():
    return [row for row in ROWS if not (row.cls == "Client" and row.method == "Client")]


@pytest.mark.parametrize("row", callable_rows(), ids=lambda r: r.id)
def test_every_method_takes_what_its_row_lists(row, server, logged, capsys):
    P = inspect.Parameter
    positional, keywords = arguments(row, logged)
    check_type(row, call(row, owner_of(row, logged, server.port), positional, keywords))
    if any(kind == P.VAR_KEYWORD for kind, _, _ in row.params):
        return  # AsyncClient(): its keywords go to a Client only with positional arguments
    with pytest.raises(TypeError):
        call(row, owner_of(row, logged, server.port), positional, {**keywords, UNKNOWN: 1})
    # The last parameter given by position only refuses its name.
    named = [name for kind, name, _ in row.params if kind == P.POSITIONAL_ONLY]
    if named and not re.fullmatch(r"arg\d+", named[-1]):
        with pytest.raises(TypeError):
            call(row, owner_of(row, logged, server.port), positional[:-1],
                 {**keywords, named[-1]: positional[-1]})
    # The first parameter given by keyword only refuses a position, after
    # the others that may come by position.
    keyword_only = [name for kind, name, _ in row.params if kind == P.KEYWORD_ONLY]
    if keyword_only and not any(kind == P.VAR_POSITIONAL for kind, _, _ in row.params):
        rest = dict(keywords)
        leading = [rest.pop(name) for kind, name, _ in row.params if kind == P.POSITIONAL_OR_KEYWORD]
        with pytest.raises(TypeError):
            call(row, owner_of(row, logged, server.port), [*positional, *leading, rest.pop(keyword_only[0])], rest)


def test_the_client_constructors_make_clients(server, tmp_path):
    ini = tmp_path / "client.ini"
    ini.write_text(f"user={USER}\npassword={PASSWORD}\nip=127.0.0.1\nport={server.port}\n")
    samples = {**SAMPLES, "port": server.port, "ini": str(ini)}
    for row in ROWS:
        if row.id != "Client.Client":
            continue
        values = [samples[name] for _, name, _ in row.params]
        made = pyVRQ.Client(*values)
        assert isinstance(made, pyVRQ.Client)
        with pytest.raises(TypeError):
            pyVRQ.Client(*values[:-1], **{row.params[-1][1]: values[-1]})
    client = pyVRQ.Client(str(ini))
    assert client.login() == 1
    client.logout()
