"""verrow_odds: time per call of exact_chance, against the 10000-play estimate, and of
strategy_odds: the sparse LU of every chain (the solver that strategy_odds had alone
before the stretches, kept as its path for small chains) beside strategy_odds as it
chooses now, on the demo's sessions, the cases that the sparse LU takes longest on or
refuses, a row per size for the time in the number of balances, and the share of a grid of
settings that each refuses.

Prints, from one run, the figures of each case (best of a few calls) and the ratios.
`--quick`: a short run (the small cases, one row, a corner of the grid), as CI's: a check that
the bench works, not figures.
"""

from __future__ import annotations

import argparse
import collections
import itertools
import math
import random
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "virtual_host"))

import Verrow
from verrow_odds import (
    ChainTooLarge,
    exact_chance,
    start_phase,
    strategy,
    strategy_best_base_unit,
    strategy_odds,
    strategy_solution,
)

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


FIB6, FIB8 = [1, 1, 2, 3, 5, 8], [1, 1, 2, 3, 5, 8, 13, 21]
D64 = [1, 2, 4, 8, 16, 32, 64]
MODE1 = ["mode 1", "dozens", FIB6, "ftw", 0, 0]
MODE2 = ["mode 2", FIB6, "d2c3", 1, 4]
DEMO = (0.5, 500, 50, 200)
CHIPS = (0.1, 0.5, 1, 2, 5, 10, 25, 100)
QUICK = False  # --quick: the first cases of each part only
STRATEGY_CASES = [
    ("demo mode 1", MODE1, DEMO, {}),
    ("demo mode 2", MODE2, DEMO, {}),
    ("mode 2 d2c3 wait 1 reset 4", MODE2, (0.1, 1000, 500, 1000), {}),
    ("mode 2 d2c3 wait 2 reset 6", ["mode 2", FIB6, "d2c3", 2, 6], (0.5, 10000, 1000, 3000), {}),
    ("mode 2 page defaults", ["mode 2", FIB8, "ftw", 0, 0], DEMO, {}),
    ("mode 2 page defaults chip 0.1", ["mode 2", FIB8, "ftw", 0, 0], (0.1, 500, 50, 200), {}),
    ("mode 2 page defaults chip 0.1, balance 10^5", ["mode 2", FIB8, "ftw", 0, 0], (0.1, 10**5, 10**4, 10**5), {}),
    ("mode 2 [1,2,4,8,16] wait 2 reset 6", ["mode 2", [1, 2, 4, 8, 16], "ftw", 2, 6], (0.1, 1000, 500, 1000), {}),
    ("mode 2 Fibonacci to 21 wait 5 reset 6", ["mode 2", FIB8, "ftw", 5, 6], (5, 1000, 1000, 1000), {}),
    ("mode 2 [1,1,2] wait 2 reset 12, 10^6", ["mode 2", [1, 1, 2], "ftw", 2, 12], (0.1, 10**6, 10**6, 10**6), {}),
    ("mode 2 Fibonacci to 144", ["mode 2", FIB8 + [34, 55, 89, 144], "ftw", 0, 0], DEMO, {}),
    ("mode 2 wait 3 reset 8", ["mode 2", FIB6, "d2c3", 3, 8], DEMO, {}),
    ("mode 2 doubling at 0.01", ["mode 2", [1, 2, 4, 8, 16], "ftw", 0, 5], (0.01, 100, 10, 50), {}),
    (
        "mode 1 doubling to 2048 at 0.01",
        ["mode 1", "dozens", [2**k for k in range(12)], "ftw", 0, 0],
        (0.01, 500, 50, 200),
        {},
    ),
    ("mode 1 progression 1,1e9", ["mode 1", "dozens", [1, 1e9], "ftw", 0, 0], DEMO, {}),
    ("mode 1 balance 100000 chip 0.1", MODE1, (0.1, 100_000, 10_000, 30_000), {}),
    ("mode 1 balance 10^6 chip 0.01", MODE1, (0.01, 10**6, 10**6, 10**6), {}),
    ("mode 1 wait 20 reset 12", ["mode 1", "dozens", FIB6, "ftw", 20, 12], (0.1, 10**6, 10**5, 10**6), {}),
    (
        "mode 2 ftw reset 3, table max",
        ["mode 2", [1, 1, 2, 3], "ftw", 0, 3],
        (0.1, 10**5, 10**4, 10**5),
        {"table_max": 0.25},
    ),
]


