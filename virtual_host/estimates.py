"""The page server's estimates, each in a worker process of its own under a time limit.

`estimate_answer` computes the whole answer of one estimate from checked table settings:
`Verrow_Percentage` (10,000 simulated plays) with the 95% interval of its estimate,
`Verrow_Optimal_Base_Unit` among the table's chips, and the exact chance of the simulated
play and the exact best chip where amounts allow: all figures of the simulated model.
Beside them, under "strategy", the exact odds of the strategy that the form configures
(verrow_odds.strategy_odds at the table's limit, and its best chip), or a note saying why
there are none (no Verrow chosen, settings no play starts from, a chain too large).
`Estimates.run` runs it in a fresh interpreter (this file as a script: settings and the
form in on stdin, the answer out on stdout; one worker is started ahead, so that an
estimate does not wait for the imports), so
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
from types import ModuleType
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    import verrow_odds

HERE = Path(__file__).resolve().parent
PLAYS = 10000                 # the simulated plays of one Verrow_Percentage
MAX_EXACT_STATES = 2_000_000  # about a second of the exact chance's work
MAX_RUNNING = 4               # estimates at once, each a process on a core of its own
ESTIMATE_SECONDS = 20.0       # the default limit of one estimate
SWEEP_SECONDS = 5.0           # the strategy's sweeps: a part of that limit, whatever the settings


class EstimateRefused(Exception):
    """An estimate that was not run to its end; `status` is the HTTP answer's."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status


def estimate_answer(verrow: ModuleType, wheelhand: ModuleType, s: dict[str, Any],
                    form: dict[str, Any] | None = None) -> dict[str, Any]:
    """The page's figures for the settings `s` (as play_settings.table_settings gives them)
    and the strategy of the `form` (the page's whole form)."""
    amounts = (s["base_unit"], s["initial_balance"], s["goal"], s["max_loss"])
    t0 = time.perf_counter()
    chance = verrow.Verrow_Percentage(*amounts, "ui", True)
    t1 = time.perf_counter()
    best, best_chance = verrow.Verrow_Optimal_Base_Unit(s["casino"], s["table"], s["currency"], *amounts[1:], "ui")
    t2 = time.perf_counter()
    chips = wheelhand.get_base_units(s["casino"], s["table"], s["currency"])
    return {"settings": s, "chance": chance, "chance_ms": (t1 - t0) * 1e3, "plays": PLAYS,
            "chips": chips, "best_base_unit": best, "best_chance": best_chance, "best_ms": (t2 - t1) * 1e3,
            **exact_figures(chance, amounts, chips),
            "strategy": strategy_figures(verrow, wheelhand, s, form or {}, chips)}


def exact_figures(chance: float, amounts: tuple[float, float, float, float], chips: list[float]) -> dict[str, Any]:
    """Beside the estimates: the 95% interval of the true chance behind the estimate, and
    the exact chance of the simulated play and the exact best chip, where amounts allow."""
    import verrow_odds

    low, high = verrow_odds.estimate_interval(chance, PLAYS)
    figures: dict[str, Any] = {"interval": [low, high]}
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


def strategy_figures(verrow: ModuleType, wheelhand: ModuleType, s: dict[str, Any], form: dict[str, Any],
                     chips: list[float]) -> dict[str, Any]:
    """The exact odds of the strategy that `form` configures, at the table's limit and from no
    history (the play's history is not known before it starts), with its sweeps (every chip,
    the goals and loss limits around these, the stakes) and its best chip; a note instead of
    each figure that cannot be had."""
    import verrow_odds
    from play_settings import STRATEGY, BadSettings, play_settings

    if form.get("strategy") != STRATEGY:
        return {"note": f"choose {STRATEGY} in the strategy list for the exact odds of its settings"}
    try:
        _, options = play_settings(verrow, form)
    except BadSettings as e:
        return {"note": f"no exact odds: {e}", "field": e.field}
    table_max = wheelhand.max_bets(s["casino"], s["table"])[5]
    amounts = (s["base_unit"], s["initial_balance"], s["goal"], s["max_loss"])
    figures: dict[str, Any] = {"options": options, "table_max": table_max}
    t0 = time.perf_counter()
    try:
        odds = verrow_odds.strategy_odds(options, *amounts, table_max=table_max)
    except ValueError as e:
        return {**figures, "note": f"no exact odds: {odds_error(e)}"}
    t1 = time.perf_counter()
    # The table's own pace: a betting window and a spin for every result read.
    seconds_per_spin = wheelhand.VirtualTable.window_seconds + wheelhand.VirtualTable.spin_seconds
    figures.update(won=odds.won, lost=odds.lost, tied=odds.tied, table_limit=odds.table_limit,
                   expected_spins=odds.expected_spins, expected_final_balance=odds.expected_final_balance,
                   expected_result=odds.expected_final_balance - round(s["initial_balance"], 2),
                   table_seconds=odds.expected_spins * seconds_per_spin,
                   final_balances=[[b, p] for b, p in odds.final_balances.items()], states=odds.states,
                   ms=(t1 - t0) * 1e3)
    sweeps = verrow_odds.strategy_sweeps(options, s["base_unit"], chips, *amounts[1:], table_max=table_max,
                                         seconds=SWEEP_SECONDS)
    figures.update(sweep_figures(sweeps, s["initial_balance"], seconds_per_spin),
                   best=list(verrow_odds.best_chip(sweeps.chips)), sweeps_ms=(time.perf_counter() - t1) * 1e3)
    figures["best_ms"] = figures["sweeps_ms"]  # the best chip comes out of the sweep of the chips
    return figures


