"""The exact chance that the simulated play reaches its goal.

The simulated play stakes a fixed 13 numbers of a single-zero wheel (13 hits in 37)
with Fibonacci multipliers 1, 1, 2, 3, 5, ... that rise after a miss and restart after
a hit; it ends when the balance reaches the target (initial balance + goal) or when the
next stake would take it below the loss floor (initial balance - max loss).

In whole cents this play is a finite Markov chain.  Its states are the balances at the
start of a progression (the initial balance and every balance right after a hit).  From
such a balance b a run of j misses followed by a hit leads to b + d_j base units, with
probability (24/37)**j * 13/37, where d_j = 23 F_j - 13 (F_0 + ... + F_{j-1}) is 23, 10,
20, 17, 24, 28, 39, ...; a run of misses that exhausts the room above the floor ends the
play with "no".  Every d_j is positive, so the chain only climbs: each state depends on
states above it, and one sweep down from the target solves the (triangular) system
exactly, up to the rounding of the double sums (a relative error below the number of
states times 2**-53).

Only two whole numbers of base units matter: the room above the floor,
floor(max_loss / base_unit), and the distance to the target, ceil(goal / base_unit).
The states are the balances from the initial one up to the target: about
goal / base_unit of them.

Amounts are exact cents.  A float counts as c cents when it is the double nearest to
c / 100 (what float("12.34") gives); ints, Fractions and Decimals count by their exact
value.

Where the interpreter's floating-point play differs: Verrow's simulator keeps float
amounts as doubles and never rounds the balance (only the credit of a hit), so after
some spins a balance whose exact value is a whole number of cents carries a rounding
error of a few units in its last place.  When the exact balance equals a limit (the
target, or the loss floor plus the next stake, which is computed as
floor + (13 * base_unit) * F), the double may fall on either side of it, and that play
then stops where the cents play goes on, or goes on where it stops.  Away from such
ties the two plays are the same.  Amounts that doubles hold exactly and add exactly
(whole numbers, or multiples of a power-of-two fraction such as 0.5 or 0.25, below
2**47) have no such ties: the float play and this chain agree exactly.
"""

from __future__ import annotations

import math
import numbers
import operator
import sys
from collections.abc import Iterable
from typing import TYPE_CHECKING, Any, TypeAlias, TypeVar, cast

import numpy as np

if TYPE_CHECKING:
    from decimal import Decimal
    from fractions import Fraction

from .live import WARM_UP_READS, Ledger, PhaseReader, Spin, play_phase, warm_up
from .settings import Number, number
from .simulation import GENERATOR, MAX_PLAYS, StrategySimulation, strategy_simulation
from .strategy import (
    MAX_COST,
    MAX_MEMORY,
    MAX_STATES,
    MAX_WORK,
    ChainTooLarge,
    Phase,
    SidePhase,
    StateOdds,
    StrategyOdds,
    StrategySolution,
    start_phase,
    strategy_best_base_unit,
    strategy_odds,
    strategy_solution,
)
from .sweeps import ChipOdds, StrategySweeps, Sweep, SweepRow, best_chip, least_loss_chip, strategy_sweeps

__all__ = [
    "Amount",
    "Number",
    "exact_chance",
    "exact_optimal_base_unit",
    "estimate_interval",
    "MAX_COST",
    "MAX_MEMORY",
    "MAX_STATES",
    "MAX_WORK",
    "ChainTooLarge",
    "StrategyOdds",
    "strategy_odds",
    "strategy_best_base_unit",
    "Phase",
    "SidePhase",
    "StateOdds",
    "StrategySolution",
    "start_phase",
    "strategy_solution",
    "Ledger",
    "PhaseReader",
    "Spin",
    "play_phase",
    "warm_up",
    "WARM_UP_READS",
    "GENERATOR",
    "MAX_PLAYS",
    "StrategySimulation",
    "strategy_simulation",
    "ChipOdds",
    "StrategySweeps",
    "Sweep",
    "SweepRow",
    "best_chip",
    "least_loss_chip",
    "strategy_sweeps",
]

