"""The page server's memory over many plays at the exact solver's bound.

Starts `./run ui`'s server (`--spin-seconds 0`) on a free loopback port in a folder of its own,
plays `--plays` plays one after another (mode 2, d2c3, wait 12, progression 1,1,2,3,5,8,13 at
base unit 0.1, balance 1000, goal 2000, loss limit 500: a chain at the solver's bound, whose
solution each play's live chance holds while it runs), each to its end or the server's bound
on spins, and prints the server's resident memory at the start, after the first play and
after the last (from /proc: Linux only; elsewhere the bench says so and ends).

Most of what the first play adds is the modules it imports, once: the chart's (matplotlib, for
the host's Live_Graph) and the live chance's solver's (scipy.sparse). The bench measures them
apart, in a fresh interpreter that imports what the server imports at its start and then
PLAY_IMPORTS, and prints the plays' own growth beside the whole: the server's memory after
the last play less its start and less those imports. Last, on a server of its own, the
memory that a running play adds a spin (`--spins` of an endless play).
`--quick`: two plays of at most 2,000 spins, as CI's: a check, not figures.
"""

from __future__ import annotations

import argparse
import http.client
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FORM = {
    "casino": "Virtual Casino",
    "table": "Table 1",
    "currency": "EUR",
    "base_unit": "0.1",
    "initial_balance": "1000",
    "goal": "2000",
    "max_loss": "500",
    "strategy": "Verrow",
    "vr_mode": "mode 2",
    "vr_pair": "d2c3",
    "vr_progression": "1,1,2,3,5,8,13",
    "vr_reset": "",
    "wait": "12",
}


# What a play imports that the server's start does not: its chart's drawing and its live chance's solver.
PLAY_IMPORTS = ("matplotlib.figure", "matplotlib.backends.backend_agg", "scipy.sparse.linalg", "scipy.sparse.csgraph")
MEASURE_IMPORTS = """
import sys
def resident():
    return int(open("/proc/self/status").read().split("VmRSS:")[1].split()[0]) / 1024
import page_server.server, Verrow  # as the server's start imports them
before = resident()
for name in sys.argv[1:]:
    __import__(name)
print(resident() - before)
"""


def imports_mb(env: dict[str, str]) -> float:
    """The resident memory that PLAY_IMPORTS add to a fresh interpreter that has the server's own imports."""
    done = subprocess.run(
        [sys.executable, "-P", "-c", MEASURE_IMPORTS, *PLAY_IMPORTS],
        env=env,
        capture_output=True,
        text=True,
        check=True,
    )
    return float(done.stdout.split()[-1])


# A play that no goal or loss limit ends within the bench: its memory a spin, while it runs.
ENDLESS = {
    **FORM,
    "base_unit": "0.5",
    "initial_balance": "200000",
    "goal": "100000",
    "max_loss": "100000",
    "vr_mode": "mode 1",
    "vr_family": "dozens",
    "vr_play": "ftw",
    "vr_pair": "",
    "vr_progression": "1,1,2,3,5,8",
    "wait": "",
}


def resident_mb(pid: int) -> float:
    status = Path(f"/proc/{pid}/status").read_text()
    return int(status.split("VmRSS:")[1].split()[0]) / 1024


