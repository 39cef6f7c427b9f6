"""verrow_odds.strategy_sweeps on the demo's settings: the time of the whole sweep (every chip of
the table, ten goals, about ten loss limits, the stakes) for each of the demo's two sessions and
for the page's mode 2 defaults, its ratio to one strategy_odds call of the same setting, and
the ratios of the sweeps' time with each figure solved by itself (SOLVE_TOGETHER off), one at a
time and SOLVERS at a time, to that with the figures that one factorisation answers solved
together, from one run.  `--quick`: a short run (one call of each, the first session), as CI's: a check
that the bench works, not figures."""

from __future__ import annotations

import argparse
import math
import sys
import time
from collections.abc import Callable
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "virtual_host"))

import Wheelhand
from demo import demo
from verrow_odds import strategy_odds, strategy_sweeps, sweeps

PAGE_MODE2 = ["mode 2", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0]  # the page's mode 2 form, as it starts
# Fibonacci to 8, wait 2, reset 6, at a table maximum of 100: a setting whose sweeps took about a second
WAIT_RESET = (["mode 2", [1, 1, 2, 3, 5, 8], "ftw", 2, 6], 100)


def best_of(n: int, fn: Callable[[], object]) -> float:
    best = math.inf
    for _ in range(n):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--quick", action="store_true", help="a short run: a check, not figures")
    quick = p.parse_args().quick
    calls, sweeps_calls = (1, 1) if quick else (5, 3)
    args = demo.parse_args([])
    amounts = (args.base_unit, args.balance, args.goal, args.max_loss)
    chips = Wheelhand.get_base_units(demo.CASINO, demo.TABLE, demo.CURRENCY)
    table_max = Wheelhand.max_bets(demo.CASINO, demo.TABLE)[5]
    strategy_odds(demo.SESSIONS[0], *amounts, table_max=table_max)  # scipy's imports, once
    print(
        f"demo settings: base unit {amounts[0]:g}, balance {amounts[1]:g}, goal {amounts[2]:g}, "
        f"loss limit {amounts[3]:g}, chips {chips}, table max {table_max}"
    )
    solvers = sweeps.SOLVERS
    settings = [(o, table_max) for o in (demo.SESSIONS[:1] if quick else [*demo.SESSIONS, PAGE_MODE2])]
    for options, table_max in settings if quick else [*settings, WAIT_RESET]:
        one = best_of(calls, lambda o=options, t=table_max: strategy_odds(o, *amounts, table_max=t))
        times = {}
        # each figure by itself (one at a time, then SOLVERS at a time), then the figures that
        # one factorisation answers solved together
        for sweeps.SOLVE_TOGETHER, sweeps.SOLVERS in ((False, 1), (False, solvers), (True, solvers)):
            times[sweeps.SOLVE_TOGETHER, sweeps.SOLVERS] = best_of(
                sweeps_calls,
                lambda o=options, t=table_max: strategy_sweeps(o, amounts[0], chips, *amounts[1:], table_max=t),
            )
        sweep, alone = times[True, solvers], times[False, solvers]
        print(
            f"{options}, table max {table_max}: sweeps {sweep * 1e3:.0f} ms, "
            f"{sweep / one:.0f} x one strategy_odds ({one * 1e3:.1f} ms); "
            f"each figure by itself {alone * 1e3:.0f} ms ({alone / sweep:.1f} x as long), "
            f"one at a time {times[False, 1] * 1e3:.0f} ms "
            f"({times[False, 1] / alone:.1f} x as long as {solvers} at a time)"
        )


if __name__ == "__main__":
    main()