# int is a float to the type checker, and so is bool, which the functions refuse at run time
Amount: TypeAlias = "Number | Decimal | Fraction"
_Chip = TypeVar("_Chip", bound=Amount)

# The two-sided 95% quantile of the standard normal distribution.
Z95 = 1.959963984540054


# --- Amounts in cents -------------------------------------------------------------------
# Whole-number arithmetic only: decimal and fractions cost a few ms to import, and the
# interpreter's int / int is correctly rounded.
def _exact(name: str, value: object) -> int | float | Decimal | Fraction:
    """`value` as the number it stands for: a Decimal or a Fraction as it is, anything else as
    settings.number reads it (numpy's integers and floats taken, bool refused)."""
    decimal = sys.modules.get("decimal")  # no Decimal exists before it is imported
    if decimal is not None and isinstance(value, decimal.Decimal):
        return value  # type: ignore[no-any-return]
    if isinstance(value, numbers.Rational) and not isinstance(value, numbers.Integral):
        return cast("Fraction", value)
    return number(name, value)


def _cents(name: str, value: object) -> int:
    """`value` as a whole number of cents, or a ValueError naming the argument."""
    value = _exact(name, value)
    if isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError(f"{name} must be finite, got {value!r}")
        n, d = value.as_integer_ratio()
        cents = (200 * n + d) // (2 * d)  # the whole number nearest to 100 * value
        if cents / 100 != value:
            raise ValueError(f"{name} must be a whole number of cents, got {value!r}")
        return cents
    if isinstance(value, (int, numbers.Rational)):
        n, d = value.numerator, value.denominator
    else:  # a Decimal
        if not value.is_finite():
            raise ValueError(f"{name} must be finite, got {value!r}")
        n, d = value.as_integer_ratio()
    if (100 * n) % d:
        raise ValueError(f"{name} must be a whole number of cents, got {value!r}")
    return 100 * n // d


# --- The chain ----------------------------------------------------------------------------
def _runs(top: int) -> tuple[list[int], list[int]]:
    """The runs of misses ending in a hit that a state below `top` can play.

    Returns the climbs d_j (in base units) and the thresholds t_k = 13 * (F_0 + ... +
    F_{k-1}): a state with y base units above the floor plays the runs j < K(y), where
    K(y) is the number of thresholds t_k <= y (the k-th stake fits).
    """
    climbs, thresholds = [], []
    f, f_next = 1, 1  # F_j, F_{j+1}, from F_0 = F_1 = 1
    staked = 0  # F_0 + ... + F_{j-1}
    while (threshold := 13 * (staked + f)) < top:
        climbs.append(23 * f - 13 * staked)
        thresholds.append(threshold)
        staked += f
        f, f_next = f_next, f + f_next
    return climbs, thresholds


def _chance(room: int, distance: int) -> float:
    """The probability of reaching the target from `room` base units above the loss
    floor, `distance` base units below the target (distance > 0)."""
    climbs, thresholds = _runs(room + distance)
    if not thresholds or thresholds[0] > room:
        return 0.0  # the first stake does not fit
    # a run of j misses and a hit: (24/37)**j * 13/37, correctly rounded
    weights = np.array([13 * 24**j / 37 ** (j + 1) for j in range(len(climbs))])
    d = np.array(climbs, dtype=np.int64)
    # chance[i]: from room + i units above the floor; chance[distance] stands for every
    # balance at or above the target.
    chance = np.empty(distance + 1)
    chance[distance] = 1.0
    # Every climb is at least min(d) = 10 (23 when only the first run fits), so a block
    # of that many states depends only on the states above it.
    block = int(d.min())
    rows = np.arange(block)[:, None]
    # Regions of states that play the same runs, from the top down.
    hi = distance
    for k in range(len(thresholds), 0, -1):
        lo = max(thresholds[k - 1] - room, 0)
        if lo >= hi:
            continue
        offsets = rows + d[:k]
        w = weights[:k]
        top = hi
        while top > lo:
            bottom = max(top - block, lo)
            index = np.minimum(offsets[: top - bottom] + bottom, distance)
            chance[bottom:top] = chance[index] @ w
            top = bottom
        hi = lo
        if hi == 0:
            break
    return float(chance[0])