def lu_refuses(chain, pairs=False):
    """The sparse LU's own bounds (MAX_STATES, MAX_WORK); `pairs`: over every ordered pair of a
    mode 2 play's side phases, as the LU took them before it took a pair and its swap once."""
    states, band = (chain.states, chain.band) if pairs else (chain.lu_states, chain.lu_band)
    return states > strategy.MAX_STATES or states * band > strategy.MAX_WORK


def lu_beyond(chain):
    """The sparse LU's bounds as strategy_odds applies them where it counts the fill: over the
    reachable states."""
    from verrow_odds import bound, lu

    found = lu._reach(chain)
    reach = 0 if found is None else found[2].size
    return reach > strategy.MAX_STATES or reach * min(reach, chain.lu_band) > bound._FILLED_WORK


def lu_alone(chain):
    """The LU's odds as it solves them, without the fall-back on the stretches where it drifts."""
    from verrow_odds import lu

    finals, spins, states, room = lu._solve(chain)
    return strategy._odds(chain, finals, spins, states, solver="lu", room=room)


def sparse_lu(options, amounts, kw):
    """The sparse LU alone, with its own bounds: None where it refuses."""
    chain = strategy._prepare(options, *amounts, kw.get("table_max"), kw.get("history"))
    if lu_refuses(chain):
        return None, chain
    method, chain.method = chain.method, "sparse"
    odds = lu_alone(chain)
    chain.method = method  # what strategy_odds chooses for it
    return odds, chain


def line_of(odds):
    return (
        f"won {odds.won:.6f}%, {odds.expected_spins:.6g} spins, shares' sum - 100 "
        f"{odds.won + odds.lost + odds.tied + odds.table_limit - 100:+.1e}"
    )


def strategy_cases() -> None:
    t0 = time.perf_counter()
    import scipy.sparse.csgraph
    import scipy.sparse.linalg  # noqa: F401

    print(
        f"strategy_odds: importing scipy's sparse solver takes {(time.perf_counter() - t0) * 1e3:.0f} ms "
        "once per process"
    )
    print("strategy_odds, the sparse LU of every chain | strategy_odds now (the cheaper of the LU and the stretches)")
    for name, options, amounts, kw in STRATEGY_CASES[:3] if QUICK else STRATEGY_CASES:
        try:
            t_new, new = best_of(3, lambda o=options, a=amounts, k=kw: strategy_odds(o, *a, **k))
        except ChainTooLarge as e:
            t_new, new, refusal = math.inf, None, e
        try:
            t_old, (old, chain) = best_of(
                1 if t_new > 0.5 else 3, lambda o=options, a=amounts, k=kw: sparse_lu(o, a, k)
            )
        except strategy.ChainTooLarge:
            old, chain = None, None
        states = f"{chain.states:,} states" if chain else "?"
        left = f"LU {t_old * 1e3:.0f} ms, {line_of(old)}" if old else "LU refused"
        right = (
            f"now [{chain.method if chain else '?'}] {t_new * 1e3:.0f} ms, {line_of(new)}"
            if new
            else f"now refused (work {refusal.work:.1e} > MAX_COST {strategy.MAX_COST:.1e})"
        )
        ratio = f", {t_old / t_new:.1f}x" if old and new else ""
        print(f"  {name} {amounts}{' ' + str(kw) if kw else ''}, {states}: {left} | {right}{ratio}")
        if old and new:
            print(
                f"    agreement: won {abs(old.won - new.won):.1e} points, spins "
                f"{abs(old.expected_spins / new.expected_spins - 1):.1e} relative"
            )


