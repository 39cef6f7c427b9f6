"""The HTTP stacks the page server could run on, side by side: aiohttp, and uvicorn with
starlette (its h11 and its httptools parser).  For each: its memory after start, the time of
one request after another, a burst of 300 connections at once, and how it answers the
requests a strict server refuses (HTTP/0.9, a header line without a colon, two Host headers,
two Content-Lengths) and a client that sends half its headers (does it wait for good?).

`./run setup` installs the candidates (the project itself needs aiohttp only; uvicorn, starlette
and httptools are there for this comparison).  `--quick`: a short run, as CI's.
"""

# ruff: noqa
import argparse, socket, statistics, subprocess, sys, threading, time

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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_serving(p, port, seconds=20):
    """Until the server at `port` accepts a connection; an error if it ends first or takes too long."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if p.poll() is not None:
            raise RuntimeError(f"the server ended at its start (exit {p.returncode})")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"the server did not accept a connection within {seconds} s")


def resident_mb(pid):
    """The process's resident memory in MB: from /proc where there is one, else from psutil
    where it is installed, else None."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    try:
        import psutil
    except ImportError:
        return None
    return psutil.Process(pid).memory_info().rss // 2**20


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument(
        "--quick", action="store_true", help="a short run (fewer requests, a 1 s slow client): a check, not figures"
    )
    args = p.parse_args()
    requests, slow_seconds = (30, 1) if args.quick else (300, 5)
    for name, variants in (("aiohttp", [""]), ("uvicorn+starlette", ["h11", "httptools"])):
        for v in variants:
            port = free_port()
            server = subprocess.Popen([sys.executable, "-c", APPS[name], str(port), v])
            try:
                wait_serving(server, port)
                rss = resident_mb(server.pid)
                probes = {
                    "0.9": raw(port, b"GET /\r\n", t=slow_seconds),
                    "bare": raw(port, b"GET / HTTP/1.1\r\nHost: x\r\nnocolon\r\nConnection: close\r\n\r\n"),
                    "dupHost": raw(
                        port,
                        f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nHost: evil\r\nConnection: close\r\n\r\n".encode(),
                    ),
                    "dupCL": raw(
                        port,
                        b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\nConnection: close\r\n\r\n{}x",
                    ),
                    f"slowhdr({slow_seconds}s)": raw(port, b"GET / HTTP/1.1\r\nHost: x\r\n", t=slow_seconds),
                }
                per = serial(port, requests)
                b = burst(port, requests)
                memory = f"rss {rss} MB" if rss is not None else "rss not measured (no /proc, no psutil)"
                answered = f"median {statistics.median(b) * 1e3:.0f} ms, worst {b[-1] * 1e3:.0f} ms" if b else "none"
                print(
                    f"{name} {v}: {memory}; serial {per * 1e3:.2f} ms/request; burst {requests}: {len(b)} answered, "
                    f"{answered}; probes {probes}"
                )
            finally:
                server.terminate()
                server.wait()


if __name__ == "__main__":
    main()
