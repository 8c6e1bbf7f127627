"""The bound of every wait the test peers offer their tests (a hold's
arrivals, a request or a condition the server, the HTTP front end or the
proxy records, a step on the peer's event loop): long enough that a loaded
machine stays well inside it, so that reaching it means a hang."""

WAIT = 20.0