def sweep_figures(sweeps: verrow_odds.StrategySweeps, initial_balance: float,
                  seconds_per_spin: float) -> dict[str, Any]:
    """The sweeps of the strategy's odds as the page shows them: every chip of the table, the
    goals and the loss limits around the configured ones, and the stakes against the table's
    limit."""

    def row(odds: verrow_odds.StrategyOdds | None, **keys: object) -> dict[str, object]:
        won, result, spins = (None, None, None) if odds is None else (
            odds.won, odds.expected_final_balance - round(initial_balance, 2), odds.expected_spins)
        return {**keys, "won": won, "expected_result": result, "expected_spins": spins}

    def sweep(s: verrow_odds.Sweep) -> dict[str, object]:
        return {"values": s.values, "current": s.current,
                "rows": [row(r.odds, value=r.value, note=r.note) for r in s.rows]}

    chips = [{**row(c.odds, chip=c.chip, status=c.status, note=c.note),
              "table_seconds": None if c.odds is None else c.odds.expected_spins * seconds_per_spin}
             for c in sweeps.chips]
    return {"chips": chips, "goal_sweep": sweep(sweeps.goals), "loss_sweep": sweep(sweeps.losses),
            "stakes": sweeps.stakes, "largest_stake": sweeps.largest_stake,
            "stake_over_table_max": sweeps.stake_over_table_max}


def odds_error(e: ValueError) -> str:
    """A refusal of verrow_odds in the player's words."""
    import verrow_odds

    if isinstance(e, verrow_odds.ChainTooLarge):
        return (f"the chain of these settings is too large to solve exactly ({e.states:,} states); a larger "
                "base unit, a smaller goal or loss limit, a shorter progression or less waiting make it smaller")
    return str(e)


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

    def run(self, settings: dict, client_gone=lambda: False, form: dict | None = None) -> dict:
        """The answer of one estimate; `client_gone()` is asked while it runs."""
        if not self.slots.acquire(blocking=False):
            raise EstimateRefused(503, f"estimate: {MAX_RUNNING} estimates are running, the most at once; "
                                  "try again when one has ended")
        try:
            return self._run(settings, client_gone, form or {})
        finally:
            self.slots.release()

    def _run(self, settings: dict, client_gone, form: dict) -> dict:
        worker = self._worker()
        answer: list = []
        reader = threading.Thread(target=lambda: answer.append(worker.communicate(
            json.dumps({"settings": settings, "form": form}).encode())[0]),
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
    """One estimate: {"settings": ..., "form": ...} as JSON on stdin, the answer as JSON on stdout."""
    out = sys.stdout
    sys.stdout = open(os.devnull, "w")  # the estimates' progress lines
    import Verrow  # first: a spare worker has its imports done before its estimate comes
    import Wheelhand
    import scipy.sparse.csgraph  # noqa: F401  strategy_odds' solver, imported ahead too
    import scipy.sparse.linalg  # noqa: F401

    text = sys.stdin.read()
    if not text:  # a spare worker of a server that has ended
        return 0
    request = json.loads(text)
    try:
        answer = estimate_answer(Verrow, Wheelhand, request["settings"], request["form"])
    except ValueError as e:
        answer = {"error": f"estimate: {e}"}
    out.write(json.dumps(answer))
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(worker())
