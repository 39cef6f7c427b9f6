"""A page server in a process of its own, as the page-server tests start it, and what a
play's end must show."""

from __future__ import annotations

import json
import queue
import subprocess
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

from support.interpreters import ROOT, SERVER, host_env

TABLE = {
    "casino": "Virtual Casino",
    "table": "Table 1",
    "currency": "EUR",
    "base_unit": "0.5",
    "initial_balance": "500",
    "goal": "50",
    "max_loss": "200",
}
# TABLE as the settings check gives it back
CHECKED_TABLE = {
    "casino": "Virtual Casino",
    "table": "Table 1",
    "currency": "EUR",
    "base_unit": 0.5,
    "initial_balance": 500.0,
    "goal": 50.0,
    "max_loss": 200.0,
}
MODE1 = {
    "strategy": "Verrow",
    "vr_mode": "mode 1",
    "vr_family": "dozens",
    "vr_play": "ftw",
    "vr_pair": "",
    "vr_progression": "1,1,2,3,5,8",
    "vr_reset": "",
}
MODE2 = {  # the demo's mode 2 play
    "strategy": "Verrow",
    "vr_mode": "mode 2",
    "vr_pair": "d2c3",
    "vr_progression": "1,1,2,3,5,8",
    "vr_reset": "4",
    "wait": "1",
}


class Server:
    def __init__(self, tmp_path, *args, out="out", appdata="appdata"):
        """A server on a free port with `--out` and APPDATA in `tmp_path` (None: the server's defaults)."""
        env = host_env(MPLBACKEND="Agg")
        env.pop("APPDATA", None)
        self.appdata = None if appdata is None else tmp_path / appdata
        if self.appdata is not None:
            env["APPDATA"] = str(self.appdata)
        out_args = [] if out is None else ["--out", str(tmp_path / out)]
        self.proc = subprocess.Popen(
            [*SERVER, "--port", "0", *out_args, *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            env=env,
            cwd=ROOT,
        )
        self.lines: queue.Queue[str] = queue.Queue()
        self.pump = threading.Thread(target=self._pump, daemon=True)
        self.pump.start()
        self.seen: list[str] = []
        self.folder = self.wait_for("Form data folder: ").split(": ", 1)[1]
        self.url = self.wait_for("Serving ").split(" ", 1)[1]
        self.port = int(self.url.rstrip("/").rsplit(":", 1)[1])

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, prefix, timeout=60):
        end = time.monotonic() + timeout
        seen = []
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.5)
            except queue.Empty:
                continue
            seen.append(line)
            self.seen.append(line)
            if line.startswith(prefix):
                return line
        raise AssertionError(f"no line starting {prefix!r}; saw {seen}")

    def announced(self, prefix):
        """The rest of the line starting with `prefix` that the server printed so far."""
        return next(line[len(prefix) :] for line in self.seen if line.startswith(prefix))

    def form_text(self):
        return (Path(self.folder) / "form_data.txt").read_text()

    def request(self, method, path, body=None, headers=None):
        """(status, headers, body) of one request; `body` a dict is sent as JSON."""
        if isinstance(body, dict):
            body = json.dumps(body).encode()
        req = urllib.request.Request(
            self.url.rstrip("/") + path,
            data=body,
            method=method,
            headers={"Content-Type": "application/json", **(headers or {})},
        )
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            with e:
                return e.code, e.headers, e.read()

    def post(self, path, values, **headers):
        status, _, body = self.request("POST", path, values, headers)
        return status, json.loads(body) if body.startswith(b"{") else body

    def get_json(self, path):
        status, _, body = self.request("GET", path)
        assert status == 200
        return json.loads(body)

    def play_view(self):
        return self.get_json("/play")

    def wait_for_view(self, condition, timeout=120):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            view = self.play_view()
            if condition(view):
                return view
            time.sleep(0.05)
        raise AssertionError(f"the play never got there: {view}")

    def post_raw(self, path, body: bytes, **headers):
        """One POST of `body`, its headers as given (the server's own Host unless given)."""
        headers = {
            "Host": f"127.0.0.1:{self.port}",
            "Content-Type": "application/json",
            "Content-Length": str(len(body)),
            **headers,
        }
        head = "".join(f"{k}: {v}\r\n" for k, v in headers.items()).encode("latin-1")
        return raw_request(self.port, f"POST {path} HTTP/1.0\r\n".encode() + head + b"\r\n" + body)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.pump.join(timeout=10)
        self.proc.stdout.close()


def assert_refused_at_its_field(server, path, values, message):
    """The request is answered 400 with the message and the field it names, and nothing
    starts: no play, and no form in the form-data file."""
    status, body = server.post(path, values)
    assert status == 400 and body == {"error": message, "field": message.split(":")[0]}
    assert server.play_view() == {"play": None, "state": "idle"}
    assert server.form_text() == ""


def ended(view):
    return view["state"] in ("done", "failed")


def assert_wound_up(s, view):
    """The play ended through its own wind-up: outcome, record, chart and mail, all agreeing."""
    assert view["state"] == "done", view
    settings, final = view["settings"], view["final_balance"]
    start, goal, max_loss = settings["initial_balance"], settings["goal"], settings["max_loss"]
    expected = (
        "Won"
        if final >= start + goal
        else "Lost"
        if final < start - max_loss
        else "Tied"
        if final == start
        else "Table Limit"
    )
    assert view["outcome"] == expected
    won = 100.0 if view["outcome"] == "Won" else 0.0  # the chance once the play has ended
    assert view["points"][-1] == [view["spins"], final, won] and view["points"][0][0] == 0
    assert view["chance_now"] == won
    files = view["files"]
    assert {"chart", "record", "mail"} <= set(files)
    chart = s.request("GET", files["chart"])
    assert chart[0] == 200 and chart[1]["Content-Type"] == "image/png" and chart[2].startswith(b"\x89PNG")
    assert chart[1]["Cross-Origin-Resource-Policy"] == "same-origin"  # no other site learns which plays exist
    assert b"atplotlib" not in chart[2]  # nor the chart library's version
    status, _, record = s.request("GET", files["record"])
    rows = [r for r in record.decode().splitlines() if "Verrow" in r]
    assert status == 200 and len(rows) == 1 and view["outcome"] in rows[0] and view["table_time"] in rows[0]
    status, _, mail = s.request("GET", files["mail"])
    assert status == 200 and view["outcome"] in mail.decode()


def raw_request(port, data: bytes, timeout=60):
    """(status, headers, body) of one request sent as the bytes `data`, read until the server
    closes; status None when it closed without an answer."""
    import socket

    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(data)
        chunks = []
        while chunk := sock.recv(65536):
            chunks.append(chunk)
    answer = b"".join(chunks)
    if not answer:
        return None, {}, b""
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = dict(line.split(": ", 1) for line in lines[1:] if ": " in line)
    return int(lines[0].split()[1]), headers, body
