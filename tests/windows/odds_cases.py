"""verrow_odds on a Windows CPython, with numpy's and scipy's own Windows builds (their
complex functions first), where long double is a plain double: the odds of the chains that
the Linux tests solve exactly (both solvers) and of a few long plays (up to 4e7 expected
results) equal the Linux run's.

tests/windows/run.sh first runs this file as a script with the Linux venv's Python, which
writes the Linux figures to a JSON file, and names that file in VERROW_LINUX_ODDS for the
Windows run; the agreement with the exact solve in fractions is the Linux tests' own
(selection.txt names them). The suite on Linux does not collect this file.
"""

from __future__ import annotations

import cmath
import json
import math
import os
import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any, cast

import numpy as np
import pytest

import test_strategy_odds
from test_strategy_odds import DEMO, MODE1, MODE2, outcome_shares
from verrow_odds import StrategyOdds, strategy_odds, strategy_simulation

Play = tuple[list[Any], tuple[float, ...], dict[str, Any]]  # options, amounts, keywords
SMALL_CHAINS = cast(list[Play], test_strategy_odds.SMALL_CHAINS)
solved_by = cast(Callable[..., StrategyOdds], test_strategy_odds.solved_by)

# plays of 1.9e3 to 4.1e7 expected results, each solver as strategy_odds picks it
LONG_PLAYS: list[Play] = [
    (MODE1, DEMO, {}),
    (MODE2, DEMO, {}),
    (MODE1, (0.01, 10**6, 10**5, 10**4), {}),
    (["mode 1", "dozens", [1, 2], "first", 20, 0], (1, 1000, 250, 750), {}),
    (["mode 2", [1, 2, 3], "d2c3", 2, 2], (0.1, 10_000, 2_000, 5_000), {"table_max": 2, "history": [4, 17]}),
]


# simulated plays (threads, the wheel's streams, cents and doubles, the figures): the same bit for bit
SIMULATED: list[Play] = [
    (MODE1, DEMO, {}),
    (MODE2, DEMO, {"table_max": 20}),
    (["mode 2", [1, 2, 4, 8, 16, 32, 64], "ftw", 0, 6], (1, 1000, 100, 500), {"history": [3, 0, 14]}),
]


def simulated() -> dict[str, str]:
    """Each simulated case's figures as their repr (every float in its shortest exact form)."""
    return {
        f"simulated {(options, amounts, kw)!r}": repr(strategy_simulation(options, *amounts, plays=3000, seed=5, **kw))
        for options, amounts, kw in SIMULATED
    }


def cases() -> dict[str, tuple[list[Any], tuple[float, ...], dict[str, Any], str | None]]:
    """Each case by a name that reads the same on both systems: the small chains under each
    solver, then the long plays."""
    table: dict[str, tuple[list[Any], tuple[float, ...], dict[str, Any], str | None]] = {}
    for options, amounts, kw in SMALL_CHAINS:
        for method in ("sparse", "stretches"):
            table[repr((options, amounts, kw, method))] = (options, amounts, kw, method)
    for options, amounts, kw in LONG_PLAYS:
        table[repr((options, amounts, kw, None))] = (options, amounts, kw, None)
    return table


def odds_of(name: str) -> StrategyOdds:
    options, amounts, kw, method = cases()[name]
    if method is None:
        return strategy_odds(options, *amounts, **kw)
    return solved_by(method, options, amounts, **kw)


def figures(odds: StrategyOdds) -> dict[str, Any]:
    """The odds as JSON keeps them (a final balance's key is its repr, the same on both)."""
    return {
        "shares": list(outcome_shares(odds)),
        "expected_spins": odds.expected_spins,
        "expected_final_balance": odds.expected_final_balance,
        "final_balances": {repr(b): p for b, p in odds.final_balances.items()},
        "states": odds.states,
    }


@pytest.fixture(scope="module")
def linux() -> dict[str, dict[str, Any]]:
    path = os.environ.get("VERROW_LINUX_ODDS")
    if not path:
        pytest.skip("needs the Linux run's figures, which tests/windows/run.sh writes")
    figures_there: dict[str, dict[str, Any]] = json.loads(Path(path).read_text(encoding="utf-8"))
    return figures_there


@pytest.mark.skipif(sys.platform != "win32", reason="checks a Windows CPython")
@pytest.mark.parametrize("name", list(cases()))
def test_the_odds_equal_the_linux_runs(linux: dict[str, dict[str, Any]], name: str) -> None:
    here, there = figures(odds_of(name)), linux[name]
    assert abs(math.fsum(here["shares"]) - 100) < 1e-9
    assert here["shares"] == pytest.approx(there["shares"], abs=1e-10)
    assert here["expected_spins"] == pytest.approx(there["expected_spins"], rel=1e-10)
    assert here["expected_final_balance"] == pytest.approx(there["expected_final_balance"], rel=1e-10)
    assert here["final_balances"] == pytest.approx(there["final_balances"], abs=1e-10)
    assert here["states"] == there["states"]


@pytest.mark.skipif(sys.platform != "win32", reason="checks a Windows CPython")
def test_the_simulation_gives_the_linux_runs_figures_bit_for_bit(linux: dict[str, Any]) -> None:
    assert simulated() == linux["simulated"]


# numpy's complex functions come from the CRT's (under wine, from the fills that sitecustomize.py
# puts over its stubs): each against cmath, in complex64 and complex128 (clongdouble is the
# latter on Windows), at points off the branch cuts
COMPLEX_FUNCTIONS: dict[str, Callable[[complex], complex | float]] = {
    "exp": cmath.exp, "log": cmath.log, "sqrt": cmath.sqrt, "sin": cmath.sin, "cos": cmath.cos, "tan": cmath.tan,
    "sinh": cmath.sinh, "cosh": cmath.cosh, "tanh": cmath.tanh, "arcsin": cmath.asin, "arccos": cmath.acos,
    "arctan": cmath.atan, "arcsinh": cmath.asinh, "arccosh": cmath.acosh, "arctanh": cmath.atanh,
    "absolute": abs, "angle": cmath.phase, "log10": cmath.log10,
}  # fmt: skip
POINTS = [0.3 + 0.4j, -1.5 + 0.25j, 2.0 - 3.0j, -0.7 - 0.1j]


@pytest.mark.skipif(sys.platform != "win32", reason="checks a Windows CPython")
@pytest.mark.parametrize("dtype, rel", [(np.complex64, 1e-5), (np.complex128, 1e-13), (np.clongdouble, 1e-13)])
@pytest.mark.parametrize("name", COMPLEX_FUNCTIONS)
def test_numpys_complex_functions_agree_with_cmath(name: str, dtype: type[np.generic], rel: float) -> None:
    got = getattr(np, name)(np.array(POINTS, dtype=dtype))
    want = [COMPLEX_FUNCTIONS[name](z) for z in POINTS]
    assert [complex(g) for g in got] == pytest.approx(want, rel=rel)
    x, y = np.array(POINTS, dtype=dtype), np.array(POINTS[::-1], dtype=dtype)
    assert [complex(p) for p in x**y] == pytest.approx([a**b for a, b in zip(POINTS, POINTS[::-1])], rel=10 * rel)
    assert [complex(p) for p in x * y] == pytest.approx([a * b for a, b in zip(POINTS, POINTS[::-1])], rel=rel)


if __name__ == "__main__":
    linux_figures: dict[str, Any] = {name: figures(odds_of(name)) for name in cases()}
    linux_figures["simulated"] = simulated()
    Path(sys.argv[1]).write_text(json.dumps(linux_figures), encoding="utf-8")
