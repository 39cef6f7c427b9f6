"""The page server's connections: aiohttp's HTTP parser and protocol, inside limits of our own.

Every connection runs on one event loop (no thread per connection) and is watched by a Guard:

- a client has `client_seconds` from the first byte of a request to the end of its body (the
  whole request, however slowly it trickles in), and may stay idle (no request under way, its
  last answer sent) for as long again; past either deadline the connection is closed;
- at most `max_connections` are open at once (fewer when the process's open-file limit is
  lower: it keeps FILES_KEPT files for the rest and room for connections taken but not yet
  refused): one more is answered 503 and closed at once;
- a request line without an HTTP version (HTTP/0.9) is answered 400; the parser answers 400 to
  a header line without a colon, to a second Host or Content-Length, to a method it does not
  know and to any other malformed request; every such answer is JSON, like the routes' refusals;
- a client that closes its sending side after its request (a half-close) still gets its
  answer; one that closes it before its request is whole (head or body) is answered 400 at
  once; one that resets the connection is gone.

`serve` runs the handler until `stop` is set, then closes the listening socket, gives the
requests under way `grace` seconds and closes what is left.
"""

from __future__ import annotations

import asyncio
import json
import logging
import os
import re
import socket
from collections.abc import Awaitable, Callable
from http import HTTPStatus
from typing import Any

from aiohttp import StreamReader, web
from aiohttp.web_protocol import RequestHandler

MAX_CONNECTIONS = 2000
FILES_KEPT = 64  # open files kept for everything but connections (the play's files, workers' pipes, ...)
ACCEPT_BATCH = 16  # connections taken in one go; a few such goes pass before a refused one's file is closed
LISTEN_QUEUE = 1024  # connections waiting to be taken: a burst is not dropped
REQUEST_LINE = re.compile(rb"[^ ]+ [^ ]+ HTTP/[0-9]\.[0-9]\r?\n\Z")
MAX_LINE = 8190  # the parser's own limit of a request line
MAX_HEAD = 65536  # a request's whole head (request line and headers), in bytes
HEAD_END = (b"\r\n\r\n", b"\n\n")

quiet = logging.getLogger("verrow.page_connections")
quiet.addHandler(logging.NullHandler())
quiet.propagate = False


def error_body(status: int, message: str) -> bytes:
    return json.dumps({"error": message}).encode()


def raw_answer(status: int, message: str, headers: dict[str, str]) -> bytes:
    """A whole HTTP/1.0 answer, for a connection that the parser never sees."""
    body = error_body(status, message)
    head = [
        f"HTTP/1.0 {status} {HTTPStatus(status).phrase}",
        "Content-Type: application/json",
        f"Content-Length: {len(body)}",
        "Connection: close",
        *(f"{k}: {v}" for k, v in headers.items()),
    ]
    return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body


class Limits:
    """What every connection shares: its deadlines, the cap on connections, and the guards."""

    def __init__(self, client_seconds: float, max_connections: int, headers: dict[str, str]) -> None:
        self.client_seconds = client_seconds
        self.max_connections = min(max_connections, _connections_allowed())
        self.headers = headers
        self.guards: dict[Any, Guard] = {}
        self.refused = 0

    def guard_of(self, request: web.BaseRequest) -> Guard | None:
        return self.guards.get(request.transport)


def _connections_allowed() -> int:
    """Connections that the open-file limit leaves room for, the soft limit first raised to the hard one."""
    try:
        import resource
    except ImportError:  # Windows: no such limit on sockets
        return MAX_CONNECTIONS
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = MAX_CONNECTIONS + FILES_KEPT + 4 * ACCEPT_BATCH
    if soft != resource.RLIM_INFINITY and soft < wanted:
        new = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (new, hard))
            soft = new
        except (ValueError, OSError):
            pass
    if soft == resource.RLIM_INFINITY:
        return MAX_CONNECTIONS
    return max(1, min(MAX_CONNECTIONS, soft - FILES_KEPT - 4 * ACCEPT_BATCH))


