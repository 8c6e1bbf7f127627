"""pyVRQ.async_util and pyVRQ.AsyncClient: the coroutines that the module
defines at import with Python source of its own. Against the loopback test
server where Client has the method, and against a stand-in client that
records what it is asked for the others."""

import asyncio
import inspect
import subprocess
import sys
import textwrap

import pytest

import pyVRQ
from conftest import PASSWORD, USER
from tests.peer.actions import Never

pytestmark = pytest.mark.timeout(60)

async_util = pyVRQ.async_util

UTIL_FUNCTIONS = [
    "async_login",
    "async_logout",
    "async_exec",
    "async_call",
    "async_query",
    "async_admin",
    "async_download_list",
    "async_download",
    "async_upload",
    "async_remove",
]


class StandIn:
    """Records each asynchronous call and answers it with its own record."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        if not name.startswith("async_"):
            raise AttributeError(name)

        def method(*args, **kwargs):
            self.calls.append((name, args, kwargs))

            async def answer():
                return (name, args, kwargs)

            return answer()

        return method

    def task_list(self):
        return ["listed"]

    def task_cancel(self, t):
        return ("cancelled", t)


def run(coro):
    return asyncio.run(coro)


def test_async_util_holds_its_coroutine_functions_in_order():
    assert async_util.__name__ == "pyVRQ.async_util"
    defined = [name for name, f in vars(async_util).items() if inspect.iscoroutinefunction(f)]
    assert defined == UTIL_FUNCTIONS
    for name in UTIL_FUNCTIONS:
        assert getattr(async_util, name).__module__ == "pyVRQ.async_util"


@pytest.mark.parametrize("name", UTIL_FUNCTIONS)
def test_each_async_util_function_awaits_the_method_of_its_name(name):
    c = StandIn()
    if name in ("async_login", "async_logout"):
        args, kwargs = (), {}
    else:
        args, kwargs = (1, "two"), {"timeout": 3}
    assert run(getattr(async_util, name)(c, *args, **kwargs)) == (name, args, kwargs)
    assert c.calls == [(name, args, kwargs)]


def test_async_util_drives_a_client_like_its_own_methods(server):
    server.add_rule(Never(), code="slow")
    c = pyVRQ.Client(USER, PASSWORD, "127.0.0.1", server.port)

    async def main():
        login = await async_util.async_login(c)
        mine = await async_util.async_exec(c, "return 1;", timeout=5000)
        own = await c.async_exec("return 1;", timeout=5000)
        slow = await async_util.async_exec(c, "slow", timeout=50)
        return login, mine, own, slow, await async_util.async_logout(c)

    login, mine, own, slow, logout = run(main())
    assert (login, logout) == (1, 0)
    assert (mine.error(), mine.value()["body"]) == (own.error(), own.value()["body"]) == (0, "return 1;")
    assert (slow.error(), slow.message()) == (-3, "timeout")
    assert c.is_closed() == 1


def test_async_client_over_a_client(server):
    ac = pyVRQ.AsyncClient(USER, PASSWORD, "127.0.0.1", server.port)
    assert isinstance(ac.c, pyVRQ.Client)

    async def main():
        login = await ac.login()
        result = await ac.exec("return 2;", stock="SH600000")
        return login, result, ac.task_list(), await ac.logout()

    login, result, listed, logout = run(main())
    assert (login, logout, listed) == (1, 0, [])
    assert (result.error(), result.value()["body"]) == (0, "return 2;")
    assert ac.c.is_closed() == 1
    assert ac.task_cancel(None) == 0


def test_async_client_without_positional_arguments_has_no_client():
    ac = pyVRQ.AsyncClient(user=USER)
    assert not hasattr(ac, "c")
    with pytest.raises(AttributeError):
        ac.task_list()
    with pytest.raises(AttributeError):
        run(ac.login())


@pytest.mark.parametrize(
    "member, args, kwargs, expected",
    [
        ("login", (), {}, ("async_login", (), {})),
        ("logout", (), {}, ("async_logout", (), {})),
        ("exec", ("code",), {"timeout": 5}, ("async_exec", ("code",), {"timeout": 5})),
        ("call", ("f", 1), {"stock": "s"}, ("async_call", ("f", 1), {"stock": "s"})),
        ("query", (), {"stock": "s"}, ("async_query", (), {"stock": "s"})),
        ("admin", ("cmd",), {}, ("async_admin", ("cmd",), {})),
        ("download_list", (7,), {}, ("async_download_list", (7, 0), {})),
        ("download_list", (7, 9), {}, ("async_download_list", (7, 9), {})),
        # ver goes on as the crc; a timeout given here goes on too.
        ("download", (7, "k"), {}, ("async_download", (7, "k", 0, 0), {})),
        ("download", (7, "k", 3), {"timeout": 9}, ("async_download", (7, "k", 3, 9), {})),
        ("upload", (7, "k", b"d"), {}, ("async_upload", (7, "k", b"d", 0), {})),
        ("upload", (7, "k", b"d", 9), {}, ("async_upload", (7, "k", b"d", 9), {})),
        ("remove", (7, "k"), {}, ("async_remove", (7, "k", 0), {})),
        ("remove", (7, "k"), {"timeout": 9}, ("async_remove", (7, "k", 9), {})),
    ],
)
def test_async_client_members_await_the_matching_client_method(member, args, kwargs, expected):
    ac = pyVRQ.AsyncClient()
    ac.c = StandIn()
    assert run(getattr(ac, member)(*args, **kwargs)) == expected
    assert ac.task_list() == ["listed"]
    assert ac.task_cancel("t") == ("cancelled", "t")


def test_async_client_is_the_module_s_class_with_its_docstrings():
    assert pyVRQ.AsyncClient.__module__ == "pyVRQ"
    assert not hasattr(pyVRQ, "_client_doc")
    docs = {name: getattr(pyVRQ.AsyncClient, name).__doc__ for name in vars(pyVRQ.AsyncClient) if name[0] != "_"}
    assert docs["login"] == "异步登录用户"
    assert docs["logout"] == "异步注销用户"
    assert docs["admin"] == "异步执行admin命令"
    assert docs["download_list"] == "异步按指定的类型下载列表"
    assert docs["download"] == "异步下载指定数据"
    assert docs["upload"] == "异步上传数据"
    assert docs["remove"] == "异步删除数据"
    assert docs["task_list"] is None and docs["task_cancel"] is None
    # exec tells what Client.async_exec does, naming AsyncClient.
    assert docs["exec"] == pyVRQ.Client.async_exec.__doc__.replace("pyVRQ.Client", "pyVRQ.AsyncClient")
    assert docs["exec"].startswith("async_exec(self: pyVRQ.AsyncClient, code: str,")
    assert "异步执行任意代码，返回结果。" in docs["exec"]
    # call and query, once Client has their twins: the same, query without
    # its cyclefilter parameter.
    call, query = (getattr(pyVRQ.Client, name, None) for name in ("async_call", "async_query"))
    if call is not None:
        assert docs["call"] == call.__doc__.replace("pyVRQ.Client", "pyVRQ.AsyncClient")
    if query is not None:
        assert docs["query"].startswith("async_query(self: pyVRQ.AsyncClient")
        assert "cyclefilter" not in docs["query"]


def test_a_definition_that_fails_is_printed_and_the_import_goes_on():
    script = textwrap.dedent(
        """
        import builtins, json
        make_class = builtins.__build_class__

        def refuse(body, name, *bases, **kw):
            if name == "AsyncClient":
                raise RuntimeError("refused")
            return make_class(body, name, *bases, **kw)

        builtins.__build_class__ = refuse
        import pyVRQ
        builtins.__build_class__ = make_class
        print(json.dumps([hasattr(pyVRQ, "AsyncClient"), callable(pyVRQ.async_util.async_exec)]))
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["can't define pyVRQ.AsyncClient!", "[false, true]"]
