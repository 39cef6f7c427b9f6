"""The configured strategy's odds around one setting, for the page to compare: every chip of
the table, about ten goals and about ten loss limits, and the stakes that the play places.

Each figure is strategy_odds' exact answer for the changed setting, everything else as
configured.  A chip that the amounts rule out (the eligibility rule of the estimates:
chip <= goal, chip <= initial balance, chip <= loss limit) or whose stakes give no play
that ends is "ineligible"; one whose chain is beyond what is solved is "beyond_bound"; both
come with a note and no odds.
"""

from __future__ import annotations

import dataclasses
import functools
import math
import os
import time
from collections.abc import Callable, Iterable, Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import TypeVar

from .settings import Number, number, read_options
from .strategy import ChainTooLarge, StrategyOdds, strategy_best_base_unit, strategy_odds
from .stretches import one_blas_thread

__all__ = [
    "ChipOdds",
    "StrategySweeps",
    "Sweep",
    "SweepRow",
    "goal_values",
    "least_loss_chip",
    "loss_values",
    "stake_sequence",
    "strategy_sweeps",
]

GOAL_STEPS = 10  # goals: the current goal times 1/4, 2/4, ... 10/4
LOSS_STEPS = 10  # loss limits: the starting balance times 1/10 ... 10/10, and the current one
# Figures solved at once, each in a thread of its own: numpy's and scipy's solves let the
# others run. Each chain keeps at most MAX_MEMORY, so the sweeps keep at most SOLVERS times that.
SOLVERS = 3
QUICK_SECONDS = 0.02  # a figure solved faster than this: the next is solved in the same thread

T = TypeVar("T")


@dataclass(frozen=True)
class ChipOdds:
    chip: float
    status: str  # "ok", "ineligible" or "beyond_bound"
    note: str | None  # why there are no odds (status other than "ok")
    odds: StrategyOdds | None


@dataclass(frozen=True)
class SweepRow:
    value: float
    odds: StrategyOdds | None
    note: str | None  # why there are no odds


@dataclass(frozen=True)
class Sweep:
    values: list[float]
    current: int | None  # the position of the configured value in `values`
    rows: list[SweepRow]


@dataclass(frozen=True)
class StrategySweeps:
    chips: list[ChipOdds]  # in the table's order
    goals: Sweep
    losses: Sweep
    stakes: list[float]  # one side's stakes in the order the play reaches them
    largest_stake: float
    stake_over_table_max: bool


def best_chip(chips: Sequence[ChipOdds]) -> tuple[float | None, float]:
    """The first chip of the highest chance, an ineligible chip counting 0.0 and a chip beyond
    the bound taking no part (the rule of strategy_best_base_unit); (None, 0.0) when no chip
    has odds."""
    if all(c.odds is None for c in chips):
        return None, 0.0
    best, chance = chips[0].chip, -1.0
    for c in chips:
        if c.status != "beyond_bound" and (won := 0.0 if c.odds is None else c.odds.won) > chance:
            best, chance = c.chip, won
    return best, chance


def least_loss_chip(chips: Sequence[ChipOdds]) -> ChipOdds | None:
    """The first chip of the smallest expected loss: the highest expected final balance (every
    chip's play starts from the same balance), among the chips that have odds; an ineligible
    chip, which no play stakes, and a chip beyond the bound take no part.  None when no chip
    has odds."""
    least: ChipOdds | None = None
    highest = -math.inf
    for c in chips:
        if c.odds is not None and c.odds.expected_final_balance > highest:
            least, highest = c, c.odds.expected_final_balance
    return least


def stake_sequence(options: Sequence[object], base_unit: float) -> list[float]:
    """One side's stakes, in money, in the order a run of losses reaches them: base_unit times
    each progression element, rounded to 2 decimals, up to the reset (or the whole
    progression, whose last stake then repeats)."""
    o = read_options(options)
    steps = min(o.reset, len(o.progression)) if o.reset > 0 else len(o.progression)
    return [round(base_unit * p, 2) for p in o.progression[:steps]]


def goal_values(goal: float) -> list[float]:
    """The goals of the sweep, in cents (amounts below a cent apart are one)."""
    return sorted({v for k in range(1, GOAL_STEPS + 1) if (v := round(goal * k / 4, 2)) > 0})


def loss_values(initial_balance: float, max_loss: float) -> list[float]:
    """The loss limits of the sweep, the configured one among them, in cents."""
    steps = {v for k in range(1, LOSS_STEPS + 1) if (v := round(initial_balance * k / LOSS_STEPS, 2)) > 0}
    return sorted(steps | {round(max_loss, 2)})


class _Budget:
    """The time that the sweeps may take: once it is spent, what is left is not solved."""

    def __init__(self, seconds: float | None) -> None:
        self.seconds = seconds
        self.end = math.inf if seconds is None else time.perf_counter() + seconds

    def note(self) -> str | None:
        """Why the next figure is not solved, once the time is spent."""
        if time.perf_counter() < self.end:
            return None
        return f"not solved: the sweeps took their {self.seconds:g} s"


def _chip(
    options: Sequence[object],
    chip: float,
    amounts: tuple[float, float, float],
    table_max: float | None,
    history: list[object] | None,
    budget: _Budget,
    limits: tuple[float | None, float | None],
) -> ChipOdds:
    if note := budget.note():
        return ChipOdds(chip, "beyond_bound", note, None)
    try:
        _, _, ((_, odds),) = strategy_best_base_unit(
            options, [chip], *amounts, table_max=table_max, history=history, max_cost=limits[0], max_memory=limits[1]
        )
    except ChainTooLarge as e:
        odds = e
    except ValueError as e:
        return ChipOdds(chip, "ineligible", str(e), None)
    if isinstance(odds, ChainTooLarge):  # strategy_best_base_unit marks such a chip
        return ChipOdds(
            chip, "beyond_bound", f"its chain has {odds.states:,} states, beyond what is solved exactly", None
        )
    if odds is None:
        return ChipOdds(chip, "ineligible", "the chip is above the goal, the starting balance or the loss limit", None)
    return ChipOdds(chip, "ok", None, odds)


