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
from typing import Any, TypeVar

import numpy as np

from . import lu
from .bound import _MAX_PHASES, MAX_STATES, MAX_WORK, _budget, _choose, _lu_cost, _stretches_cost
from .chain import _cycle_stops, _lump_sides, _phase_moves
from .settings import Number, number, read_options
from .strategy import (
    _LU_DRIFT,
    ChainTooLarge,
    StrategyOdds,
    _odds,
    _play_chain,
    strategy_best_base_unit,
    strategy_odds,
)
from .stretches import one_blas_thread

__all__ = [
    "SOLVERS",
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
# others run. Each chain keeps at most MAX_MEMORY, so the sweeps keep at most SOLVERS times that
# (public: a caller that bounds a process's memory, as the page's estimate workers, counts on it),
# beside the one LU of the figures solved together (250 MB of peak memory on the page's mode 2 defaults).
SOLVERS = 3
QUICK_SECONDS = 0.02  # a figure solved faster than this: the next is solved in the same thread
# The figures that one factorisation answers are solved together (off: each by itself, as
# bench/sweeps.py compares them).
SOLVE_TOGETHER = True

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


# The figures are solved together where the one factorisation's steps, its fill counted
# (bound._lu_cost), are within this many times one solve's budget: it answers up to
# about 28 figures, each of which would take up to the whole budget by itself.
_TOGETHER_BUDGETS = 4.0


def _lumped_moves(chain: Any) -> Any:
    pm = _phase_moves(chain)
    return _lump_sides(chain, pm)[0] if chain.o.mode2 else pm


def _stops(chain: Any, pm: Any) -> np.ndarray:
    t = np.arange(chain.levels)
    balance = (chain.c0 + chain.grid * (chain.t_lo + t)).astype(np.float64) / 100.0
    return _cycle_stops(chain, pm, balance)


def _same_moves(big: Any, big_pm: Any, big_stops: np.ndarray, chain: Any) -> Any:
    """The chain's phase moves (as _moves takes them) where its moves in grid steps and its
    stop tests at each level above its lowest balance are big's (then its chain is a leading
    block of big's), else None."""
    if chain.levels == 0 or chain.method == "at_once" or chain.levels > big.levels:
        return None
    pm = _lumped_moves(chain)
    if pm.phases != big_pm.phases or not (
        np.array_equal(pm.tested, big_pm.tested) and np.array_equal(pm.over, big_pm.over)
    ):
        return None
    for (p, dt, nxt), (big_p, big_dt, big_nxt) in zip(pm.events, big_pm.events):
        if p != big_p or not (np.array_equal(dt, big_dt) and np.array_equal(nxt, big_nxt)):
            return None
    return pm if np.array_equal(_stops(chain, pm), big_stops[: chain.levels]) else None


Setting = tuple[float, float, float]  # base unit, goal, loss limit


@dataclass
class _Together:
    """The figures that one sparse LU answers (lu._nested): `big`, the chain with the most
    balances, holds in grid steps from its lowest balance the chain of every setting whose
    moves and stop tests are the same at each of its levels (the other chips' too, where
    their stakes are the same multiples of their grid)."""

    big: Any
    figures: list[tuple[Setting, Any, tuple[int, int, int]]]  # setting, chain, lu._nested's figure

    def settings(self) -> set[Setting]:
        return {setting for setting, _, _ in self.figures}

    def solve(self) -> dict[Setting, StrategyOdds]:
        """The figures' odds; one whose shares drift past _LU_DRIFT is left out."""
        try:
            found, _ = lu._nested(self.big, [f for _, _, f in self.figures])
        except ValueError:  # pivoted: no figure is answered
            return {}
        finally:
            self.big.moves = self.big.reach = None
        solved = {}
        for (setting, chain, _), (finals, spins, states, room) in zip(self.figures, found):
            if abs(math.fsum(finals.values()) - 1) <= _LU_DRIFT:
                shares = {k + chain.t_lo: p for k, p in finals.items()}  # grid steps from the start
                solved[setting] = _odds(chain, shares, spins, states, solver="lu", room=room)
        return solved


def _admitted(chain: Any) -> bool:
    """strategy_odds would solve the chain within its budget: the stretches' estimate (a few
    ms) where it is within, else the bound's choice (which may count the LU's reach)."""
    if chain.phases <= _MAX_PHASES:
        steps, kept = _stretches_cost(chain)
        if steps <= chain.max_cost and kept <= chain.max_memory:
            return True
    try:
        _choose(chain, "base_unit")
    except ChainTooLarge:
        return False
    finally:
        chain.moves = chain.reach = None
    return True


def _together(
    options: Sequence[object],
    settings: Sequence[Setting],
    initial_balance: float,
    table_max: float | None,
    history: list[object] | None,
    limits: tuple[float | None, float | None],
) -> _Together | None:
    """The settings that one factorisation answers, the first setting's base unit's chain
    holding them where its LU is within _TOGETHER_BUDGETS budgets; None where fewer than two
    are.  The others (refused by the options, the amounts or the budget, ended by their first
    cycle, other moves) are left out: strategy_odds answers or refuses each by itself."""
    budget = _budget(*limits)
    max_cost = budget[0]
    chains = []
    for setting in settings:
        try:
            chain = _play_chain(options, setting[0], initial_balance, setting[1], setting[2], table_max, history)
        except ValueError:
            continue
        if chain.levels == 0 or chain.method == "at_once" or chain.phases > MAX_STATES:
            continue
        # only what strategy_odds would solve within the budget: a setting that it refuses is
        # refused here too, whatever the factorisation could answer
        chain.max_cost, chain.max_memory = budget
        if _admitted(chain):
            chains.append((setting, chain))
    if len(chains) < 2:
        return None
    # the configured base unit's chain with the most balances whose LU is within the budget
    # holds the others (a chip's chain only where none of those is)
    for _, big in sorted(chains, key=lambda c: (c[0][0] != settings[0][0], -c[1].levels)):
        big.max_cost = _TOGETHER_BUDGETS * max_cost
        if big.lu_states <= MAX_STATES and big.lu_states * big.lu_band <= MAX_WORK and _lu_cost(big) <= big.max_cost:
            break
        big.moves = big.reach = None
    else:
        return None
    big_pm = _lumped_moves(big)
    big_stops = _stops(big, big_pm)
    figures = []
    for setting, chain in chains:
        pm = _same_moves(big, big_pm, big_stops, chain)
        if pm is not None:
            figures.append((setting, chain, (chain.levels, -chain.t_lo, pm.start)))
    if len(figures) < 2:
        big.moves = big.reach = None
        return None
    return _Together(big, figures)


def _row(
    value: float, odds_at: Callable[[float], StrategyOdds], budget: _Budget, known: dict[float, StrategyOdds]
) -> SweepRow:
    if value in known:  # solved with the others of its sweep
        return SweepRow(value, known[value], None)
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
    chips = list(chips)
    with one_blas_thread():  # held once for all the threads' solves
        # the figures that one factorisation answers, the configured setting first, solved in
        # a thread of their own while the chips that it does not answer are solved one by one
        settings = [(base_unit, *here)]
        settings += [(c, *here) for c in chips if c <= goal and c <= initial_balance and c <= max_loss]
        settings += [(base_unit, v, here[1]) for v in goals] + [(base_unit, here[0], v) for v in losses]
        plan = None
        if SOLVE_TOGETHER and budget.note() is None:
            plan = _together(options, list(dict.fromkeys(settings)), initial_balance, table_max, recent, limits)
        planned = set() if plan is None else plan.settings()
        together: dict[Setting, StrategyOdds] = {}
        pool = ThreadPoolExecutor(1, thread_name_prefix="verrow-sweeps") if plan is not None else None
        try:
            solving = None if pool is None or plan is None else pool.submit(plan.solve)

            def chip_task(c: float) -> Callable[[], ChipOdds]:
                return functools.partial(_chip, options, c, amounts, table_max, recent, budget, limits)

            alone = [c for c in chips if (c, *here) not in planned]
            by_itself = dict(zip(alone, _in_parallel([chip_task(c) for c in alone])))
            if solving is not None:
                together = solving.result()
        finally:
            if pool is not None:
                pool.shutdown(wait=True, cancel_futures=True)
        missed = [c for c in chips if c not in by_itself and (c, *here) not in together]
        by_itself.update(zip(missed, _in_parallel([chip_task(c) for c in missed])))
        chip_odds = [
            ChipOdds(c, "ok", None, together[(c, *here)]) if (c, *here) in together else by_itself[c] for c in chips
        ]
        known = next((c.odds for c in chip_odds if c.chip == base_unit and c.odds is not None), None)
        known = together.get((base_unit, *here), known)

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

        by_goal = {v: odds for (u, v, loss), odds in together.items() if u == base_unit and loss == here[1]}
        by_loss = {v: odds for (u, g, v), odds in together.items() if u == base_unit and g == here[0]}
        # the configured setting first, then the other goals and the other loss limits in order
        rows = _in_parallel(
            [functools.partial(_row, here[0], at_goal, budget, by_goal)]
            + [functools.partial(_row, v, at_goal, budget, by_goal) for v in goals if v != here[0]]
            + [functools.partial(_row, v, at_loss, budget, by_loss) for v in losses if v != here[1]]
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