class Guard(asyncio.Protocol):
    """One connection's deadlines, around the parser's protocol."""

    def __init__(self, inner: RequestHandler, limits: Limits) -> None:
        self.inner = inner
        self.limits = limits
        self.transport: asyncio.Transport | None = None
        self.timer: asyncio.TimerHandle | None = None
        self.requesting = False  # a request has begun and its body is not all in
        self.line: bytes | None = b""  # the start of a request line, until it is whole (None: checked)
        self.counted = False
        self.eof = False  # the client has closed its sending side
        self.in_request = False  # from a request's first byte until its answer is handed over
        self.head: int | None = 0  # the bytes of the request's head so far (None: the head is in)
        self.head_tail = b""  # its last bytes, where the head's end may begin
        self.body: StreamReader | None = None  # the body the handler reads, while it reads it

    # --- the protocol ------------------------------------------------------------------------
    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        assert isinstance(transport, asyncio.Transport)
        self.transport = transport
        limits = self.limits
        if len(limits.guards) >= limits.max_connections:
            limits.refused += 1
            transport.write(
                raw_answer(
                    503,
                    f"server: {limits.max_connections:,} connections are open, the most at once; try again",
                    limits.headers,
                )
            )
            self._close()
            return
        limits.guards[transport] = self
        self.counted = True
        self._arm()
        self.inner.connection_made(transport)

    def data_received(self, data: bytes) -> None:
        if not self.counted:
            return
        if not self.requesting and not self.in_request:
            self.requesting = self.in_request = True
            self.line = b""
            self.head, self.head_tail = 0, b""
            self._arm()  # the whole request's deadline, from its first byte
        if self.line is not None and not self._line_checked(data):
            return
        if self.head is not None and not self._head_checked(data):
            return
        self.inner.data_received(data)

    def eof_received(self) -> bool | None:
        """The client sends no more: after a request (a half-close) its answer is still written;
        an idle connection is closed."""
        self.eof = True
        if not self.counted or not self.in_request:
            return None
        transport = self.transport
        if transport is None or transport.is_closing():
            return None
        if self.head is not None:  # the head is not all in: no request will ever come of it
            transport.write(
                raw_answer(
                    400,
                    "request: the client closed its sending side before the request's head was whole",
                    self.limits.headers,
                )
            )
            self._close()
            return None
        if self.body is not None:  # a body read under way gets no more bytes: short, answered 400
            self.body.feed_eof()
        self.inner.eof_received()
        return True

    def connection_lost(self, exc: Exception | None) -> None:
        self._cancel()
        if self.counted:
            self.limits.guards.pop(self.transport, None)
            self.inner.connection_lost(exc)

    def pause_writing(self) -> None:
        self.inner.pause_writing()

    def resume_writing(self) -> None:
        self.inner.resume_writing()

    # --- what the handler tells -------------------------------------------------------------
    def reading(self, body: StreamReader) -> None:
        """The handler reads the request's body from `body`: a close of the client's sending side
        ends it there (already closed: at once)."""
        self.body = body
        if self.eof:
            body.feed_eof()

    def request_read(self) -> None:
        """The request is in whole: its answer may take as long as its work does."""
        self.requesting = False
        self.body = None
        self._cancel()

    def answered(self) -> None:
        """The answer is handed over: the connection is idle from now, and a next request starts anew."""
        self.requesting = self.in_request = False
        self.body = None
        self.line = b""
        self.head, self.head_tail = 0, b""
        self._arm()

    def seconds_left(self) -> float:
        if self.timer is None:
            return self.limits.client_seconds
        return max(0.0, self.timer.when() - asyncio.get_running_loop().time())

    # --- inside ---------------------------------------------------------------------------------
    def _line_checked(self, data: bytes) -> bool:
        """Whether the request line so far may go to the parser: one without an HTTP version is
        answered 400 here (the parser would wait for more, or take it as HTTP/0.9)."""
        line = (self.line or b"") + data
        self.line = line
        end = line.find(b"\n")
        if end < 0:
            if len(line) > MAX_LINE:
                self.line = None  # the parser refuses it as too long
            return True
        first = line[: end + 1]
        self.line = None
        if first.strip() == b"" or REQUEST_LINE.match(first):
            self.line = b"" if first.strip() == b"" else None  # a blank line before a request is skipped
            return True
        version_less = re.match(rb"[^ ]+ [^ ]+\r?\n\Z", first) is not None
        message = (
            "request: a request line without an HTTP version (HTTP/0.9) is not served"
            if version_less
            else "request: malformed request line"
        )
        assert self.transport is not None
        self.transport.write(raw_answer(400, message, self.limits.headers))
        self._close()
        return False

    def _head_checked(self, data: bytes) -> bool:
        """Whether the request's head so far is within MAX_HEAD; one beyond is answered 431 here
        (the parser takes 100 headers of 8 KB each)."""
        seen = self.head_tail + data
        ends = [i + len(end) for end in HEAD_END if (i := seen.find(end)) >= 0]
        size = (self.head or 0) + (min(ends) if ends else len(seen)) - len(self.head_tail)
        if size <= MAX_HEAD:
            self.head, self.head_tail = (None, b"") if ends else (size, seen[-3:])
            return True
        assert self.transport is not None
        self.transport.write(
            raw_answer(431, f"request: a head of more than {MAX_HEAD:,} bytes is not served", self.limits.headers)
        )
        self._close()
        return False

    def _arm(self) -> None:
        self._cancel()
        self.timer = asyncio.get_running_loop().call_later(self.limits.client_seconds, self._expired)

    def _cancel(self) -> None:
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None

    def _expired(self) -> None:
        self.timer = None
        self._close()

    def _close(self) -> None:
        transport = self.transport
        if transport is None or transport.is_closing():
            return
        transport.close()
        # a client that reads nothing would keep a closing transport with unsent bytes for good
        asyncio.get_running_loop().call_later(1.0, transport.abort)