# Chains for the fit of the solvers' cost model: each solver forced on each, timed in one run.
FIT_CASES = [
    ("mode 1 [1] 10^4 balances", ["mode 1", "dozens", [1], "ftw", 0, 0], (0.01, 100, 1, 100)),
    ("mode 1 [1] 10^5 balances", ["mode 1", "dozens", [1], "ftw", 0, 0], (0.01, 1000, 1, 1000)),
    ("mode 1 [1] 9.3e5 balances", ["mode 1", "dozens", [1], "ftw", 0, 0], (0.01, 9300, 1, 9300)),
    ("mode 2 [1] 10^5 balances", ["mode 2", [1], "ftw", 0, 0], (0.01, 1000, 1, 1000)),
    ("demo mode 1", MODE1, DEMO),
    ("mode 1 at 0.01", MODE1, (0.01, 1000, 100, 1000)),
    ("demo mode 2", MODE2, DEMO),
    ("mode 2 d2c3 wait 1 reset 4 at 0.1", MODE2, (0.1, 1000, 500, 1000)),
    ("page defaults", ["mode 2", FIB8, "ftw", 0, 0], DEMO),
    ("page defaults at 1", ["mode 2", FIB8, "ftw", 0, 0], (1, 500, 50, 200)),
    ("mode 2 Fibonacci to 21 wait 5 reset 6", ["mode 2", FIB8, "ftw", 5, 6], (5, 1000, 1000, 1000)),
    ("mode 2 d2c3 wait 3 reset 8", ["mode 2", FIB6, "d2c3", 3, 8], DEMO),
    ("mode 2 doubling to 64 reset 6", ["mode 2", [1, 2, 4, 8, 16, 32, 64], "ftw", 0, 6], (0.5, 300, 300, 200)),
    ("mode 2 [1,2,4,8,16] reset 5 at 0.01", ["mode 2", [1, 2, 4, 8, 16], "ftw", 0, 5], (0.01, 100, 10, 50)),
    # steep progressions: long moves from a few phases, whose factors fill part of the band
    ("mode 2 doubling to 64 at 1, 500", ["mode 2", D64, "ftw", 0, 0], (1, 500, 100, 300)),
    ("mode 2 doubling to 64 at 1", ["mode 2", D64, "ftw", 0, 0], (1, 1000, 100, 500)),
    ("mode 2 doubling to 64 reset 6 at 1", ["mode 2", D64, "ftw", 0, 6], (1, 1000, 1000, 600)),
    ("mode 2 doubling to 32 at 0.5", ["mode 2", D64[:6], "ftw", 0, 0], (0.5, 1000, 100, 500)),
    ("mode 2 [1,2,4,8,16] wait 2 reset 6 at 0.5", ["mode 2", D64[:5], "ftw", 2, 6], (0.5, 1000, 500, 1000)),
    # large and tiny stakes on a one-cent grid: thousands of states in the grid, a few reached
    ("mode 2 [13,0.25,6,3] d3c2 wait 2", ["mode 2", [13, 0.25, 6, 3], "d3c2", 2, 0], (0.3, 13.84, 2.75, 1.08)),
    ("mode 2 [0.25,13,21] d3c2 wait 2 reset 4", ["mode 2", [0.25, 13, 21], "d3c2", 2, 4], (0.3, 6.6, 3.25, 5.67)),
    ("mode 2 [0.25,0.5,8] d3c2 wait 2 reset 4", ["mode 2", [0.25, 0.5, 8], "d3c2", 2, 4], (0.5, 17.24, 1.55, 4.92)),
]


