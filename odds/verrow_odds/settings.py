"""The Python reading of a play's settings: the option list as the spin cycles derive it,
the history as the start reads it, and the amounts as the live play rounds them.

Every solver and simulation of the configured play reads its settings here, so that each
refuses the same option lists and amounts with the same errors: read_options for the option
list, read_amounts for the base unit, the balance, the limits, the table's limit and the
stakes that the progression gives.  These names are the package's own (verrow_odds.__all__
does not list them).
"""

from __future__ import annotations

import math
import numbers
import re
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import Any, TypeAlias

import numpy as np

__all__ = [
    "AMOUNT_LIMIT",
    "Amounts",
    "Number",
    "Options",
    "amount",
    "cents",
    "column",
    "dozen",
    "normalize",
    "number",
    "pair",
    "read_amounts",
    "read_options",
    "start_misses",
    "target",
]

# Amounts up to this many units are exact in cents on doubles.
AMOUNT_LIMIT = 10**12

_FALLBACK = (1.0, 1.0, 2.0, 3.0, 5.0, 8.0)  # the spin cycles' own progression
_MODE2_WORDS = ("mode 2", "mode2", "2")


# --- Options, as the spin cycles derive them ---------------------------------------------
@dataclass
class Options:
    mode2: bool
    dozens: bool  # mode 1: the family
    play: str  # mode 1: "first", "second", "third" or "ftw"
    pair_key: str  # mode 2
    progression: list[float]
    wait: int
    reset: int


def _text(value: object) -> str:
    return str(value).strip().lower()


def _progression(item: object) -> list[float]:
    if not isinstance(item, (list, tuple)):
        return list(_FALLBACK)
    try:
        return [float(v) for v in list(item)]
    except Exception:  # the cycles fall back on an error of any kind
        return list(_FALLBACK)


def _count(options: Sequence[object], k: int) -> int:
    if len(options) <= k:
        return 0
    try:
        n = int(options[k])  # type: ignore[call-overload]
    except (TypeError, ValueError, OverflowError) as e:  # int(): the live play fails there too
        raise ValueError(f"options[{k}]: {e}") from None
    return max(n, 0)


def read_options(options: object) -> Options:
    """The option list as the spin cycles read it (ValueError for one that they cannot read)."""
    if not isinstance(options, (list, tuple)) or not options:
        raise ValueError(f"options must be a non-empty option list, got {options!r}")
    mode2 = _text(options[0]) in _MODE2_WORDS
    if mode2:
        return Options(
            True,
            True,
            "ftw",
            _text(options[2]) if len(options) >= 3 else "ftw",
            _progression(options[1] if len(options) >= 2 else None),
            _count(options, 3),
            _count(options, 4),
        )
    if len(options) < 2:
        raise ValueError("options: a mode 1 list needs its family at position 2")
    play = _text(options[3]) if len(options) >= 4 else "ftw"
    play = next((w for w in ("first", "second", "third") if play.startswith(w)), "ftw")
    return Options(
        False,
        not _text(options[1]).startswith("col"),
        play,
        "ftw",
        _progression(options[2] if len(options) >= 3 else None),
        _count(options, 4),
        _count(options, 5),
    )


# --- The history, as the start reads it ----------------------------------------------------
def normalize(x: object) -> int:
    """A result as the play reads it: int(x), or -1."""
    try:
        return int(x)  # type: ignore[call-overload,no-any-return]
    except Exception:  # the play reads any result it cannot convert as -1
        return -1


def dozen(n: int) -> int:
    """The dozen (1-3) of a result, 0 for none."""
    return (n - 1) // 12 + 1 if 1 <= n <= 36 else 0


def column(n: int) -> int:
    """The column (1-3) of a result, 0 for none."""
    return (n - 1) % 3 + 1 if 1 <= n <= 36 else 0


def _tail_misses(recent: list[int], dozens: bool, target: int) -> int:
    count = 0
    for n in reversed(recent):
        if (dozen(n) if dozens else column(n)) == target:
            break
        count += 1
    return count


def target(recent: list[int], o: Options) -> int:
    """Mode 1: the dozen or column that a cycle stakes on after reading `recent`."""
    if o.play != "ftw":
        return ("first", "second", "third").index(o.play) + 1
    for n in reversed(recent):
        if cat := (dozen(n) if o.dozens else column(n)):
            return cat
    return 1