class JsonErrors(RequestHandler):
    """aiohttp's protocol, answering its own refusals (a malformed request) as JSON with our headers."""

    headers: dict[str, str] = {}

    def handle_error(
        self, request: web.BaseRequest, status: int = 500, exc: BaseException | None = None, message: str | None = None
    ) -> web.StreamResponse:
        if request.writer.output_size > 0:
            raise ConnectionError("an answer was under way")
        text = (message or HTTPStatus(status).phrase).strip().splitlines()[0].rstrip(":")
        response = web.Response(
            status=status,
            body=error_body(status, f"request: {text}"),
            content_type="application/json",
            headers=self.headers,
        )
        response.force_close()
        return response


class PageProtocols(web.Server):
    """The protocol factory: aiohttp's server, its protocols our JsonErrors."""

    def __call__(self) -> RequestHandler:
        return JsonErrors(self, loop=self._loop, **self._kwargs)


Handler = Callable[[web.BaseRequest], Awaitable[web.StreamResponse]]


async def serve(
    sock: socket.socket,
    handler: Handler,
    limits: Limits,
    stop: asyncio.Event,
    on_listening: Callable[[], None],
    grace: float = 5.0,
) -> None:
    """Serve `handler` on the listening socket until `stop` is set."""
    JsonErrors.headers = limits.headers
    protocols = PageProtocols(
        handler,
        loop=asyncio.get_running_loop(),
        logger=quiet,
        access_log=None,
        keepalive_timeout=limits.client_seconds,
        max_line_size=MAX_LINE,
        max_field_size=MAX_LINE,
        max_headers=100,
    )
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: Guard(protocols(), limits), sock=sock, backlog=ACCEPT_BATCH)
    sock.listen(LISTEN_QUEUE)  # the queue longer than the batch the loop takes at once
    on_listening()
    try:
        await stop.wait()
    finally:
        server.close()
        try:
            await asyncio.wait_for(protocols.shutdown(grace), grace + 1)
        except TimeoutError:
            pass
        for guard in list(limits.guards.values()):
            if guard.transport is not None:
                guard.transport.abort()


def listening_socket(port: int) -> socket.socket:
    """The server's socket on 127.0.0.1:`port` (0: a free one), bound and listening."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        if os.name != "nt":  # on Windows the option lets a second server take the same port
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", port))
        sock.listen(LISTEN_QUEUE)
        sock.setblocking(False)
    except OSError:
        sock.close()
        raise
    return sock
