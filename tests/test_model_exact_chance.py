"""verrow_odds: the exact chance of the simulated play, against hand-worked cases, a
literal model of the play in exact cents, and long runs of Verrow_Percentage."""

from __future__ import annotations

import math
import random
import sys
import types
from decimal import Decimal
from fractions import Fraction

import pytest

from support.interpreters import mypy_report
from verrow_odds import estimate_interval, exact_chance, exact_optimal_base_unit

HIT, MISS = 13 / 37, 24 / 37


def cents_play_chance(base_unit, initial_balance, goal, max_loss) -> float:
    """The chance of "yes", from the play step by step on exact amounts: each state
    (balance, multiplier position) is worth HIT x (after a hit) + MISS x (after a miss)."""
    u, start, g, m = (Fraction(str(a)) for a in (base_unit, initial_balance, goal, max_loss))
    fibonacci = [1, 1]
    memo: dict[tuple[Fraction, int], float] = {}

    def chance(balance: Fraction, index: int) -> float:
        if (balance, index) not in memo:
            while len(fibonacci) <= index:
                fibonacci.append(fibonacci[-1] + fibonacci[-2])
            f = fibonacci[index]
            if balance >= (start - m) + 13 * u * f and balance < start + g:
                after = balance - f * u * 13
                memo[balance, index] = HIT * chance(after + 36 * f * u, 0) + MISS * chance(after, index + 1)
            else:
                memo[balance, index] = 1.0 if balance >= start + g else 0.0
        return memo[balance, index]

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 20000))
    try:
        return 100 * chance(start, 0)
    finally:
        sys.setrecursionlimit(limit)


# --- Hand-worked cases ----------------------------------------------------------------------
@pytest.mark.parametrize(
    "amounts, expected",
    [
        ((1, 100, 20, 12), 0.0),  # the first stake of 13 does not fit
        ((5, 100, 20, 64.99), 0.0),
        ((1, 100, 0, 50), 100.0),  # the target is reached before a spin
        ((1, 100, 0, 12), 100.0),  # ... even when no stake would fit
        ((1, 100, -5, 12), 100.0),
        ((1, 100, 23, 13), 100 * HIT),  # one spin; its hit lands exactly on the target
        # (1, 100, 20, 50): two spins from 100 (87, 74; then 76 is asked); a miss then a hit
        # gives 110, from which three spins fit and any hit reaches 120.
        ((1, 100, 20, 50), 100 * (HIT + MISS * HIT * HIT * (1 + MISS + MISS**2))),
    ],
)
def test_hand_worked_cases(amounts, expected):
    assert exact_chance(*amounts) == pytest.approx(expected, rel=1e-14, abs=0)


# With a goal of 10 units every hit reaches the target (the smallest gain of a run of
# misses ending in a hit is 10 units), so the chance is that of a hit in the spins that fit.
@pytest.mark.parametrize(
    "max_loss, spins", [(13, 1), (25.99, 1), (26, 2), (51.99, 2), (52, 3), (91, 4), (155, 4), (156, 5)]
)
def test_one_hit_from_the_goal(max_loss, spins):
    assert exact_chance(1, 100, 10, max_loss) == pytest.approx(100 * (1 - MISS**spins), rel=1e-14)


# --- Against the play in exact cents ----------------------------------------------------
@pytest.mark.parametrize(
    "amounts",
    [
        (1, 100, 20, 50),
        (1, 100, 10.01, 26),  # a goal between two whole base units
        (0.25, 10, 7.77, 3.25),  # the same for the loss limit
        (0.3, 100, 20, 50),
        (0.07, 33.33, 1.11, 22.22),
        (0.05, 50, 10, 40),
        (2, 1000.5, 100, 300.25),
        (0.01, 10, 3, 2),
        (1, -50, 20, 50),  # a negative balance plays like any other
        (3, 100, 1000, 39),
    ],
)
def test_matches_the_play_in_exact_cents(amounts):
    assert exact_chance(*amounts) == pytest.approx(cents_play_chance(*amounts), rel=1e-12)


@pytest.mark.parametrize(
    "amounts, same",
    [
        ((0.5, 500, 50, 200), (Decimal("0.50"), Fraction(1000, 2), 50, Decimal("200.00"))),
        ((0.5, 500, 50, 200), (0.5, 7, 50, 200)),  # the starting balance only moves the play
        ((0.5, 500, 50, 200), (5, 5000, 500, 2000)),  # the same play in units ten times as large
        ((1, 100, 10, 13.5), (1.01, 100, 10, 13.5)),  # 13 whole units of room, 10 to go, for both
    ],
)
def test_equal_plays_give_equal_chances(amounts, same):
    assert exact_chance(*amounts) == exact_chance(*same)