def fit_costs() -> None:
    """Each solver's time and accuracy on FIT_CASES side by side, their estimates beside them,
    and the least-squares fits of the LU's time: on its states and states x band (the estimate
    from the settings alone), and on its states and the estimates of its factors' entries and
    multiplications (lu._fill: the estimate where the reachable states are counted)."""
    import numpy as np
    from scipy.optimize import nnls

    from verrow_odds import bound, lu

    print("the solvers side by side (best of 3, or 1 above a second; shares' sum - 100 in points), their estimates")
    print("in steps, and the LU's factors: the entries and multiplications that lu._fill estimates | SuperLU's")
    rows = []
    for name, options, amounts in FIT_CASES[:4] if QUICK else FIT_CASES:
        chain = strategy._prepare(options, *amounts, None, None, max_cost=1e12, max_memory=2e9)
        chosen = chain.method
        sparse_est, stretched_est = bound._costs(chain)
        entries, products = lu._fill(chain)
        made = factors_made(chain)
        times, sums = {}, {}
        for method in ("sparse", "stretches"):
            if method == "sparse" and lu_beyond(chain):
                continue
            if method == "stretches" and stretched_est > 1e10:  # tens of seconds, or beyond 2 GB
                continue
            chain.method = method

            def solve(c=chain):
                c.moves = c.reach = None  # the moves and the reach are part of the LU's time
                return lu_alone(c) if c.method == "sparse" else strategy._odds_of(c)

            t, odds = best_of(1, solve)
            if t < 1:
                t = min(t, best_of(2, solve)[0])
            times[method], sums[method] = t, odds.won + odds.lost + odds.tied + odds.table_limit - 100
        chain.method = chosen
        rows.append((chain, entries, products, times.get("sparse"), stretched_est, times.get("stretches")))
        lu_line = (
            f"LU {times['sparse'] * 1e3:7.1f} ms, sum {sums['sparse']:+.1e}" if "sparse" in times else "LU refused"
        )
        stretches_line = (
            f"stretches {times['stretches'] * 1e3:7.1f} ms, sum {sums['stretches']:+.1e}"
            if "stretches" in times
            else "stretches not run"
        )
        print(
            f"  {name} {amounts}: {chain.lu_states:,} LU states, band {chain.lu_band:,}, "
            f"fill {entries:.2e} / {products:.2e} | {made[0]:.2e} / {made[1]:.2e}; {lu_line} "
            f"(est. {sparse_est:.1e}) | "
            f"{stretches_line} (est. {stretched_est:.1e}) "
            f"[default: {chosen}]"
        )

    def fitted(chosen: list[tuple], columns) -> np.ndarray:
        # relative least squares, no coefficient below 0: each row weighed by 1 / its time
        t = np.array([r[3] for r in chosen])
        a = np.array([columns(r) for r in chosen])
        return nnls(a / t[:, None], np.ones(len(t)))[0]

    # from the settings alone: the chains whose fill is not counted
    narrow = [r for r in rows if r[3] is not None and r[0].lu_states * r[0].lu_band <= bound._FILL_FROM]
    grid = fitted(narrow, lambda r: [1.0, r[0].lu_states, r[0].lu_states * r[0].lu_band])
    print(
        f"  the LU's time from the settings, fitted on the {len(narrow)} chains of up to {bound._FILL_FROM:.0e} "
        f"states x band: {grid[0] * 1e3:.2f} ms + {grid[1] * 1e9:.0f} ns per state + {grid[2] * 1e9:.2f} ns per "
        "state x band"
    )
    # from the fill: the chains that take long enough for the budget to matter
    slow = [r for r in rows if r[3] is not None and r[3] > 0.1]
    fill = fitted(slow, lambda r: [1.0, r[0].lu_states, r[1], r[2]])
    print(
        f"  the LU's time from its fill, fitted on the {len(slow)} chains above 0.1 s: {fill[0] * 1e3:.2f} ms + "
        f"{fill[1] * 1e9:.0f} ns per state + {fill[2] * 1e9:.2f} ns per entry + {fill[3] * 1e9:.3f} ns per "
        "multiplication"
    )
    for name, r in zip([c[0] for c in (FIT_CASES[:4] if QUICK else FIT_CASES)], rows):
        if r[3] is None:
            continue
        chain, entries, products = r[0], r[1], r[2]
        model = bound._LU_SETUP + bound._LU_PER_STATE * chain.lu_states
        estimate = model + bound._LU_PER_ENTRY * entries + bound._LU_PER_PRODUCT * products
        print(
            f"    {name}: the LU measured {r[3] * 1e3:.1f} ms, {r[3] / (estimate * 1e-9):.2f}x bound.py's fill estimate"
        )
    ratio = [r[5] / (r[4] * 1e-9) for r in rows if r[5] is not None]
    print(f"  the stretches' time against their estimate (1 step = 1 ns): {min(ratio):.2f}x to {max(ratio):.2f}x")


