"""The page server's requests: what each must carry, its route, and how it is answered.

Every request, whatever its method, must carry a `Host` of this server's own address (else 421:
a page of another name that resolves here, as after DNS rebinding, reads nothing).  A request
that changes anything must be a POST with `Content-Type: application/json` (else 415), an
`Origin`, when it carries one, of this server's own (else 403), and a body of one JSON object
within MAX_BODY_BYTES, encoded as UTF-8, sent with a Content-Length.  Every refusal is a 4xx answer of one JSON
object {"error": "<field or fault>: <message>"}, never a closed connection or a traceback.

Every answer carries the headers of `Headers`: `X-Content-Type-Options: nosniff`,
`X-Frame-Options: DENY`, a Content-Security-Policy (only this server's own files, no framing),
`Cross-Origin-Resource-Policy: same-origin`, `Referrer-Policy: no-referrer`, `Cache-Control:
no-store` and a `Server` header without versions.

Routes are a table (`Routes`): each is added in one line, a GET (also answering HEAD) or a
POST that changes something, with a function of the request's data (`PageRequest`) that
answers an `Answer` or a JSON value, or raises Refused.
"""

from __future__ import annotations

import asyncio
import contextlib
import json
import re
from collections.abc import Callable, Iterator
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from http import HTTPStatus
from typing import Any
from urllib.parse import parse_qs

from aiohttp import web

from page_server import console
from page_server.connections import Guard, Limits

MAX_BODY_BYTES = 64 * 1024
CLIENT_SECONDS = 10.0  # the default time a client has to send its request, and to stay idle
DIGITS = re.compile(r"[0-9]{1,9}\Z", re.ASCII)
# a request line's target in absolute form: its authority (no user part), then a path, a query or nothing
ABSOLUTE_TARGET = re.compile(r"http://([^/?#@]*)(?:[/?]|\Z)", re.ASCII | re.IGNORECASE)
SERVER_NAME = "Verrow-virtual-host"


class Refused(Exception):
    """A request that is answered with `status` and the message, which names the field or fault."""

    def __init__(self, status: int, message: str, **more: Any) -> None:
        super().__init__(message)
        self.status = status
        self.more = more


class Dropped(Exception):
    """A request whose client did not send it within its deadline: closed without an answer."""


def headers(csp: str) -> dict[str, str]:
    """The headers of every answer, with the page's Content-Security-Policy."""
    return {
        "X-Content-Type-Options": "nosniff",
        "X-Frame-Options": "DENY",
        "Content-Security-Policy": csp,
        "Cross-Origin-Resource-Policy": "same-origin",
        "Referrer-Policy": "no-referrer",
        "Cache-Control": "no-store",
        "Server": SERVER_NAME,
    }


@dataclass
class Answer:
    status: int
    body: bytes
    content_type: str
    headers: dict[str, str] = field(default_factory=dict)  # besides the server's own (Content-Disposition, say)
    # A long answer sent as it is made: `body` first, then each of these (drawn on the route's
    # pool); one that fails midway ends the connection, its answer cut short.
    chunks: Iterator[bytes] | None = None
    pool: str | None = None


def json_answer(value: Any, status: int = HTTPStatus.OK) -> Answer:
    return Answer(status, json.dumps(value, allow_nan=False).encode(), "application/json")  # JSON, never NaN


@dataclass
class PageRequest:
    """What a route's function sees of its request."""

    method: str
    path: str
    rest: str  # the path after a route's prefix ("" for an exact route)
    query: dict[str, list[str]]
    values: dict[str, Any]  # the JSON body of a POST
    client_gone: Callable[[], bool] = field(default=lambda: False)

    def count(self, name: str, text: str) -> int:
        return count_of(name, text)


def count_of(name: str, text: str) -> int:
    """A whole number in a query or a path, in ASCII digits."""
    if not DIGITS.match(text):
        raise Refused(HTTPStatus.BAD_REQUEST, f"{name}: must be a whole number (up to 9 digits)")
    return int(text)


