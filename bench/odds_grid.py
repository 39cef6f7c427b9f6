"""The share of a grid of mode 2 settings that strategy_odds refuses (its chains are prepared,
not solved): balances 100-100,000; goals 10-100%; loss limits 30-100%; chips 0.1-25; waits
0, 1, 2, 5; resets 0, 4, 6; the progressions the cycles fall back on (none given), Fibonacci
to 8 and to 21, doubling to 64 and to 512, [1, 2, 3, 4] and flat [1, 1, 1, 1].  Prints the
share refused, overall and per progression, from one run; with `PYTHONPATH` pointing at another
copy of verrow_odds it measures that one (before and after a change).  `--closest N`: also the
N settings admitted by each solver whose estimates are closest to the budget (to be measured)."""

from __future__ import annotations

import argparse
import collections
import itertools
import sys
import time

from verrow_odds import ChainTooLarge, strategy

PROGRESSIONS = {
    "fallback": None,
    "Fibonacci to 8": [1, 1, 2, 3, 5, 8],
    "Fibonacci to 21": [1, 1, 2, 3, 5, 8, 13, 21],
    "doubling to 64": [1, 2, 4, 8, 16, 32, 64],
    "doubling to 512": [2**k for k in range(10)],
    "[1, 2, 3, 4]": [1, 2, 3, 4],
    "flat [1, 1, 1, 1]": [1, 1, 1, 1],
}


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--quick", action="store_true", help="a short run (balances 100 and 1,000): a check, not figures")
    p.add_argument("--closest", type=int, default=0, metavar="N", help="list the N admitted closest to the budget")
    args = p.parse_args()
    quick = args.quick
    closest: dict[str, list[tuple[float, str]]] = {"sparse": [], "stretches": []}
    start = time.perf_counter()
    total: collections.Counter[str] = collections.Counter()
    refused: collections.Counter[str] = collections.Counter()
    for (name, prog), wait, reset, balance, goal, loss, chip in itertools.product(
        PROGRESSIONS.items(),
        (0, 1, 2, 5),
        (0, 4, 6),
        (100, 1000) if quick else (100, 1000, 10_000, 100_000),
        (0.1, 0.5, 1),
        (0.3, 1),
        (0.1, 0.5, 1, 5, 25),
    ):
        if chip > goal * balance or chip > loss * balance:
            continue  # ruled out by the amounts: no chain
        options = ["mode 2", prog, "ftw", wait, reset]
        total[name] += 1
        try:
            chain = strategy._prepare(options, chip, balance, goal * balance, loss * balance, None, None)
        except ChainTooLarge:
            refused[name] += 1
            continue
        if args.closest and chain.method in closest:
            from verrow_odds import bound

            steps = bound._lu_cost(chain) if chain.method == "sparse" else chain.stretched
            chain.moves = chain.reach = None
            setting = f"{options} {(chip, balance, goal * balance, loss * balance)}"
            closest[chain.method] = sorted([*closest[chain.method], (steps, setting)], reverse=True)[: args.closest]
    n, r = sum(total.values()), sum(refused.values())
    print(f"{n} mode 2 settings: {100 * r / n:.2f}% refused ({r}), {time.perf_counter() - start:.0f} s")
    for name in PROGRESSIONS:
        print(f"  {name}: {100 * refused[name] / total[name]:.1f}% of {total[name]}")
    for method, found in closest.items():
        print(f"  admitted closest to the budget, {method}:")
        for steps, setting in found:
            print(f"    {steps:.2e} steps: {setting}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
