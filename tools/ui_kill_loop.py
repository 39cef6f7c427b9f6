"""Kills of the page server at a play's wind-up, round after round, and restarts on the same folder.

Each round starts `./run ui`'s server (`--spin-seconds 0`) on the same `--out`, starts a short
play (acknowledged: answered 202), and sends the round's signal (SIGINT, SIGTERM and SIGKILL in
turn) at a moment drawn from half to 1.1 times the play's length, as the first round measured it
and as the later ones' landings correct it (earlier after one that landed past the play's end,
later after one inside the play), so that the signals gather at the play's wind-up (record,
balances, chart, mail, the history's end). The last line counts where they landed: in the
play, in its wind-up (files written, its end not yet in the history) or after its end (which is
where a SIGTERM, which winds the play up first, always lands). After each kill the history
database is read as the dead server left it, and the next round's server must start on the
folder. A round fails when:

- the restart is refused (the folder locked by what the kill left, say), or ends before serving;
- an acknowledged play is missing from the history, or a play is there twice (its number or
  its folder), or the history holds a play that is still "playing" after a restart;
- a play that the history shows as done names a file that is not in its folder.

`--full-disk`: the output folder on a tmpfs of its own (a private mount, in a user and mount
namespace: `unshare -rm`, where the system allows it), filled before each play to a few KB to
200 KB of free space, so the play's wind-up or the history's writes run out of space; the filler
is removed before the next start, and what the full disk cut off must be mended then. Where no
such mount can be made, each server, once serving, is put under a file-size limit (RLIMIT_FSIZE,
Linux's prlimit) of a few KB to 200 KB instead: a write past it fails with EFBIG as one on a full
disk fails with ENOSPC.

Prints one line per failure and a last line with the rounds, the signals, how many restarts
mended a cut file, and the failures; exits 1 on any failure. POSIX only.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from collections import Counter
from pathlib import Path

try:
    import resource
except ImportError:  # Windows: the loop says it does not run there
    resource = None  # type: ignore[assignment]

ROOT = Path(__file__).resolve().parent.parent
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGKILL)
FORM = {
    "casino": "Virtual Casino",
    "table": "Table 1",
    "currency": "EUR",
    "base_unit": "0.5",
    "initial_balance": "500",
    "goal": "20",
    "max_loss": "200",
    "strategy": "Verrow",
    "vr_mode": "mode 1",
    "vr_family": "dozens",
    "vr_play": "ftw",
    "vr_pair": "",
    "vr_progression": "1,1,2,3,5,8",
    "vr_reset": "",
}
FINAL_STATES = {"done", "failed", "cut_off"}
DISK_FAULTS = ("No space left on device", "File too large", "database or disk is full")


class Round(Exception):
    """A failed round: the message says what was wrong."""


class Server:
    def __init__(self, out: Path, appdata: Path, file_limit: int | None) -> None:
        env = dict(
            os.environ,
            APPDATA=str(appdata),
            MPLBACKEND="Agg",
            PYTHONPATH=os.pathsep.join([str(ROOT / "virtual_host"), os.environ.get("PYTHONPATH", "")]),
        )
        env.pop("COVERAGE_PROCESS_CONFIG", None)
        self.proc = subprocess.Popen(
            [sys.executable, "-P", "-m", "page_server", "--port", "0", "--out", str(out), "--spin-seconds", "0"],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL,
            text=True,
            env=env,
        )
        self.lines: list[str] = []
        self.serving = threading.Event()
        self.port = 0
        self.pump = threading.Thread(target=self._pump, daemon=True)
        self.pump.start()
        if not self.serving.wait(90) or self.port == 0:
            self.kill()
            raise Round("the server did not start: " + " | ".join(self.lines[-5:]))
        if file_limit is not None:  # from here on: a start on a full disk is another case
            resource.prlimit(self.proc.pid, resource.RLIMIT_FSIZE, (file_limit, file_limit))

    def _pump(self) -> None:
        assert self.proc.stdout is not None
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.lines.append(line)
            if line.startswith("Serving "):
                self.port = int(line.rstrip("/").rsplit(":", 1)[1])
                self.serving.set()
        self.serving.set()  # ended

    def request(self, method: str, path: str, body: dict[str, str] | None = None) -> tuple[int, dict]:
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}",
            data=data,
            method=method,
            headers={"Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            with e:
                return e.code, json.loads(e.read() or b"{}")

    def signal(self, number: int) -> None:
        self.proc.send_signal(number)
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Round(f"the server did not end within 60 s of {signal.Signals(number).name}") from None
        self.pump.join(10)

    def kill(self) -> None:
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(30)
        self.pump.join(10)


def history_rows(out: Path) -> list[tuple[int, str, str]]:
    """(number, state, files) of every play in the history, as the dead server left it."""
    db = out / "history.sqlite3"
    if not db.exists():
        return []
    # read-write: a kill inside a transaction leaves a hot journal, which the first reader rolls back
    connection = sqlite3.connect(db, timeout=10)
    try:
        return [(n, s, f or "") for n, s, f in connection.execute("SELECT number, state, files FROM plays")]
    except sqlite3.Error as e:
        raise Round(f"the history cannot be read: {e}") from None
    finally:
        connection.close()


def check_history(out: Path, acknowledged: list[int], restarted: bool) -> None:
    rows = history_rows(out)
    numbers = Counter(n for n, _, _ in rows)
    twice = [n for n, c in numbers.items() if c > 1]
    if twice:
        raise Round(f"plays in the history twice: {twice}")
    lost = [n for n in acknowledged if n not in numbers]
    if lost:
        raise Round(f"acknowledged plays missing from the history: {lost}")
    if len(set(acknowledged)) != len(acknowledged):
        raise Round(f"one number acknowledged for two plays: {acknowledged}")
    for number, state, files in rows:
        if restarted and state not in FINAL_STATES:
            raise Round(f"play {number} is still {state!r} after a restart")
        if state == "done" and files:
            try:
                names = json.loads(files).values()
            except (ValueError, AttributeError):
                raise Round(f"play {number}'s files cannot be read: {files!r}") from None
            missing = [name for name in names if not (out / "plays" / str(number) / name).is_file()]
            if missing:
                raise Round(f"play {number} is done but its files {missing} are not there")


def moment_of(out: Path, number: int) -> str:
    """Where in play `number` its server ended: in its play, in its wind-up (files written but
    its end not in the history), or after its end."""
    state = next((s for n, s, _ in history_rows(out) if n == number), None)
    if state in FINAL_STATES:
        return "after its end"
    folder = out / "plays" / str(number)
    written = folder.is_dir() and any(p.name != "form_data.txt" for p in folder.iterdir())
    return "in its wind-up" if written else "in its play"


def fill(folder: Path, free_bytes: int) -> None:
    """A file in `folder` that leaves about `free_bytes` of its file system free."""
    filler = folder / "filler"
    stats = os.statvfs(folder)
    room = stats.f_bavail * stats.f_frsize - free_bytes
    with open(filler, "ab") as f:
        chunk = bytes(65536)
        while room > 0:
            try:
                room -= f.write(chunk[: min(len(chunk), room)])
                f.flush()
            except OSError:
                break


def run(args: argparse.Namespace, base: Path, disk: Path | None) -> int:
    """The rounds; `disk` the tmpfs of the full-disk form (None: no such mount)."""
    rng = random.Random(args.seed)
    out = (disk if disk is not None else base) / "out"
    appdata = base / "appdata"
    acknowledged: list[int] = []
    sent: Counter[str] = Counter()
    moments: Counter[str] = Counter()  # where in its play each signal landed
    mended = refused_starts = disk_faults = 0
    failures: list[str] = []
    play_seconds = 2.0
    began = time.monotonic()
    for round_number in range(args.rounds):
        number = SIGNALS[round_number % len(SIGNALS)]
        file_limit = None
        if args.full_disk and disk is None:
            file_limit = rng.randrange(4096, 200_000)
        server = None
        try:
            try:
                server = Server(out, appdata, file_limit)
            except Round as e:
                raise Round(f"restart refused: {e}") from None
            if round_number and any(
                line.startswith("Output folder: ") and "set aside" in line for line in server.lines
            ):
                mended += 1
            check_history(out, acknowledged, restarted=True)
            if disk is not None:
                fill(disk, rng.randrange(0, 200_000))
            t0 = time.monotonic()
            status, view = server.request("POST", "/form", FORM)
            if status == 202:
                acknowledged.append(view["play"])
            elif args.full_disk and status == 500:
                refused_starts += 1  # the disk refused the start: nothing acknowledged
            else:
                raise Round(f"Start answered {status}: {view}")
            if round_number == 0 and status == 202:  # the moments: from the start to past the end
                while server.request("GET", "/play?since=100000000")[1].get("state") in ("playing", "stopping"):
                    time.sleep(0.01)
                play_seconds = max(0.2, time.monotonic() - t0)
            else:
                time.sleep(rng.uniform(0.5, 1.1) * play_seconds)
            server.signal(number)
            sent[signal.Signals(number).name] += 1
            check_history(out, acknowledged, restarted=False)
            if status == 202:
                moment = moment_of(out, acknowledged[-1])
                moments[moment] += 1
                if number != signal.SIGTERM:  # (a SIGTERM winds the play up: it always ends "after its end")
                    # the moments follow the wind-up: earlier after a signal past the end, later after one in the play
                    play_seconds *= {"after its end": 0.9, "in its play": 1.08}.get(moment, 1.0)
        except Round as e:
            failures.append(f"round {round_number + 1} ({signal.Signals(number).name}): {e}")
            print(f"ui kill loop: {failures[-1]}", flush=True)
        finally:
            if server is not None:
                server.kill()
                if any(fault in line for line in server.lines for fault in DISK_FAULTS):
                    disk_faults += 1
            if disk is not None:
                (disk / "filler").unlink(missing_ok=True)
    try:  # the last kill's restart too
        server = Server(out, appdata, None)
        if any(line.startswith("Output folder: ") and "cut off" in line for line in server.lines):
            mended += 1
        check_history(out, acknowledged, restarted=True)
        server.signal(signal.SIGTERM)
    except Round as e:
        failures.append(f"the last restart: {e}")
        print(f"ui kill loop: {failures[-1]}", flush=True)
    states = Counter(state for _, state, _ in history_rows(out))
    form = "a full disk (tmpfs)" if disk is not None else "a file-size limit" if args.full_disk else "no disk limit"
    restarts = args.rounds + 1 - len([f for f in failures if "restart" in f])
    print(
        f"ui kill loop: {args.rounds} rounds with {form}, {time.monotonic() - began:.0f} s, each signal "
        f"about {play_seconds:.2f} s after its play's start: signals "
        f"{', '.join(f'{k} {v}' for k, v in sorted(sent.items()))}, landing "
        f"{', '.join(f'{k} {v}' for k, v in sorted(moments.items()))}; {len(acknowledged)} plays acknowledged, "
        f"{refused_starts} starts refused by the disk, {disk_faults} servers said a write failed for space; "
        f"the history: {', '.join(f'{k} {v}' for k, v in sorted(states.items()))}; "
        f"{restarts} restarts of {args.rounds + 1} accepted, {mended} of them mended a cut file; "
        f"{len(failures)} failures",
        flush=True,
    )
    return 1 if failures else 0


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--rounds", type=int, default=100, help="kills, each followed by a restart (default 100)")
    p.add_argument("--seed", type=int, default=1, help="seed of the moments and the free space (default 1)")
    p.add_argument("--full-disk", action="store_true", help="each play's wind-up on a full disk")
    p.add_argument("--disk-mb", type=int, default=32, help="the tmpfs's size in MB (default 32)")
    p.add_argument("--no-mount", action="store_true", help="--full-disk by the file-size limit, with no tmpfs")
    p.add_argument("--in-namespace", help=argparse.SUPPRESS)  # the tmpfs's folder, mounted by the outer run
    args = p.parse_args()
    if os.name == "nt":
        print("ui kill loop: POSIX only")
        return 0
    if args.in_namespace:
        disk = Path(args.in_namespace)
        return run(args, disk.parent, disk)
    with tempfile.TemporaryDirectory(prefix="verrow-kill-loop.") as tmp:
        base = Path(tmp)
        if args.full_disk and not args.no_mount and shutil.which("unshare"):
            disk = base / "disk"
            disk.mkdir()
            inner = [sys.executable, *sys.argv, "--in-namespace", str(disk)]
            mount = f"mount -t tmpfs -o size={args.disk_mb}m verrow-kill-loop {disk}"
            probe = subprocess.run(
                ["unshare", "-rm", "sh", "-c", f"{mount} && echo mounted"], capture_output=True, text=True
            )
            if probe.stdout.strip() == "mounted":
                return subprocess.run(["unshare", "-rm", "sh", "-c", f'{mount} && exec "$@"', "sh", *inner]).returncode
            if not hasattr(resource, "prlimit"):
                print("ui kill loop: neither a private tmpfs nor prlimit here; not run")
                return 0
            why = probe.stderr.strip() or "unshare refused"
            print(f"ui kill loop: no private tmpfs here ({why}); a file-size limit instead")
        if args.full_disk and not hasattr(resource, "prlimit"):
            print("ui kill loop: no prlimit on this system; --full-disk not run")
            return 0
        return run(args, base, None)


if __name__ == "__main__":
    sys.exit(main())