def factors_made(chain):
    """The entries of the LU's factors as SuperLU makes them and its multiplications (the
    entries of L's column times U's row, per column)."""
    import numpy as np
    from scipy.sparse.linalg import splu

    from verrow_odds import lu

    found = lu._reach(chain)
    if found is None:
        return 0, 0.0
    m = found[2].size
    f = splu(lu._visits_matrix(*found)[0], permc_spec="NATURAL")
    lower = np.diff(f.L.indptr) - 1
    upper = np.diff(f.U.tocsr().indptr) - 1
    return f.L.nnz + f.U.nnz - m, float(np.dot(lower.astype(np.float64), upper.astype(np.float64)))


def flat_rows() -> None:
    print("strategy_odds now, time against the number of balances (goal 10%, loss limit 100% of the balance):")
    for name, options, chip in (
        ("mode 1 fib 6", MODE1, 0.01),
        ("mode 2 [1,1,2,3] ftw reset 3", ["mode 2", [1, 1, 2, 3], "ftw", 0, 3], 0.1),
        ("mode 2 page defaults", ["mode 2", FIB8, "ftw", 0, 0], 0.1),
    ):
        for balance in (10**3,) if QUICK else (10**3, 10**4, 10**5, 10**6):
            amounts = (chip, balance, balance / 10, balance)
            t, _ = best_of(3, lambda o=options, a=amounts: strategy_odds(o, *a))
            chain = strategy._prepare(options, *amounts, None, None)
            print(
                f"  {name} at {chip}, balance {balance:>9,}: {chain.levels:>11,} balances [{chain.method}] "
                f"{t * 1e3:6.1f} ms"
            )


def solution_at() -> None:
    options, amounts = MODE1, (0.1, 10**4, 10**3, 10**4) if QUICK else (0.01, 10**6, 10**5, 10**6)
    t, solution = best_of(1, lambda: strategy_solution(options, *amounts))
    phase = start_phase(options)
    t_first, _ = best_of(1, lambda: solution.at(900_000.5, phase))
    t_again, _ = best_of(1000, lambda: solution.at(900_000.5, phase))
    print(
        f"strategy_solution{amounts} [mode 1]: {t * 1e3:.0f} ms; .at: first in a block {t_first * 1e6:.0f} us, "
        f"again {t_again * 1e6:.1f} us"
    )