# --- Against long runs of the simulated play -------------------------------------------
# Amounts whose float play has no balance on a limit by a rounding error (see the
# module's notes): binary fractions, and decimal amounts checked to give the same chain.
@pytest.mark.parametrize(
    "amounts",
    [
        (0.5, 500, 50, 200),
        (0.1, 500, 50, 200),
        (1, 100, 20, 50),
        (0.25, 100, 30, 40),
        (2, 1000.5, 100, 300.25),
        (0.07, 33.33, 1.11, 22.22),
        (0.03, 10, 5, 8),
    ],
)
def test_agrees_with_a_million_simulated_plays(verrow, amounts):
    random.seed(20261222)
    wins = sum(round(verrow.Verrow_Percentage(*amounts, "test", True) * 100) for _ in range(100))
    share, exact = wins / 10**6, exact_chance(*amounts) / 100
    standard_error = math.sqrt(exact * (1 - exact) / 10**6)
    assert abs(share - exact) <= 4 * standard_error, (share, exact)


def test_float_play_goes_on_where_the_cents_play_has_reached_the_target(verrow, monkeypatch):
    # 9.3 - 1.3 + 3.6 is below 9.3 + 2.3 as doubles: after the one spin that fits, a hit
    # reaches the target in cents, while the float play plays on (and here loses).
    draws = [5, 20, 20, 20, 20, 20, 20]
    monkeypatch.setattr(verrow, "random", types.SimpleNamespace(randint=lambda a, b: draws.pop(0)))
    assert (9.3 - 1.3) + 3.6 < 9.3 + 2.3
    assert verrow.Verrow_Simulator(0.1, 9.3, 2.3, 1.3) == "no"
    assert len(draws) < 6
    assert exact_chance(0.1, 9.3, 2.3, 1.3) == pytest.approx(100 * HIT, rel=1e-14)


# --- The best chip ------------------------------------------------------------------------
@pytest.mark.parametrize(
    "chips, amounts, expected",
    [
        ([5, 1, 2], (1000, 100, 3), (5, 0.0)),  # 5 is not eligible; 1 and 2 do not fit
        ([2, 1], (100, 0, 50), (2, 0.0)),  # a goal of 0: no chip is eligible
        ([1.0, 1, 2], (1000, 100, 20), (1.0, "chance of 1")),  # equal chances: the first chip wins
        ([1, 1.0, 2], (1000, 100, 20), (1, "chance of 1")),
        ([1.01, 1], (100, 10, 13.5), (1.01, "chance of 1")),  # the same chain for both chips
        ([1, 1.01], (100, 10, 13.5), (1, "chance of 1")),
        ([100.125, 1], (100, 20, 50), (1, "chance of 1")),  # an ineligible chip is not read
        ((0.1, 0.5, 1, 2, 5, 10, 25, 100), (500, 50, 200), (0.1, "chance of 0.1")),
        ([1, 1.01], (100, 1, 13), (1, "chance of 1")),  # a chip equal to the goal is eligible
        ([10, 10.01], (10, 20, 200), (10, "chance of 10")),  # ... and one equal to the balance
        ([50, 3, 0.5], (40, 20, 5), (50, 0.0)),  # all 0.0: the first chip, eligible or not
        ([7], (100, 1, 1), (7, 0.0)),
    ],
)
def test_optimal_base_unit(verrow, host_factory, capsys, chips, amounts, expected):
    unit, chance = exact_optimal_base_unit(chips, *amounts)
    want_unit, want = expected
    if isinstance(want, str):
        want = exact_chance(float(want.split()[-1]), *amounts)
    assert (unit, chance) == (want_unit, want)
    assert type(unit) is type(want_unit) and type(chance) is float
    # no eligible chip does better, and none before the chosen one as well
    chosen = list(chips).index(unit)
    for k, chip in enumerate(chips):
        if chip <= min(amounts):
            other = exact_chance(chip, *amounts)
            assert other < chance if k < chosen else other <= chance
    # where every estimate is certain, Verrow_Optimal_Base_Unit picks the same chip
    if all(exact_chance(chip, *amounts) in (0.0, 100.0) for chip in chips if chip <= min(amounts)):
        host_factory(chips=chips)
        assert verrow.Verrow_Optimal_Base_Unit("C", "T", "EUR", *amounts, "u") == (unit, chance)


# --- The interval of an estimate --------------------------------------------------------
@pytest.mark.parametrize(
    "percentage, plays",
    [(70.88, 10000), (50.0, 10000), (0.0, 10000), (100.0, 10000), (3.0, 100), (99.99, 10**6), (0.5, 1)],
)
def test_wilson_interval(percentage, plays):
    low, high = estimate_interval(percentage, plays)
    assert 0.0 <= low <= percentage <= high <= 100.0
    z = 1.959963984540054
    share = percentage / 100
    # Wilson's bounds are the chances p whose score (share - p) / sqrt(p (1 - p) / n) is +-z.
    for bound in (low / 100, high / 100):
        assert (share - bound) ** 2 == pytest.approx(z * z * bound * (1 - bound) / plays, rel=1e-9, abs=1e-15)
    assert low < high


