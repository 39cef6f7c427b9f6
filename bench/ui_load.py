"""The page server under load: a burst of connections, idle connections and slow clients.

Starts `./run ui`'s server (--no-play) on a free loopback port in a folder of its own and
prints, each figure measured in this run:

- burst: N connections at once (100 and 300), each sending one GET /play: how many were
  answered within 30 s, and the median and worst time from the burst's start to each answer;
- idle: 1000 connections opened and left idle, then 50 GET /play from another client one
  after another: the server's threads and memory while it holds them, and the median and
  worst answer time of the other client;
- slow: 100 clients each sending its request a byte a second, under --client-seconds 2: how
  long the server kept them, median and longest (a server with a whole-request deadline
  closes each within about 2 s).

`--root DIR` runs the server of another checkout (for a figure of an earlier version).
`--quick`: a short run (20 connections at once, 50 idle ones, 5 slow clients), as CI's: a check
that the bench works, not figures.
"""

from __future__ import annotations

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def request_bytes(port: int) -> bytes:
    return f"GET /play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()


def one_answer(port: int, timeout: float = 30) -> bytes:
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request_bytes(port))
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    return answer


def burst(port: int, n: int) -> list[float | None]:
    start = threading.Barrier(n + 1)
    times: list[float | None] = [None] * n
    t0 = [0.0]

    def client(i: int) -> None:
        start.wait()
        try:
            if b" 200 " in one_answer(port).split(b"\r\n", 1)[0]:
                times[i] = time.perf_counter() - t0[0]
        except OSError:
            pass

    threads = [threading.Thread(target=client, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    t0[0] = time.perf_counter()
    start.wait()
    for t in threads:
        t.join()
    return times


def process_figures(pid: int) -> str:
    """The process's threads and resident memory: from /proc where there is one, else from
    psutil where it is installed, else a line that says they were not measured."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        try:
            import psutil
        except ImportError:
            return "server threads and memory not measured (no /proc, no psutil)"
        process = psutil.Process(pid)
        return f"server threads {process.num_threads()}, memory {process.memory_info().rss // 2**20} MB"
    fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    return f"server threads {int(fields['Threads'])}, memory {int(fields['VmRSS'].split()[0]) // 1024} MB"


def idle(port: int, pid: int, n: int = 1000) -> str:
    held = []
    for _ in range(n):
        try:
            held.append(socket.create_connection(("127.0.0.1", port), timeout=10))
        except OSError:
            break
    time.sleep(1.0)
    times = []
    failed = 0
    for _ in range(50):
        t0 = time.perf_counter()
        try:
            ok = b" 200 " in one_answer(port, timeout=10).split(b"\r\n", 1)[0]
        except OSError:
            ok = False
        if ok:
            times.append(time.perf_counter() - t0)
        else:
            failed += 1
    figures = process_figures(pid)
    open_now = 0
    for s in held:  # connections the server still holds open (a refused one reads its end at once)
        s.setblocking(False)
        try:
            open_now += s.recv(1, socket.MSG_PEEK) != b""
        except BlockingIOError:
            open_now += 1
        except OSError:
            pass
        s.close()
    answered = (
        f"median {statistics.median(times) * 1e3:.1f} ms, worst {max(times) * 1e3:.1f} ms" if times else "none answered"
    )
    opened = f"{len(held)} idle connections opened, {open_now} held open by the server: {figures}"
    return f"{opened}; 50 answers to another client: {answered}, {failed} failed"


def slow(port: int, n: int = 100, seconds: float = 40.0) -> str:
    kept: list[float] = []
    lock = threading.Lock()

    def client() -> None:
        t0 = time.perf_counter()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=seconds) as s:
                for byte in request_bytes(port):
                    s.sendall(bytes([byte]))
                    if time.perf_counter() - t0 > seconds:
                        break
                    time.sleep(1.0)
        except OSError:
            pass  # closed by the server
        with lock:
            kept.append(time.perf_counter() - t0)

    threads = [threading.Thread(target=client) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return (
        f"{n} clients sending a byte a second: kept median {statistics.median(kept):.1f} s, "
        f"longest {max(kept):.1f} s (the bench gives up at {seconds:g} s)"
    )


class Server:
    def __init__(self, root: Path, tmp: str, *args: str) -> None:
        env = dict(
            os.environ,
            APPDATA=str(Path(tmp) / "appdata"),
            PYTHONPATH=os.pathsep.join([str(root / "virtual_host"), os.environ.get("PYTHONPATH", "")]),
        )
        script = root / "virtual_host" / "server.py"  # a checkout from before the virtual host's packages
        command = [sys.executable, str(script)] if script.exists() else [sys.executable, "-P", "-m", "page_server"]
        self.proc = subprocess.Popen(
            [
                *command,
                "--port",
                "0",
                "--out",
                str(Path(tmp) / "out"),
                "--no-play",
                *args,
            ],
            stdout=subprocess.PIPE,
            text=True,
            env=env,
        )
        assert self.proc.stdout is not None
        url = next(line.split(" ", 1)[1].strip() for line in self.proc.stdout if line.startswith("Serving "))
        self.port = int(url.rstrip("/").rsplit(":", 1)[1])

    def stop(self) -> None:
        self.proc.terminate()
        self.proc.wait(timeout=30)


def raise_file_limit() -> None:
    try:
        import resource
    except ImportError:
        return
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < 4096:
        resource.setrlimit(resource.RLIMIT_NOFILE, (4096 if hard == resource.RLIM_INFINITY else min(4096, hard), hard))


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--root", type=Path, default=ROOT, help="the checkout whose server runs (default this one)")
    p.add_argument("--quick", action="store_true", help="a short run: a check, not figures")
    args = p.parse_args()
    bursts, idle_n, slow_n = ((20,), 50, 5) if args.quick else ((100, 300), 1000, 100)
    raise_file_limit()
    print(f"ui load: server of {args.root}")
    for name, server_args, measure in (
        ("burst", ["--client-seconds", "10"], None),
        ("idle", ["--client-seconds", "60"], lambda port, pid: idle(port, pid, idle_n)),
        ("slow", ["--client-seconds", "2"], None),
    ):
        with tempfile.TemporaryDirectory() as tmp:
            server = Server(args.root, tmp, *server_args)
            try:
                if name == "burst":
                    for n in bursts:
                        answered = sorted(t for t in burst(server.port, n) if t is not None)
                        print(
                            f"ui load: {n} connections at once: {len(answered)} answered within 30 s, "
                            f"median {statistics.median(answered) * 1e3:.0f} ms, worst {answered[-1] * 1e3:.0f} ms"
                        )
                elif measure is not None:
                    print(f"ui load: {measure(server.port, server.proc.pid)}")
                else:
                    print(f"ui load: --client-seconds 2: {slow(server.port, slow_n)}")
            finally:
                server.stop()


if __name__ == "__main__":
    main()