# --- The functions ------------------------------------------------------------------------
def exact_chance(base_unit: Amount, initial_balance: Amount, goal: Amount, max_loss: Amount) -> float:
    """The probability, as a percentage (0 to 100, not rounded), that the simulated play
    of these amounts ends with "yes"."""
    unit = _unit_cents("base_unit", base_unit)
    gain, loss = _limits_cents(initial_balance, goal, max_loss)
    return _percentage(unit, gain, loss)


def _unit_cents(name: str, base_unit: Amount) -> int:
    unit = _cents(name, base_unit)
    if unit <= 0:
        raise ValueError(f"{name} must be greater than 0, got {base_unit!r}")
    return unit


def _limits_cents(initial_balance: Amount, goal: Amount, max_loss: Amount) -> tuple[int, int]:
    """The goal and the loss limit in cents, once the initial balance is known to be in cents too."""
    _cents("initial_balance", initial_balance)  # moves the chain, changes no chance
    return _cents("goal", goal), _cents("max_loss", max_loss)


def _percentage(unit: int, gain: int, loss: int) -> float:
    if gain <= 0:
        return 100.0  # the target is reached before a spin
    room = loss // unit  # stakes of whole units above the floor
    distance = -(-gain // unit)  # whole units up to the target
    return 100.0 * _chance(room, distance)


def exact_optimal_base_unit(
    chips: Iterable[_Chip], initial_balance: Amount, goal: Amount, max_loss: Amount
) -> tuple[_Chip, float]:
    """The chip with the highest exact chance, and that chance.

    Like Verrow_Optimal_Base_Unit: a chip is estimated only when chip <= goal,
    chip <= initial_balance and chip <= max_loss (tested in this order); the others
    count 0.0.  Among equal best chances the first chip in the given order wins, so
    when the best chance is 0.0 the first chip is returned, eligible or not.  The
    chances are compared unrounded; chips whose plays are the same chain (the same
    whole base units of room and of distance to the target) get equal chances.
    """
    gain, loss = _limits_cents(initial_balance, goal, max_loss)
    units = list(chips)
    if not units:
        raise ValueError("chips must not be empty")
    best_index, best = 0, None
    for k, chip in enumerate(units):
        value: Any = _exact(f"chips[{k}]", chip)  # named if it is no number; compared as Python compares numbers
        if value <= goal and value <= initial_balance and value <= max_loss:
            chance = _percentage(_unit_cents(f"chips[{k}]", chip), gain, loss)
        else:
            chance = 0.0
        if best is None or chance > best:
            best_index, best = k, chance
    assert best is not None
    return units[best_index], best


def estimate_interval(percentage: float, plays: int = 10000) -> tuple[float, float]:
    """The 95% (Wilson score) interval, in percent, of the true chance behind an
    estimate of `percentage` from `plays` independent simulated plays."""
    if isinstance(percentage, bool) or not isinstance(percentage, numbers.Real):
        raise TypeError(f"percentage must be a number, got {type(percentage).__name__}")
    share = float(percentage) / 100.0
    if not 0.0 <= share <= 1.0:
        raise ValueError(f"percentage must be between 0 and 100, got {percentage!r}")
    if isinstance(plays, bool):
        raise TypeError("plays must be an int, got bool")
    n = operator.index(plays)
    if n <= 0:
        raise ValueError(f"plays must be greater than 0, got {plays!r}")
    z2 = Z95 * Z95
    scale = 1.0 + z2 / n
    centre = (share + z2 / (2 * n)) / scale
    half = Z95 * math.sqrt(share * (1.0 - share) / n + z2 / (4.0 * n * n)) / scale
    return max(0.0, centre - half) * 100.0, min(1.0, centre + half) * 100.0
