"""verrow_odds: time per call of exact_chance, against the 10000-play estimate, and of
strategy_odds for the demo's two sessions and larger chains.

Prints, from one run, the number of states of each chain and the best time of each case,
and once the time that the first strategy_odds call spends importing scipy's solver.
"""

from __future__ import annotations

import math
import random
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "virtual_host"))

import Verrow  # noqa: E402
from verrow_odds import ChainTooLarge, exact_chance, strategy_best_base_unit, strategy_odds  # noqa: E402

CASES = [
    ("table", (0.1, 1000, 100, 300), 50e-3),
    ("demo", (0.5, 500, 50, 200), 50e-3),
    ("10^6 states", (0.01, 1000, 10000, 300), None),
    ("10^6 states, 10^6 of room", (0.01, 10000, 10000, 10000), None),
]


def best_of(n, fn):
    best, result = math.inf, None
    for _ in range(n):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


DEMO_SESSIONS = [
    ("mode 1", ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0]),
    ("mode 2", ["mode 2", [1, 1, 2, 3, 5, 8], "d2c3", 1, 4]),
]
DEMO_AMOUNTS = (0.5, 500, 50, 200)
CHIPS = (0.1, 0.5, 1, 2, 5, 10, 25, 100)
LARGER = [
    ("mode 1, chip 0.1", DEMO_SESSIONS[0][1], (0.1, 500, 50, 200)),
    ("mode 2, chip 0.1", DEMO_SESSIONS[1][1], (0.1, 500, 50, 200)),
    ("mode 1, 8 steps, chip 0.01", ["mode 1", "dozens", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0],
     (0.01, 1000, 100, 300)),
]


def strategy_cases() -> None:
    t0 = time.perf_counter()
    import scipy.sparse.linalg  # noqa: F401
    import scipy.sparse.csgraph  # noqa: F401
    print(f"strategy_odds: importing scipy's sparse solver takes {(time.perf_counter() - t0) * 1e3:.0f} ms "
          "once per process")
    total = 0.0
    for name, options in DEMO_SESSIONS:
        t, odds = best_of(7, lambda: strategy_odds(options, *DEMO_AMOUNTS))
        total += t
        print(f"strategy_odds{DEMO_AMOUNTS} [demo {name}]: won {odds.won:.2f}%, expected "
              f"{odds.expected_final_balance - DEMO_AMOUNTS[1]:+.2f}, {odds.expected_spins:.0f} spins, "
              f"{odds.states} states, {t * 1e3:.1f} ms")
    print(f"strategy_odds, the demo's two sessions together: {total * 1e3:.1f} ms (target < 100 ms)")
    for name, options, amounts in LARGER:
        t, odds = best_of(3, lambda: strategy_odds(options, *amounts))
        print(f"strategy_odds{amounts} [{name}]: won {odds.won:.2f}%, {odds.states} states, {t * 1e3:.0f} ms")
    refused = (["mode 2", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0], (0.01, 10 ** 6, 5000, 5000))
    t0 = time.perf_counter()
    try:
        strategy_odds(refused[0], *refused[1])
    except ChainTooLarge as e:
        print(f"strategy_odds{refused[1]} [refused, {e.states:,} states]: refused in "
              f"{(time.perf_counter() - t0) * 1e3:.2f} ms")
    for name, options in DEMO_SESSIONS:
        t, (best, chance, _) = best_of(3, lambda: strategy_best_base_unit(options, CHIPS, *DEMO_AMOUNTS[1:]))
        print(f"strategy_best_base_unit [demo {name}, chips {', '.join(map(str, CHIPS))}]: {best} at "
              f"{chance:.2f}%, {t * 1e3:.0f} ms")


def main() -> None:
    strategy_cases()
    for name, amounts, target in CASES:
        states = math.ceil(round(amounts[2] * 100) / round(amounts[0] * 100))
        t_exact, exact = best_of(7 if target else 3, lambda: exact_chance(*amounts))
        line = f"exact_chance{amounts} [{name}]: {exact:.4f}%, {states} states, {t_exact * 1e3:.2f} ms"
        if target:
            random.seed(2026)
            t_est, est = best_of(3, lambda: Verrow.Verrow_Percentage(*amounts, "bench", True))
            line += (f" (target < {target * 1e3:.0f} ms); 10000-play estimate {est}% in {t_est * 1e3:.2f} ms,"
                     f" {t_est / t_exact:.0f}x as long")
        print(line)


if __name__ == "__main__":
    main()