def test_wilson_interval_of_the_demo_figure():
    low, high = estimate_interval(70.88)
    assert f"{low:.1f}-{high:.1f}" == "70.0-71.8"
    assert estimate_interval(70.88, 10000) == (low, high)
    wider, narrower = estimate_interval(70.88, 1000), estimate_interval(70.88, 100000)
    assert wider[0] < low < narrower[0] and narrower[1] < high < wider[1]


# --- Bad inputs -----------------------------------------------------------------------------
@pytest.mark.parametrize(
    "amounts, error, message",
    [
        ((0.125, 100, 20, 50), ValueError, "^base_unit must be a whole number of cents, got 0.125$"),
        ((0, 100, 20, 50), ValueError, "^base_unit must be greater than 0, got 0$"),
        ((-0.5, 100, 20, 50), ValueError, "^base_unit must be greater than 0"),
        ((float("nan"), 100, 20, 50), ValueError, "^base_unit must be finite, got nan$"),
        ((1, float("inf"), 20, 50), ValueError, "^initial_balance must be finite"),
        ((1, 100.001, 20, 50), ValueError, "^initial_balance must be a whole number of cents"),
        ((1, 100, 0.1 + 0.2, 50), ValueError, "^goal must be a whole number of cents, got 0.30000000000000004$"),
        ((1, 100, 20, Fraction(1, 3)), ValueError, "^max_loss must be a whole number of cents"),
        ((1, 100, 20, Decimal("50.005")), ValueError, "^max_loss must be a whole number of cents"),
        ((1, 100, 20, Decimal("NaN")), ValueError, "^max_loss must be finite"),
        ((1, "100", 20, 50), TypeError, "^initial_balance must be a number, got str$"),
        ((1, 100, None, 50), TypeError, "^goal must be a number, got NoneType$"),
    ],
)
def test_bad_amounts(amounts, error, message):
    with pytest.raises(error, match=message):
        exact_chance(*amounts)


@pytest.mark.parametrize(
    "chips, amounts, error, message",
    [
        ([1, 0.125], (100, 20, 50), ValueError, r"^chips\[1\] must be a whole number of cents, got 0.125$"),
        ([0, 1], (100, 20, 50), ValueError, r"^chips\[0\] must be greater than 0, got 0$"),
        ([1], (100, 20, float("inf")), ValueError, "^max_loss must be finite"),
        ([100, 1], (100, 20.001, 50), ValueError, "^goal must be a whole number of cents"),
        ([], (100, 20, 50), ValueError, "^chips must not be empty$"),
        (["1"], (100, 20, 50), TypeError, r"^chips\[0\] must be a number, got str$"),
    ],
)
def test_bad_chips_and_amounts(chips, amounts, error, message):
    with pytest.raises(error, match=message):
        exact_optimal_base_unit(chips, *amounts)


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((-0.01,), ValueError, "^percentage must be between 0 and 100, got -0.01$"),
        ((100.5,), ValueError, "^percentage must be between 0 and 100"),
        ((float("nan"),), ValueError, "^percentage must be between 0 and 100, got nan$"),
        (("70",), TypeError, "^percentage must be a number, got str$"),
        ((70, 0), ValueError, "^plays must be greater than 0, got 0$"),
        ((70, 10.5), TypeError, "integer"),
        ((70, True), TypeError, "^plays must be an int, got bool$"),
    ],
)
def test_bad_interval_arguments(args, error, message):
    with pytest.raises(error, match=message):
        estimate_interval(*args)


# --- Installed and typed ------------------------------------------------------------------
def test_installed_module_imports_alone(fresh, tmp_path):
    r = fresh(
        """
        import sys
        from verrow_odds import exact_chance
        print(exact_chance(1, 100, 23, 13), "Verrow" in sys.modules)
    """,
        pythonpath=[],
        cwd=str(tmp_path),
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == [repr(100 * HIT), "False"]


def test_types_reach_the_type_checker(tmp_path):
    pytest.importorskip("mypy")
    script = tmp_path / "page.py"
    script.write_text(
        "from verrow_odds import exact_chance, exact_optimal_base_unit, estimate_interval\n"
        "chance: float = exact_chance(0.5, 500, 50, 200)\n"
        "low, high = estimate_interval(chance)\n"
        "unit, best = exact_optimal_base_unit([0.5, 1.0], 500, 50, 200)\n"
        "wrong: str = unit\n"
    )
    report = mypy_report(script)
    assert 'page.py:5: error: Incompatible types in assignment (expression has type "float"' in report
    assert "Found 1 error" in report