def grid_refusals() -> None:
    """The share of a grid of settings that each refuses (the chain is prepared, not solved)."""
    progressions = [
        FIB6,
        FIB8,
        [1, 2, 3],
        [1, 2, 4, 8, 16],
        [1, 1, 1, 1],
        [1, 2, 3, 4, 5, 6],
        [1, 1, 2, 2, 3, 3],
        [2, 3, 5],
    ]
    modes = [lambda p, w, r: ["mode 1", "dozens", p, "ftw", w, r], lambda p, w, r: ["mode 2", p, "ftw", w, r]]
    counts = {"mode 1": [0, 0, 0, 0], "mode 2": [0, 0, 0, 0]}
    refused: list[str] = []
    picked: dict[str, list[tuple[int, list, tuple]]] = {"sparse": [], "stretches": []}
    for mode, prog, (w, r), balance, goal, loss, chip in itertools.product(
        modes,
        progressions[:2] if QUICK else progressions,
        ((0, 0), (1, 4), (2, 6)),
        (100, 1000) if QUICK else (100, 1000, 10_000, 100_000),
        (0.1, 0.5, 1),
        (0.3, 1),
        (0.1, 0.5, 1, 5, 25),
    ):
        options = mode(prog, w, r)
        if chip > goal * balance or chip > loss * balance:
            continue
        c = counts[options[0]]
        c[0] += 1
        try:
            chain = strategy._prepare(options, chip, balance, goal * balance, loss * balance, None, None)
            c[1] += chain.levels > 0 and lu_refuses(chain, pairs=True)
            c[2] += chain.levels > 0 and lu_refuses(chain)
            if chain.method in picked:
                size = chain.lu_states if chain.method == "sparse" else chain.states
                picked[chain.method].append((size, options, (chip, balance, goal * balance, loss * balance)))
        except ChainTooLarge as e:
            c[1] += 1
            c[2] += 1
            c[3] += 1
            refused.append(f"{options[0]} {prog} wait {w} reset {r} chip {chip}: {e.work:.0e}")
    for mode, (n, pairs, lu, new) in counts.items():
        print(
            f"grid of {n} {mode} settings (balances 100-{'1,000' if QUICK else '100,000'}, goals 10-100%, loss "
            f"limits 30-100%, chips 0.1-25, {2 if QUICK else 8} progressions, 3 wait/reset pairs): "
            f"the LU alone refuses {100 * lu / n:.1f}% "
            f"({100 * pairs / n:.1f}% over the ordered pairs of phases), strategy_odds now {100 * new / n:.1f}%"
        )
    print("  the largest chains of the grid that each solver is picked for, solved as strategy_odds solves them:")
    for method, chains in picked.items():
        for size, options, amounts in sorted(chains, key=lambda c: -c[0])[:4]:
            t, odds = best_of(1, lambda o=options, a=amounts: strategy_odds(o, *a))
            total = odds.won + odds.lost + odds.tied + odds.table_limit - 100
            print(
                f"    picked {method}, answered by {odds.solver}: {options} {amounts}, {size:,} states: "
                f"shares' sum - 100 {total:+.1e}, {t * 1e3:.0f} ms"
            )
    print("  refused by strategy_odds now, by progression:")
    for line, k in sorted(collections.Counter(r.split(":")[0] for r in refused).items()):
        print(f"    {line}: {k}")


def best_chip() -> None:
    for name, options in (
        ("demo mode 1", MODE1),
        ("demo mode 2", MODE2),
        ("page defaults", ["mode 2", FIB8, "ftw", 0, 0]),
    )[: 1 if QUICK else 3]:
        t, (best, chance, chances) = best_of(1, lambda o=options: strategy_best_base_unit(o, CHIPS, *DEMO[1:]))
        marked = [c for c, o in chances if isinstance(o, ChainTooLarge)]
        print(
            f"strategy_best_base_unit [{name}, chips {', '.join(map(str, CHIPS))}]: {best} at {chance:.2f}%, "
            f"beyond the bound: {marked or 'none'}, {t * 1e3:.0f} ms"
        )


def main() -> None:
    global QUICK
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--quick", action="store_true", help="a short run: a check, not figures")
    p.add_argument(
        "part",
        nargs="?",
        choices=["fit", "grid", "cases"],
        help="only the solvers side by side and the LU's fit, the grid's refusals, or the cases",
    )
    args = p.parse_args()
    QUICK = args.quick
    parts = {"fit": fit_costs, "grid": grid_refusals, "cases": strategy_cases}
    if args.part:
        parts[args.part]()
        return
    fit_costs()
    strategy_cases()
    flat_rows()
    solution_at()
    best_chip()
    grid_refusals()
    for name, amounts, target in CASES[:2] if QUICK else CASES:
        states = math.ceil(round(amounts[2] * 100) / round(amounts[0] * 100))
        t_exact, exact = best_of(7 if target else 3, lambda a=amounts: exact_chance(*a))
        line = f"exact_chance{amounts} [{name}]: {exact:.4f}%, {states} states, {t_exact * 1e3:.2f} ms"
        if target:
            random.seed(2026)
            t_est, est = best_of(3, lambda a=amounts: Verrow.Verrow_Percentage(*a, "bench", True))
            line += (
                f" (target < {target * 1e3:.0f} ms); 10000-play estimate {est}% in {t_est * 1e3:.2f} ms,"
                f" {t_est / t_exact:.0f}x as long"
            )
        print(line)


if __name__ == "__main__":
    main()
