"""A loopback VRQ server, and a CONNECT proxy in front of it, for tests.

The package speaks the wire protocol from the server's side without using any
of pyVRQ's own code, so a codec fault in the module cannot hide behind the
same fault here:

- ``value_codec``: the binary value stream format, one import for
  ``value_types`` (tags and value types), ``stream_writer`` and
  ``stream_reader``;
- ``packets``: packet headers, body modes and the message bodies;
- ``ciphers``: the cipher stage of the enciphered body modes (modes 7 and
  10 with ``pow``, 6 and 9 through the ``openssl`` command), and
  ``cipher_tool``, a program over it;
- ``actions``: what the server does with a request (reply, delay, hold ...);
- ``server``: ``VrqTestServer``, bound to 127.0.0.1 on its own event loop;
- ``connect_proxy``: ``ConnectProxy``, an HTTP CONNECT proxy on 127.0.0.1
  that records each request and answers (or tunnels) as a test asks; it
  also forwards plain HTTP requests made to it in absolute form;
- ``http_push_pull``: ``HttpPushPull``, the HTTP push/pull front end of a
  ``VrqTestServer`` (begin, push, long-poll pull, end).
"""

from .connect_proxy import ConnectProxy, ProxyAnswer  # noqa: F401
from .http_push_pull import HttpPushPull  # noqa: F401
from .server import VrqTestServer  # noqa: F401
