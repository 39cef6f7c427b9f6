"""The page server under a burst of connections: answer times of N simultaneous GET /play.

Starts `./run ui`'s server on a free loopback port in a folder of its own, opens N
connections at once (100 and 300), each sending one request, and prints how many were
answered within 30 s and the median and worst time from the burst's start to each
answer.
"""

from __future__ import annotations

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


def burst(port: int, n: int) -> list[float | None]:
    start = threading.Barrier(n + 1)
    times: list[float | None] = [None] * n
    t0 = [0.0]

    def client(i: int) -> None:
        start.wait()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(f"GET /play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
                answer = b""
                while chunk := s.recv(65536):
                    answer += chunk
            if answer.startswith(b"HTTP/1.0 200"):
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


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, APPDATA=str(Path(tmp) / "appdata"),
                   PYTHONPATH=os.pathsep.join([str(ROOT / "virtual_host"), os.environ.get("PYTHONPATH", "")]))
        server = subprocess.Popen([sys.executable, str(ROOT / "virtual_host" / "server.py"), "--port", "0", "--out",
                                   str(Path(tmp) / "out"), "--no-play"], stdout=subprocess.PIPE, text=True, env=env)
        try:
            url = next(line.split(" ", 1)[1].strip() for line in server.stdout if line.startswith("Serving "))
            port = int(url.rstrip("/").rsplit(":", 1)[1])
            for n in (100, 300):
                times = burst(port, n)
                answered = sorted(t for t in times if t is not None)
                print(f"ui load: {n} connections at once: {len(answered)} answered within 30 s, "
                      f"median {statistics.median(answered) * 1e3:.0f} ms, worst {answered[-1] * 1e3:.0f} ms")
        finally:
            server.terminate()
            server.wait(timeout=10)


if __name__ == "__main__":
    main()