def pair(recent: list[int], key: str) -> tuple[int, int]:
    """Mode 2: the (dozen, column) that a cycle stakes on after reading `recent`."""
    if key == "ftw":
        d = c = 0
        for n in reversed(recent):
            d, c = d or dozen(n), c or column(n)
            if d and c:
                break
        return d or 1, c or 1
    m = re.search(r"d(\d)c(\d)", key)
    if m and m.group(1) in ("1", "2", "3") and m.group(2) in ("1", "2", "3"):
        return int(m.group(1)), int(m.group(2))
    return 1, 1


def start_misses(o: Options, history: Iterable[object] | None) -> tuple[int, ...]:
    """Each side's waiting count at the start (>= wait: the side stakes from the start)."""
    if o.wait == 0:
        return (0, 0) if o.mode2 else (0,)
    recent = [normalize(x) for x in history] if history is not None else []
    if not recent:
        return (0, 0) if o.mode2 else (0,)
    if o.mode2:
        d, c = pair(recent, o.pair_key)
        return _tail_misses(recent, True, d), _tail_misses(recent, False, c)
    return (_tail_misses(recent, o.dozens, target(recent, o)),)


# --- Amounts ---------------------------------------------------------------------------------
# A number that every function of the package takes as an amount: an int or a float, numpy's
# integers and floats among them (int is a float to the type checker, and so is bool, which
# number() refuses at run time).
Number: TypeAlias = float | np.integer[Any] | np.floating[Any]


def number(name: str, value: object, what: str = "a number") -> int | float:
    """`value` as the int or float it stands for: an int for an integer (numpy's too), a float
    for a float (numpy's too, and any other real that is not a fraction).  A bool (numpy's too)
    and anything else raise TypeError naming `name`: True is not an amount of 1.  The one rule
    of the package for what counts as a number."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be {what}, got bool")
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real) and not isinstance(value, numbers.Rational):
        return float(value)
    raise TypeError(f"{name} must be {what}, got {type(value).__name__}")


def amount(name: str, value: object) -> int | float:
    """`value` rounded to 2 decimals as the live play rounds it."""
    value = number(name, value)
    if isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError(f"{name} must be finite, got {value!r}")
        value = round(value, 2)
    if abs(value) > AMOUNT_LIMIT:
        raise ValueError(f"{name} must be at most {AMOUNT_LIMIT:.0e} in size, got {value!r}")
    return value


def cents(rounded: float) -> int:
    """The whole cents of an amount rounded to 2 decimals (the double nearest to them)."""
    if isinstance(rounded, int):
        return 100 * rounded
    n, d = rounded.as_integer_ratio()
    return (200 * n + d) // (2 * d)


@dataclass
class Amounts:
    """A play's amounts as the live play holds them, each checked."""

    unit: float  # the base unit (an int or a float)
    initial: int | float  # the starting balance, goal and loss limit, rounded to 2 decimals
    goal: int | float
    loss: int | float
    limit: float  # the table's largest stake (inf: none)
    stakes: list[float]  # per step of the progression, the stake rounded to 2 decimals


def read_amounts(
    o: Options,
    base_unit: object,
    initial_balance: object,
    goal: object,
    max_loss: object,
    table_max: object,
    unit_name: str = "base_unit",
) -> Amounts:
    """The amounts of a play of `o`, or the TypeError or ValueError that strategy_odds raises
    for them (`unit_name` names the base unit in the message)."""
    unit: float = number(unit_name, base_unit)
    if not math.isfinite(unit):
        raise ValueError(f"{unit_name} must be finite, got {base_unit!r}")
    if not unit > 0:
        raise ValueError(f"{unit_name} must be greater than 0, got {base_unit!r}")
    initial = amount("initial_balance", initial_balance)
    goal_r = amount("goal", goal)
    loss_r = amount("max_loss", max_loss)
    limit: float = math.inf
    if table_max is not None:
        limit = number("table_max", table_max, "a number or None")
        if not math.isfinite(limit):
            raise ValueError(f"table_max must be finite, got {table_max!r}")

    if not o.progression:
        raise ValueError("options: the progression is empty")
    stakes = []
    for p in o.progression:
        stake = round(unit * p, 2)
        if not math.isfinite(stake) or abs(stake) > AMOUNT_LIMIT:
            raise ValueError(f"options: the stake {base_unit!r} x {p!r} is not a finite amount")
        if stake < 0:
            raise ValueError(
                f"options: the stake {base_unit!r} x {p!r} rounds to {stake:.2f}; a stake cannot be below 0.00"
            )
        stakes.append(stake)
    return Amounts(unit, initial, goal_r, loss_r, limit, stakes)
