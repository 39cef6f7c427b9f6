"""The page server's estimates, each in a worker process of its own under a time limit.

`estimate_answer` computes the whole answer of one estimate from checked table settings:
`Verrow_Percentage` (10,000 simulated plays) with the 95% interval of its estimate,
`Verrow_Optimal_Base_Unit` among the table's chips, and the exact chance of the simulated
play and the exact best chip where amounts allow.  `Estimates.run` runs it in a fresh
interpreter (this file as a script: settings in on stdin, the answer out on stdout; one
worker is started ahead, so that an estimate does not wait for the imports), so
an estimate that takes too long is ended (EstimateRefused, 503, naming the limit), one
whose client has gone away is ended too, and no estimate waits for another: at most
MAX_RUNNING run at once, and one more is refused at once.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
PLAYS = 10000                 # the simulated plays of one Verrow_Percentage
MAX_EXACT_STATES = 2_000_000  # about a second of the exact chance's work
MAX_RUNNING = 4               # estimates at once, each a process on a core of its own
ESTIMATE_SECONDS = 20.0       # the default limit of one estimate


class EstimateRefused(Exception):
    """An estimate that was not run to its end; `status` is the HTTP answer's."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status


def estimate_answer(verrow, wheelhand, s: dict) -> dict:
    """The page's figures for the settings `s` (as play_settings.table_settings gives them)."""
    amounts = (s["base_unit"], s["initial_balance"], s["goal"], s["max_loss"])
    t0 = time.perf_counter()
    chance = verrow.Verrow_Percentage(*amounts, "ui", True)
    t1 = time.perf_counter()
    best, best_chance = verrow.Verrow_Optimal_Base_Unit(s["casino"], s["table"], s["currency"], *amounts[1:], "ui")
    t2 = time.perf_counter()
    chips = wheelhand.get_base_units(s["casino"], s["table"], s["currency"])
    return {"settings": s, "chance": chance, "chance_ms": (t1 - t0) * 1e3, "plays": PLAYS,
            "chips": chips, "best_base_unit": best, "best_chance": best_chance, "best_ms": (t2 - t1) * 1e3,
            **exact_figures(chance, amounts, chips)}


def exact_figures(chance: float, amounts: tuple, chips: list) -> dict:
    """Beside the estimates: the 95% interval of the true chance behind the estimate, and
    the exact chance of the simulated play and the exact best chip, where amounts allow."""
    import verrow_odds

    low, high = verrow_odds.estimate_interval(chance, PLAYS)
    figures: dict = {"interval": [low, high]}
    base_unit, goal = amounts[0], amounts[2]
    if goal / min([base_unit, *chips]) > MAX_EXACT_STATES:  # its work and memory grow with goal / unit
        figures.update(exact=None, exact_best=None,
                       exact_note=f"no exact chance: more than {MAX_EXACT_STATES} base units up to the goal")
        return figures
    try:
        figures["exact"] = verrow_odds.exact_chance(*amounts)
        figures["exact_best"] = list(verrow_odds.exact_optimal_base_unit(chips, *amounts[1:]))
    except ValueError as e:  # amounts that are not whole cents
        figures.update(exact=None, exact_best=None, exact_note=f"no exact chance: {e}")
    return figures


class Estimates:
    """Runs estimates in worker processes: at most MAX_RUNNING at once, each for at most `seconds`."""

    def __init__(self, seconds: float = ESTIMATE_SECONDS) -> None:
        self.seconds = seconds
        self.slots = threading.BoundedSemaphore(MAX_RUNNING)
        self.spare_lock = threading.Lock()
        self.spare: subprocess.Popen | None = self._start()  # a worker started ahead, its imports done or under way

    def _worker(self) -> subprocess.Popen:
        """A worker for the next estimate: the spare one, and another started ahead for the one after."""
        with self.spare_lock:
            worker, self.spare = self.spare, self._start()
        return worker if worker is not None and worker.poll() is None else self._start()

    @staticmethod
    def _start() -> subprocess.Popen:
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(HERE), *filter(None, [os.environ.get("PYTHONPATH")])]))
        return subprocess.Popen([sys.executable, str(Path(__file__).resolve())], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)

    def close(self) -> None:
        with self.spare_lock:
            if self.spare is not None:
                self.spare.kill()
                self.spare.wait()
                self.spare = None

    def run(self, settings: dict, client_gone=lambda: False) -> dict:
        """The answer of one estimate; `client_gone()` is asked while it runs."""
        if not self.slots.acquire(blocking=False):
            raise EstimateRefused(503, f"estimate: {MAX_RUNNING} estimates are running, the most at once; "
                                  "try again when one has ended")
        try:
            return self._run(settings, client_gone)
        finally:
            self.slots.release()

    def _run(self, settings: dict, client_gone) -> dict:
        worker = self._worker()
        answer: list = []
        reader = threading.Thread(target=lambda: answer.append(worker.communicate(json.dumps(settings).encode())[0]),
                                  daemon=True)
        reader.start()
        end = time.monotonic() + self.seconds
        try:
            while reader.is_alive():
                reader.join(0.05)
                if not reader.is_alive():
                    break
                if client_gone():
                    print("estimate cancelled: its client went away", flush=True)
                    raise EstimateRefused(499, "estimate: cancelled, the client went away")
                if time.monotonic() > end:
                    print(f"estimate stopped at its limit of {self.seconds:g} s", flush=True)
                    raise EstimateRefused(503, f"estimate: took more than {self.seconds:g} s, the limit of one "
                                          "estimate; a larger base unit or a smaller goal and loss limit take less")
        finally:
            if worker.poll() is None:
                worker.kill()
            reader.join()
        try:
            result = json.loads(answer[0])
        except (IndexError, ValueError):
            raise EstimateRefused(503, f"estimate: the estimate failed (worker exit {worker.returncode})") from None
        if "error" in result:
            raise EstimateRefused(400, result["error"])
        return result


def worker() -> int:
    """One estimate: settings as JSON on stdin, the answer as JSON on stdout."""
    out = sys.stdout
    sys.stdout = open(os.devnull, "w")  # the estimates' progress lines
    import Verrow  # first: a spare worker has its imports done before its estimate comes
    import Wheelhand

    text = sys.stdin.read()
    if not text:  # a spare worker of a server that has ended
        return 0
    settings = json.loads(text)
    try:
        answer = estimate_answer(Verrow, Wheelhand, settings)
    except ValueError as e:
        answer = {"error": f"estimate: {e}"}
    out.write(json.dumps(answer))
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(worker())