RouteFunction = Callable[[PageRequest], "Answer | dict[str, Any]"]


@dataclass
class Route:
    function: RouteFunction
    changes: bool  # a POST: Origin, Content-Type and a JSON body checked first
    pool: str | None  # long or blocking work: run, answer encoded, on a thread of that pool, the loop answering others


class Routes:
    """The server's routes: a path (a trailing "*" matches every path below it) and its function."""

    def __init__(self) -> None:
        self.table: dict[tuple[str, str], Route] = {}

    def get(self, path: str, function: RouteFunction, *, pool: str | None = None) -> None:
        self.table["GET", path] = Route(function, False, pool)

    def post(self, path: str, function: RouteFunction, *, pool: str | None = None) -> None:
        self.table["POST", path] = Route(function, True, pool)

    def find(self, method: str, path: str) -> tuple[Route | None, str]:
        """The route of `method` (HEAD as GET) and `path`, and the rest of the path after its prefix."""
        method = "GET" if method == "HEAD" else method
        route = self.table.get((method, path))
        if route is not None:
            return route, ""
        best: tuple[Route | None, str] = (None, "")
        longest = -1
        for (m, pattern), candidate in self.table.items():
            if m == method and pattern.endswith("*") and path.startswith(pattern[:-1]) and len(pattern) > longest:
                best, longest = (candidate, path[len(pattern) - 1 :]), len(pattern)
        return best


def _answered(route: Route, request: PageRequest) -> Answer:
    """The route's answer, encoded (on its pool's thread where it has one: a long answer's JSON too)."""
    result = route.function(request)
    return result if isinstance(result, Answer) else json_answer(result)


