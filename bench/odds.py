"""verrow_odds.exact_chance: time per call, against the 10000-play estimate.

Prints, from one run, the number of states (balances at the start of a progression,
from the initial balance up to the target) and the best time of each case.
"""

from __future__ import annotations

import math
import random
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "virtual_host"))

import Verrow  # noqa: E402
from verrow_odds import exact_chance  # noqa: E402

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


def main() -> None:
    for name, amounts, target in CASES:
        states = math.ceil(round(amounts[2] * 100) / round(amounts[0] * 100))
        t_exact, exact = best_of(7 if target else 3, lambda: exact_chance(*amounts))
        line = f"exact_chance{amounts} [{name}]: {exact:.4f}%, {states} states, {t_exact * 1e3:.2f} ms"
        if target:
            random.seed(2026)
            t_est, est = best_of(3, lambda: Verrow.Verrow_Percentage(*amounts, "bench", True))
            line += (f" (target < {target * 1e3:.0f} ms); 10000-play estimate {est}% in {t_est * 1e3:.2f} ms,"
                     f" ratio {t_est / t_exact:.1f}")
        print(line)


if __name__ == "__main__":
    main()
