"""The page server's request checks and answers, below its routes.

Every request, whatever its method, must carry a `Host` of this server's own address
(else 421: a page of another name that resolves here, as after DNS rebinding, reads
nothing).  A request that changes anything must be a POST with `Content-Type:
application/json` (else 415), an `Origin`, when it carries one, of this server's own
(else 403), and a body of one JSON object within MAX_BODY_BYTES.  Every refusal is a 4xx
answer of one JSON object {"error": "<field or fault>: <message>"}, never a closed
connection or a traceback; every answer carries `X-Content-Type-Options: nosniff` and a
`Server` header without versions.  A client that sends nothing for `timeout` seconds is
dropped.
"""

from __future__ import annotations

import json
import re
import select
import socket
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY_BYTES = 64 * 1024
CLIENT_SECONDS = 10.0  # the default time a client has for each read of its request
DIGITS = re.compile(r"[0-9]{1,9}\Z", re.ASCII)


class Refused(Exception):
    """A request that is answered with `status` and the message, which names the field or fault."""

    def __init__(self, status: int, message: str, **more) -> None:
        super().__init__(message)
        self.status = status
        self.more = more


class PageServer(ThreadingHTTPServer):
    request_queue_size = 128  # connections that wait for their thread; the default of 5 drops a burst
    daemon_threads = True


class CheckedHandler(BaseHTTPRequestHandler):
    server_version = "Verrow-virtual-host"
    timeout = CLIENT_SECONDS

    def version_string(self) -> str:
        return self.server_version

    def log_message(self, format, *args):  # noqa: A002  (quiet: the console shows plays)
        pass

    def handle(self) -> None:
        try:
            super().handle()
        except (TimeoutError, ConnectionError):  # a slow or vanished client: dropped
            self.close_connection = True

    # --- answers --------------------------------------------------------------------------------
    def end_headers(self) -> None:
        self.send_header("X-Content-Type-Options", "nosniff")
        super().end_headers()

    def send_body(self, status, body: bytes, content_type: str) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status, value) -> None:
        self.send_body(status, json.dumps(value).encode(), "application/json")

    def send_error(self, code, message=None, explain=None) -> None:
        """Every error as one JSON object, http.server's own (bad request line, too long a
        header, ...) too."""
        status = HTTPStatus(code)
        self.close_connection = True
        # http.server refuses a request line before it knows the version, and would then
        # answer as to HTTP/0.9: the body alone, without the status line that names the fault.
        self.request_version = "HTTP/1.0" if self.request_version == "HTTP/0.9" else self.request_version
        self.send_json(status, {"error": message or status.phrase})

    def refuse(self, e: Refused) -> None:
        self.send_json(e.status, {"error": str(e), **e.more})

    # --- checks ---------------------------------------------------------------------------------
    def own_hosts(self) -> set[str]:
        port = self.server.server_address[1]
        return {f"127.0.0.1:{port}", f"localhost:{port}"}

    def check_host(self) -> str:
        own = self.own_hosts()
        host = (self.headers.get("Host") or "").strip().lower()
        if host not in own:
            raise Refused(HTTPStatus.MISDIRECTED_REQUEST, "Host: this server answers only as " + " or ".join(sorted(own)))
        return host

    def check_change(self) -> None:
        """What a request that changes anything must carry besides its Host."""
        host = self.check_host()
        origin = self.headers.get("Origin")
        if origin is not None and origin.strip().lower() != f"http://{host}":
            raise Refused(HTTPStatus.FORBIDDEN, "Origin: requests from other pages are refused")
        media_type = (self.headers.get("Content-Type") or "").split(";", 1)[0].strip().lower()
        if media_type != "application/json":
            raise Refused(HTTPStatus.UNSUPPORTED_MEDIA_TYPE, "Content-Type: send application/json")

    def json_body(self) -> dict:
        """The request's body, one JSON object."""
        if self.headers.get("Transfer-Encoding") is not None:
            raise Refused(HTTPStatus.LENGTH_REQUIRED, "Transfer-Encoding: send the body with a Content-Length")
        length_text = (self.headers.get("Content-Length") or "").strip()
        if not length_text:
            raise Refused(HTTPStatus.LENGTH_REQUIRED, "Content-Length: required")
        if not (length_text.isascii() and length_text.isdigit()):
            raise Refused(HTTPStatus.BAD_REQUEST, "Content-Length: must be a whole number of bytes")
        length = int(length_text) if len(length_text) <= 9 else MAX_BODY_BYTES + 1
        if length > MAX_BODY_BYTES:
            raise Refused(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, f"body: more than {MAX_BODY_BYTES} bytes")
        if length == 0:
            raise Refused(HTTPStatus.LENGTH_REQUIRED, "body: empty; send one JSON object")
        body = self.rfile.read(length)
        if len(body) < length:
            raise Refused(HTTPStatus.BAD_REQUEST, "body: shorter than its Content-Length")
        try:
            values = json.loads(body)
        except RecursionError:
            raise Refused(HTTPStatus.BAD_REQUEST, "body: JSON nested too deep") from None
        except ValueError as e:  # also text that is not UTF-8, and integers of too many digits
            raise Refused(HTTPStatus.BAD_REQUEST, f"body: not JSON ({e})") from None
        if not isinstance(values, dict):
            raise Refused(HTTPStatus.BAD_REQUEST, "body: expected one JSON object")
        return values

    def count_of(self, name: str, text: str) -> int:
        """A whole number in a query or a path, in ASCII digits."""
        if not DIGITS.match(text):
            raise Refused(HTTPStatus.BAD_REQUEST, f"{name}: must be a whole number (up to 9 digits)")
        return int(text)

    def client_gone(self) -> bool:
        """Whether the client has closed its side (it sends nothing more after its body)."""
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
        except (OSError, ValueError):
            return True