class Dispatcher:
    """The one handler of every request: the checks, the route, the answer."""

    def __init__(self, routes: Routes, limits: Limits, port: int, pools: dict[str, int]) -> None:
        """`pools`: the threads of each pool that the routes name (a pool's work never waits
        behind another's: the estimates' behind the history's reads, say)."""
        self.routes = routes
        self.limits = limits
        self.own = {f"127.0.0.1:{port}", f"localhost:{port}"}
        self.pools = {
            name: ThreadPoolExecutor(max_workers=threads, thread_name_prefix=f"route-{name}")
            for name, threads in pools.items()
        }

    async def __call__(self, request: web.BaseRequest) -> web.StreamResponse:
        guard = self.limits.guard_of(request)
        streamed = False
        try:
            answer = await self._answer(request)
            streamed = answer.chunks is not None
        except Dropped:
            if request.transport is not None:
                request.transport.close()
            answer = json_answer({"error": "request: not sent within its deadline"}, HTTPStatus.REQUEST_TIMEOUT)
        except Refused as e:
            answer = json_answer({"error": str(e), **e.more}, e.status)
        except Exception as e:  # a fault of the server: said on the console and in the answer
            console.say(
                f"server error on {request.method} {request.path!r}: {type(e).__name__}: {e}",
                kind=f"server error: {type(e).__name__}",  # whatever the path: repeats fold into one line
            )
            answer = json_answer({"error": f"server: {type(e).__name__}: {e}"}, HTTPStatus.INTERNAL_SERVER_ERROR)
        finally:
            if guard is not None and not streamed:
                guard.answered()
        headers = {**self.limits.headers, **answer.headers, "Content-Type": answer.content_type}
        if streamed:
            return await self._stream(request, answer, headers, guard)
        response = web.Response(status=answer.status, body=answer.body, headers=headers)
        if guard is not None and guard.eof:  # the client sends no more: close once this is written
            response.force_close()
        return response

    async def _stream(
        self, request: web.BaseRequest, answer: Answer, headers: dict[str, str], guard: Any
    ) -> web.StreamResponse:
        """Send a streamed answer as its chunks are made; the connection is idle only once it is sent."""
        assert answer.chunks is not None
        chunks = answer.chunks
        response = web.StreamResponse(status=answer.status, headers=headers)
        try:
            await response.prepare(request)
            if request.method == "HEAD":
                return response
            await response.write(answer.body)
            pool = self.pools[answer.pool] if answer.pool is not None else None
            loop = asyncio.get_running_loop()
            while (chunk := await loop.run_in_executor(pool, next, chunks, None)) is not None:
                await response.write(chunk)
            await response.write_eof()
        except Exception as e:  # the answer is under way: nothing but a cut connection can say so
            console.say(
                f"server error on {request.method} {request.path!r} as it was sent: {type(e).__name__}: {e}",
                kind=f"server error as sent: {type(e).__name__}",
            )
            if request.transport is not None:
                request.transport.close()
        finally:
            close = getattr(chunks, "close", None)
            if close is not None:
                with contextlib.suppress(ValueError):  # still drawing on its thread (the client went): it ends there
                    close()
            if guard is not None:
                guard.answered()
        return response

    async def _answer(self, request: web.BaseRequest) -> Answer:
        guard = self.limits.guard_of(request)
        if request.version < (1, 0):
            raise Refused(HTTPStatus.BAD_REQUEST, "request: HTTP/0.9 is not served")
        if request.version > (1, 1):
            raise Refused(HTTPStatus.HTTP_VERSION_NOT_SUPPORTED, "request: only HTTP/1.0 and HTTP/1.1 are served")
        host = self.check_host(request)
        expect = [e.strip().lower() for e in request.headers.getall("Expect", [])]
        if expect and expect != ["100-continue"]:
            raise Refused(HTTPStatus.EXPECTATION_FAILED, "Expect: only 100-continue is served")
        if request.method not in ("GET", "HEAD", "POST"):
            raise Refused(HTTPStatus.METHOD_NOT_ALLOWED, f"method: {request.method} is not served; GET, HEAD or POST")
        route, rest = self.routes.find(request.method, request.path)
        if route is None:
            raise Refused(
                HTTPStatus.NOT_FOUND, "path: no such action" if request.method == "POST" else "path: no such page"
            )
        values: dict[str, Any] = {}
        if route.changes:
            self.check_change(request, host)
            values = await self.json_body(request, guard)
        if guard is not None:
            guard.request_read()
        transport = request.transport
        # An HTTP/1.1 client keeps its connection open for the answer: one that closes its
        # sending side meanwhile has closed it whole (a browser giving a request up does so),
        # which the server cannot tell from a half-close before it writes. An HTTP/1.0
        # client may half-close after its request and still read its answer.
        closes_whole = guard if request.version >= (1, 1) else None
        page_request = PageRequest(
            request.method,
            request.path,
            rest,
            parse_qs(request.query_string),
            values,
            lambda: transport is None or transport.is_closing() or (closes_whole is not None and closes_whole.eof),
        )
        if route.pool is not None:
            answer = await asyncio.get_running_loop().run_in_executor(
                self.pools[route.pool], _answered, route, page_request
            )
        else:
            answer = _answered(route, page_request)
        if answer.chunks is not None:
            answer.pool = route.pool
        return answer

    def check_host(self, request: web.BaseRequest) -> str:
        """The request's own name of this server: its Host, and the authority of a request line
        in absolute form (`GET http://host:port/path`) as well, each one of the server's own."""
        host = (request.headers.get("Host") or "").strip().lower()
        if host not in self.own:
            raise Refused(
                HTTPStatus.MISDIRECTED_REQUEST, "Host: this server answers only as " + " or ".join(sorted(self.own))
            )
        target = request.message.path  # the request line's target as sent
        if not target.startswith("/"):
            absolute = ABSOLUTE_TARGET.match(target)
            if absolute is None:
                raise Refused(HTTPStatus.BAD_REQUEST, "request: the target must be a path or an http:// URL")
            if absolute.group(1).lower() not in self.own:
                raise Refused(
                    HTTPStatus.MISDIRECTED_REQUEST,
                    "request: the target's host must be this server's own, " + " or ".join(sorted(self.own)),
                )
        return host

    @staticmethod
    def check_change(request: web.BaseRequest, host: str) -> None:
        """What a request that changes anything must carry besides its Host."""
        if any(origin.strip().lower() != f"http://{host}" for origin in request.headers.getall("Origin", [])):
            raise Refused(HTTPStatus.FORBIDDEN, "Origin: requests from other pages are refused")
        media_type = (request.headers.get("Content-Type") or "").split(";", 1)[0].strip().lower()
        if media_type != "application/json":
            raise Refused(HTTPStatus.UNSUPPORTED_MEDIA_TYPE, "Content-Type: send application/json")

    @staticmethod
    async def json_body(request: web.BaseRequest, guard: Guard | None) -> dict[str, Any]:
        """The request's body, one JSON object, read within the request's deadline.

        A client that waits for "100 Continue" before its body (`Expect: 100-continue`, HTTP/1.1)
        gets it only here, once everything but the body has passed: a request refused earlier
        gets its refusal instead, and its body is never read. A client that closes its sending
        side before the whole body is in is answered 400 at once."""
        if request.headers.get("Transfer-Encoding") is not None:
            raise Refused(HTTPStatus.LENGTH_REQUIRED, "Transfer-Encoding: send the body with a Content-Length")
        length_text = (request.headers.get("Content-Length") or "").strip()
        if not length_text:
            raise Refused(HTTPStatus.LENGTH_REQUIRED, "Content-Length: required")
        if not (length_text.isascii() and length_text.isdigit()):
            raise Refused(HTTPStatus.BAD_REQUEST, "Content-Length: must be a whole number of bytes")
        length = int(length_text) if len(length_text) <= 9 else MAX_BODY_BYTES + 1
        if length > MAX_BODY_BYTES:
            raise Refused(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, f"body: more than {MAX_BODY_BYTES:,} bytes")
        if length == 0:
            raise Refused(HTTPStatus.LENGTH_REQUIRED, "body: empty; send one JSON object")
        if request.version >= (1, 1) and request.headers.get("Expect", "").strip().lower() == "100-continue":
            await request.writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            request.writer.output_size = 0  # the answer itself is still to come
        seconds = CLIENT_SECONDS
        if guard is not None:
            seconds = guard.seconds_left()
            guard.reading(request.content)
        try:
            body = await asyncio.wait_for(request.content.readexactly(length), seconds)
        except asyncio.IncompleteReadError:
            raise Refused(HTTPStatus.BAD_REQUEST, "body: shorter than its Content-Length") from None
        except TimeoutError:
            raise Dropped() from None
        try:
            # UTF-8 alone: the JSON decoder would take UTF-16 and UTF-32 as well, and a body of
            # ASCII in UTF-16 is valid UTF-8 save for its NUL bytes, which JSON text never holds.
            text = body.decode("utf-8")
            if "\x00" in text:
                raise UnicodeDecodeError("utf-8", body, body.index(b"\x00"), body.index(b"\x00") + 1, "NUL byte")
        except UnicodeDecodeError as e:
            raise Refused(
                HTTPStatus.BAD_REQUEST,
                f"body: not UTF-8 (byte {e.start:,}: {e.reason}); send the JSON object encoded as UTF-8, "
                "as a browser's fetch does",
            ) from None
        try:
            values = json.loads(text)
        except RecursionError:
            raise Refused(HTTPStatus.BAD_REQUEST, "body: JSON nested too deep") from None
        except ValueError as e:  # also integers of too many digits
            raise Refused(HTTPStatus.BAD_REQUEST, f"body: not JSON ({e})") from None
        if not isinstance(values, dict):
            raise Refused(HTTPStatus.BAD_REQUEST, "body: expected one JSON object")
        return values