def request(port: int, method: str, path: str, body: dict[str, str] | None = None) -> tuple[int, dict]:
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    headers = {"Host": f"127.0.0.1:{port}"}
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    connection.request(method, path, data, headers)
    answer = connection.getresponse()
    status, text = answer.status, answer.read()
    connection.close()
    return status, json.loads(text) if text else {}


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--plays", type=int, default=20, help="plays one after another (default 20)")
    p.add_argument("--max-spins", type=int, default=20_000, help="the server's bound on a play (default 20,000)")
    p.add_argument("--spins", type=int, default=100_000, help="spins of the running play measured (default 100,000)")
    p.add_argument("--quick", action="store_true", help="a short run: a check, not figures")
    args, _ = p.parse_known_args()
    if args.quick:
        args.plays, args.max_spins, args.spins = 2, 2_000, 5_000
    if not Path("/proc/self/status").exists():
        print("ui memory: not measured (no /proc on this system)")
        return 0
    with tempfile.TemporaryDirectory(prefix="verrow-ui-memory.") as tmp:
        env = dict(
            os.environ,
            APPDATA=str(Path(tmp) / "appdata"),
            MPLBACKEND="Agg",
            PYTHONPATH=os.pathsep.join([str(ROOT / "virtual_host"), os.environ.get("PYTHONPATH", "")]),
        )
        command = [sys.executable, "-P", "-m", "page_server", "--port", "0", "--out", str(Path(tmp) / "out")]
        server = subprocess.Popen(
            [*command, "--spin-seconds", "0", "--max-spins", str(args.max_spins)],
            stdout=subprocess.PIPE,
            text=True,
            env=env,
        )
        try:
            assert server.stdout is not None
            url = next(line.split(" ", 1)[1].strip() for line in server.stdout if line.startswith("Serving "))
            port = int(url.rstrip("/").rsplit(":", 1)[1])
            start = resident_mb(server.pid)
            after = []
            t0 = time.monotonic()
            for _ in range(args.plays):
                status, view = request(port, "POST", "/form", FORM)
                assert status == 202, (status, view)
                while view.get("state") in ("playing", "stopping"):
                    time.sleep(0.2)
                    status, view = request(port, "GET", "/play?since=100000000")
                    assert status == 200, (status, view)
                time.sleep(1.0)  # the play's thread gives its memory back once its end is shown
                after.append(resident_mb(server.pid))
            imports = imports_mb(env)
            print(
                f"ui memory: {args.plays} plays at the solver's bound ({time.monotonic() - t0:.0f} s): resident "
                f"{start:.0f} MB at the start, {after[0]:.0f} MB after the first play, {after[-1]:.0f} MB after "
                f"the last ({after[-1] - start:+.0f} MB from the start, {after[-1] - after[0]:+.0f} MB from the first "
                f"play), most {max(after):.0f} MB; the plays' imports {imports:.0f} MB (once, measured apart), "
                f"so the plays' own {after[-1] - start - imports:+.0f} MB from the start"
            )
        finally:
            server.terminate()
            server.wait(timeout=60)
        print(per_spin(command, env, args.spins))
    return 0


def per_spin(command: list[str], env: dict[str, str], spins: int) -> str:
    """The resident memory that a running play adds a spin: an endless play on a server of its
    own, measured from its 10,000th spin to `spins` more."""
    server = subprocess.Popen(
        [*command, "--spin-seconds", "0", "--max-spins", str(spins + 20_000)],
        stdout=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        assert server.stdout is not None
        url = next(line.split(" ", 1)[1].strip() for line in server.stdout if line.startswith("Serving "))
        port = int(url.rstrip("/").rsplit(":", 1)[1])
        status, view = request(port, "POST", "/form", ENDLESS)
        assert status == 202, (status, view)

        def at(least: int) -> tuple[int, float]:
            while True:
                status, view = request(port, "GET", "/play?since=100000000")
                assert status == 200 and view["state"] == "playing", (status, view)
                if view["spins"] >= least:
                    return view["spins"], resident_mb(server.pid)
                time.sleep(0.2)

        first, before = at(10_000)
        last, after = at(first + spins)
        request(port, "POST", "/stop", {})
        return (
            f"ui memory: a running play of mode 1 (dozens, 1,1,2,3,5,8), spins {first:,} to {last:,}: "
            f"{(after - before) * 2**20 / (last - first):.0f} bytes a spin"
        )
    finally:
        server.terminate()
        server.wait(timeout=60)


if __name__ == "__main__":
    sys.exit(main())
