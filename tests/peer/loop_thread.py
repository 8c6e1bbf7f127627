"""``LoopThreadServer``: an asyncio server run in a background thread.

The base of the loopback test peers. A subclass names itself, opens its
listening server in ``_open_server`` and closes its connections in
``_shutdown``; this class starts and stops the thread and its loop.
"""

from __future__ import annotations

import asyncio
import threading
from typing import Any

from .waits import WAIT


class LoopThreadServer:
    """Starts, stops and owns the thread and event loop of a test peer.

    ``name`` is how start errors speak of the peer; ``thread_name`` names
    its thread.
    """

    name = "server"
    thread_name = "loop-thread-server"

    def __init__(self) -> None:
        self._port: int | None = None
        self._loop: asyncio.AbstractEventLoop | None = None
        self._server: asyncio.Server | None = None
        self._thread: threading.Thread | None = None
        self._start_error: BaseException | None = None

    @property
    def port(self) -> int | None:
        return self._port

    def start(self, timeout: float = WAIT) -> Any:
        if self._thread is not None:
            raise RuntimeError(f"the {self.name} is already running")
        ready = threading.Event()
        self._start_error = None
        self._thread = threading.Thread(target=self._thread_main, args=(ready,), name=self.thread_name, daemon=True)
        self._thread.start()
        if not ready.wait(timeout):
            self.stop(timeout)
            raise RuntimeError(f"the {self.name} did not start in time")
        if self._start_error is not None:
            self.stop(timeout)
            raise RuntimeError(f"the {self.name} could not start: {self._start_error!r}")
        return self

    def stop(self, timeout: float = WAIT) -> None:
        thread, loop = self._thread, self._loop
        if thread is None:
            return
        if loop is not None and loop.is_running():
            try:
                asyncio.run_coroutine_threadsafe(self._shutdown(), loop).result(timeout)
            except Exception:
                pass
            try:
                loop.call_soon_threadsafe(loop.stop)
            except RuntimeError:
                pass  # the loop closed meanwhile
        thread.join(timeout)
        self._thread = None

    def __enter__(self) -> Any:
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    async def _open_server(self) -> asyncio.Server:
        raise NotImplementedError

    async def _shutdown(self) -> None:
        raise NotImplementedError

    def _loop_failed(self, exc: BaseException) -> None:
        """What becomes of an error that ends the running loop."""
        raise exc

    def _thread_main(self, ready: threading.Event) -> None:
        loop = asyncio.new_event_loop()
        self._loop = loop
        try:
            asyncio.set_event_loop(loop)
            try:
                self._server = loop.run_until_complete(self._open_server())
                self._port = self._server.sockets[0].getsockname()[1]
            except BaseException as exc:
                self._start_error = exc
                return
            finally:
                ready.set()
            loop.run_forever()
        except BaseException as exc:
            self._loop_failed(exc)
        finally:
            try:
                tasks = [t for t in asyncio.all_tasks(loop) if not t.done()]
                for t in tasks:
                    t.cancel()
                loop.run_until_complete(asyncio.gather(*tasks, return_exceptions=True))
            except BaseException:
                pass
            loop.close()