def _in_parallel(tasks: Sequence[Callable[[], T]]) -> list[T]:
    """Each task's result, in the tasks' order; they start in that order. While they take less
    than QUICK_SECONDS each they run here, one after the other (threads would wait on each
    other's interpreter steps for longer); after the first that takes more, SOLVERS at a time.
    An error of a task is raised here, and the tasks not started by then never start."""
    results: list[T] = []
    workers = min(SOLVERS, os.cpu_count() or 1)
    while len(results) < len(tasks):
        start = time.perf_counter()
        results.append(tasks[len(results)]())
        if workers > 1 and time.perf_counter() - start > QUICK_SECONDS:
            break
    rest = tasks[len(results) :]
    if not rest:
        return results
    pool = ThreadPoolExecutor(workers, thread_name_prefix="verrow-sweeps")
    try:
        futures = [pool.submit(task) for task in rest]
        return results + [f.result() for f in futures]
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def _row(value: float, odds_at: Callable[[float], StrategyOdds], budget: _Budget) -> SweepRow:
    if note := budget.note():
        return SweepRow(value, None, note)
    try:
        return SweepRow(value, odds_at(value), None)
    except ValueError as e:
        return SweepRow(value, None, str(e))


def _sweep(values: list[float], current: float, rows: list[SweepRow]) -> Sweep:
    rounded = round(current, 2)
    return Sweep(values, values.index(rounded) if rounded in values else None, rows)


def strategy_sweeps(
    options: Sequence[object],
    base_unit: Number,
    chips: Iterable[Number],
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    table_max: Number | None = None,
    history: Iterable[object] | None = None,
    seconds: float | None = None,
    max_cost: float | None = None,
    max_memory: float | None = None,
) -> StrategySweeps:
    """The odds of the play configured by `options` and these amounts (arguments as
    strategy_odds takes them) for each of the table's `chips`, for GOAL_STEPS goals and about
    LOSS_STEPS loss limits, with its stakes against the table's limit.  With `seconds`, what
    is left once they have passed (chips first, then the configured setting, the other goals
    and the other loss limits, SOLVERS at a time) is not solved and says so in its note (a
    chip's status is then "beyond_bound").  `max_cost` and `max_memory` are each solve's
    budget, as strategy_odds takes them."""
    # the amounts as the ints and floats they stand for (numpy's too), each named if it is none
    unit, start, target, loss = (
        number(name, value)
        for name, value in (
            ("base_unit", base_unit),
            ("initial_balance", initial_balance),
            ("goal", goal),
            ("max_loss", max_loss),
        )
    )
    table_chips = [number(f"chips[{k}]", c) for k, c in enumerate(chips)]
    limit = None if table_max is None else number("table_max", table_max, "a number or None")
    return _sweeps(
        options,
        unit,
        table_chips,
        start,
        target,
        loss,
        table_max=limit,
        history=history,
        seconds=seconds,
        limits=(max_cost, max_memory),
    )


def _sweeps(
    options: Sequence[object],
    base_unit: float,
    chips: Iterable[float],
    initial_balance: float,
    goal: float,
    max_loss: float,
    *,
    table_max: float | None,
    history: Iterable[object] | None,
    seconds: float | None,
    limits: tuple[float | None, float | None],
) -> StrategySweeps:
    max_cost, max_memory = limits
    recent = None if history is None else list(history)
    amounts = (initial_balance, goal, max_loss)
    budget = _Budget(seconds)
    stakes = stake_sequence(options, base_unit)
    largest = max(stakes, default=0.0)
    goals, losses = goal_values(goal), loss_values(initial_balance, max_loss)
    here = (round(goal, 2), round(max_loss, 2))  # the configured setting: in each sweep, solved once
    with one_blas_thread():  # held once for all the threads' solves
        chip_odds = _in_parallel(
            [functools.partial(_chip, options, c, amounts, table_max, recent, budget, limits) for c in chips]
        )
        known = next((c.odds for c in chip_odds if c.chip == base_unit and c.odds is not None), None)

        def odds_at(goal: float, max_loss: float) -> StrategyOdds:
            if known is not None and (round(goal, 2), round(max_loss, 2)) == here:
                return known
            return strategy_odds(
                options,
                base_unit,
                initial_balance,
                goal,
                max_loss,
                table_max=table_max,
                history=recent,
                max_cost=max_cost,
                max_memory=max_memory,
            )

        def at_goal(value: float) -> StrategyOdds:
            return odds_at(value, max_loss)

        def at_loss(value: float) -> StrategyOdds:
            return odds_at(goal, value)

        # the configured setting first, then the other goals and the other loss limits in order
        rows = _in_parallel(
            [functools.partial(_row, here[0], at_goal, budget)]
            + [functools.partial(_row, v, at_goal, budget) for v in goals if v != here[0]]
            + [functools.partial(_row, v, at_loss, budget) for v in losses if v != here[1]]
        )
    configured, others = rows[0], iter(rows[1:])
    goal_rows = [configured if v == here[0] else next(others) for v in goals]
    loss_rows = [dataclasses.replace(configured, value=v) if v == here[1] else next(others) for v in losses]
    return StrategySweeps(
        chip_odds,
        _sweep(goals, goal, goal_rows),
        _sweep(losses, max_loss, loss_rows),
        stakes,
        largest,
        table_max is not None and largest > table_max,
    )
