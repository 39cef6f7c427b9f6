"""The HTTP stacks the page server could run on, side by side: aiohttp, and uvicorn with
starlette (its h11 and its httptools parser).  For each: its memory after start, the time of
one request after another, a burst of 300 connections at once, and how it answers the
requests a strict server refuses (HTTP/0.9, a header line without a colon, two Host headers,
two Content-Lengths) and a client that sends half its headers (does it wait for good?).

Runs the candidates the venv holds (set-up installs aiohttp, which the project needs) and
names the others it skips; `.venv/bin/pip install uvicorn starlette httptools` adds them.
The memory is read where the system tells it (/proc on Linux), else shown as not measured.
"""

# ruff: noqa
import importlib.util, socket, statistics, subprocess, sys, threading, time
from pathlib import Path

APPS = {
    "aiohttp": """
import sys
from aiohttp import web
async def h(request):
    return web.json_response({"play": None, "state": "idle"})
app = web.Application(); app.router.add_route("*", "/{tail:.*}", h)
web.run_app(app, host="127.0.0.1", port=int(sys.argv[1]), print=None, backlog=1024)
""",
    "uvicorn+starlette": """
import sys, uvicorn
from starlette.applications import Starlette
from starlette.responses import JSONResponse
from starlette.routing import Route
async def h(request):
    return JSONResponse({"play": None, "state": "idle"})
app = Starlette(routes=[Route("/{tail:path}", h, methods=["GET","POST","HEAD"])])
uvicorn.run(app, host="127.0.0.1", port=int(sys.argv[1]), log_level="error", backlog=1024, http=sys.argv[2])
""",
}


def raw(port, data, t=5):
    s = socket.create_connection(("127.0.0.1", port), timeout=t)
    s.sendall(data)
    out = b""
    try:
        while c := s.recv(65536):
            out += c
    except socket.timeout:
        out += b"<timeout>"
    s.close()
    return out.split(b"\r\n", 1)[0][:60]


def burst(port, n):
    times = [None] * n
    bar = threading.Barrier(n + 1)
    t0 = [0.0]

    def c(i):
        bar.wait()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(f"GET /play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
                a = b""
                while ch := s.recv(65536):
                    a += ch
            if b" 200 " in a.split(b"\r\n", 1)[0]:
                times[i] = time.perf_counter() - t0[0]
        except OSError:
            pass

    th = [threading.Thread(target=c, args=(i,)) for i in range(n)]
    for t in th:
        t.start()
    t0[0] = time.perf_counter()
    bar.wait()
    for t in th:
        t.join()
    return sorted(t for t in times if t is not None)


def serial(port, n):
    t0 = time.perf_counter()
    for _ in range(n):
        raw(port, f"GET /play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    return (time.perf_counter() - t0) / n


def rss_text(pid):
    status = Path(f"/proc/{pid}/status")
    if not status.exists():
        return "rss not measured (no /proc)"
    return f"rss {int(status.read_text().split('VmRSS:')[1].split()[0]) // 1024} MB"


NEEDS = {"aiohttp": ["aiohttp"], "uvicorn+starlette": ["uvicorn", "starlette"], "httptools": ["httptools"]}
for name, variants in (("aiohttp", [""]), ("uvicorn+starlette", ["h11", "httptools"])):
    for v in variants:
        missing = [m for m in NEEDS[name] + NEEDS.get(v, []) if importlib.util.find_spec(m) is None]
        if missing:
            print(f"{name} {v}: skipped (not installed: {', '.join(missing)})".replace("  ", " "))
            continue
        port = 18700 + hash(name + v) % 200
        p = subprocess.Popen([sys.executable, "-c", APPS[name], str(port), v])
        time.sleep(2.5)
        try:
            rss = rss_text(p.pid)
            probes = {
                "0.9": raw(port, b"GET /\r\n"),
                "bare": raw(port, b"GET / HTTP/1.1\r\nHost: x\r\nnocolon\r\nConnection: close\r\n\r\n"),
                "dupHost": raw(
                    port,
                    f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nHost: evil\r\nConnection: close\r\n\r\n".encode(),
                ),
                "dupCL": raw(
                    port,
                    b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\nConnection: close\r\n\r\n{}x",
                ),
                "slowhdr(5s)": raw(port, b"GET / HTTP/1.1\r\nHost: x\r\n", t=5),
            }
            per = serial(port, 300)
            b = burst(port, 300)
            print(
                f"{name} {v}: {rss}; serial {per * 1e3:.2f} ms/request; burst 300: {len(b)} answered, "
                f"median {statistics.median(b) * 1e3:.0f} ms, worst {b[-1] * 1e3:.0f} ms; probes {probes}"
            )
        finally:
            p.terminate()
            p.wait()
