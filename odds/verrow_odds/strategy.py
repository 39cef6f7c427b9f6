"""The exact odds of the strategy as the player configured it.

`strategy_odds` answers for the live play of Verrow_Strategy with an option list (mode 1
or mode 2, any progression, waiting and reset), where `exact_chance` answers for the
simulated model (Fibonacci stakes on 13 numbers), whatever the player configured.

The model is a table at which every cycle can stake and reads one result, the results
independent and uniform on 0-36.  The play is then a Markov chain.  A state is the
balance at the top of a cycle with, per side (one in mode 1; the dozen and the column
in mode 2), either "waiting, m misses so far" or "staking, l lost stakes in a row".
Which results hit depends only on how many numbers a target covers (12 of 37; in
mode 2, 4 numbers lie in both the dozen and the column and 8 in only one of them), so
neither the target nor the history beyond its tail is part of the state.

Money is whole cents, rounded as the live play rounds it: the starting balance, goal and
loss limit to 2 decimals, each stake base_unit * progression[k] to 2 decimals, the
balance after each change to 2 decimals.  A balance is then always the double nearest
to its cents, so the stop tests and the closing check are made here on the same doubles
as in the live play (balance - stake < floor, balance >= target, stake <= table_max,
then balance < floor or balance >= target), ties at a limit included.

Every stake is a whole number of g cents, g the greatest common divisor of the stakes
that the progression can reach, so the balances of a play lie on the grid
initial + k g.  The chain holds the grid's balances from the loss floor up to the
target times the phases of the sides: (wait + L) in mode 1 and (wait + L)**2 in mode 2,
where L is the reset count, or the progression's length without a reset.


The modules: settings.py reads the option list and the amounts; chain.py builds the chain
and its moves; bound.py estimates each solver's work and memory and refuses what is beyond
them; lu.py and stretches.py are the two solvers; this module holds the public functions
and types.

Two solvers, the cheaper for each chain by the work that the settings alone give:
- a sparse LU solve of (I - Q)^T y = e_start (scipy's SuperLU) for the expected visits of
  each state reachable from the start, from which follow the distribution of the final
  balance and the expected number of results read (chains of up to MAX_STATES states and
  MAX_WORK states times band);
- the stretches of stretches.py, whose time does not grow with the number of balances
  (blocks of levels, a balance plus a share of the stakes lost in the current runs, joined
  by repeated doubling over the states at their seams).
A chain that both would take more than max_cost for (MAX_COST by default), or whose
stretches would keep more than max_memory (MAX_MEMORY) where the LU is beyond max_cost, is
refused before any work (ChainTooLarge, a ValueError naming the limit).  strategy_solution
adds the odds from every state.

Its length: the public functions and types of the exact odds, each with the preparation and
solve steps that only it uses; the option list, the chain, the LU and the bound are modules of
their own.
"""

from __future__ import annotations

import dataclasses
import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from . import lu
from .bound import MAX_COST, MAX_MEMORY, MAX_STATES, MAX_WORK, ChainTooLarge, _budget, _choose, _play_moves
from .chain import (
    _build,
    _Chain,
    _fold_waiting,
    _lu_phases,
    _never_ending,
    _outside_results,
    _phase_moves,
    _phase_moves_start,
    _reachable_phases,
    _refuse_never_ending,
    _stops_at_start,
)
from .settings import Number, Options, amount, cents, number, read_amounts, read_options, start_misses

__all__ = [
    "END_CAUSES",
    "MAX_COST",
    "MAX_MEMORY",
    "MAX_STATES",
    "MAX_WORK",
    "ChainTooLarge",
    "Phase",
    "SidePhase",
    "StateOdds",
    "StrategyOdds",
    "StrategySolution",
    "start_phase",
    "strategy_best_base_unit",
    "strategy_odds",
    "strategy_solution",
]


# What ends a play, the same words for the exact odds and the simulation: the goal (the
# balance reached the target), the room (the next stake would take the balance below the loss
# floor), the table's limit (a stake above it), the closing check (the balance below the
# floor after a result) and the play bound (a simulated play cut by its max_spins).
END_CAUSES = ("goal", "room", "table_limit", "closing_check", "play_bound")


@dataclass(frozen=True)
class StrategyOdds:
    """The exact odds of one configured play.

    `won`, `lost`, `tied` and `table_limit` are the percentages of plays that end with
    each outcome word (they sum to 100), words of the final balance alone: `lost` counts
    only a balance below the loss floor (which the stake test practically never lets a play
    reach), and a play stopped at the loss limit with a loss ends as "Table Limit", so the
    chance of a loss is `loss` and what ended the plays is `ended_by`; `expected_spins` is the mean number of results
    read until the end; `expected_final_balance` the mean final balance;
    `final_balances` maps each final balance (in whole cents) to its percentage;
    `states` is the number of states of the solved chain; `solver` the solver that answered:
    "lu" (the sparse LU), "stretches", or "none" (the first cycle ends the play: no chain
    is solved).  `loss` is the percentage of plays that end below their starting balance;
    `ended_by` maps each of END_CAUSES to the percentage of plays that it ends (a play that
    the room test and a stake above the limit would both stop is the room test's: it is made
    first).
    """

    won: float
    lost: float
    tied: float
    table_limit: float
    expected_spins: float
    expected_final_balance: float
    final_balances: dict[float, float] = field(hash=False)
    states: int = 0
    solver: str = "none"
    loss: float = 0.0
    ended_by: dict[str, float] | None = field(default=None, hash=False)


def _play_chain(
    options: object,
    base_unit: object,
    initial_balance: object,
    goal: object,
    max_loss: object,
    table_max: object,
    history: Iterable[object] | None,
    unit_name: str = "base_unit",
) -> _Chain:
    """The chain of the settings, or the error that refuses them (the options, the amounts, a
    play that never ends), its solver not yet chosen: what strategy_odds and
    strategy_simulation both refuse.  A play that starts outside its limits or that its first
    stop tests end is marked so (levels 0, method "at_once")."""
    o = read_options(options)
    chain = _build(o, read_amounts(o, base_unit, initial_balance, goal, max_loss, table_max, unit_name), history)
    if chain.levels == 0:  # ended by its first cycle, whatever its stakes
        return chain
    if chain.phases <= MAX_STATES:
        pm = _phase_moves(chain)
        if _stops_at_start(chain, pm):  # whatever the chain beyond it
            chain.method = "at_once"
            return chain
        if 0 in chain.stakes and (_never_ending(pm) & _reachable_phases(pm)).any():
            _refuse_never_ending("from its start")
    return chain


def _prepare(
    options: object,
    base_unit: object,
    initial_balance: object,
    goal: object,
    max_loss: object,
    table_max: object,
    history: Iterable[object] | None,
    unit_name: str = "base_unit",
    max_cost: object = None,
    max_memory: object = None,
) -> _Chain:
    budget = _budget(max_cost, max_memory)
    chain = _play_chain(options, base_unit, initial_balance, goal, max_loss, table_max, history, unit_name)
    chain.max_cost, chain.max_memory = budget
    if chain.levels > 0 and chain.method != "at_once":
        _choose(chain, unit_name)
    return chain


# The sparse LU's rounding leaves about 5.6e-17 of a row's probability per result read, so
# its shares' sum drifts with the expected number of results; the stretches' does not.  Where
# the LU's sum is off by more than this (a tenth of the 1e-9 points that the docs state), the
# chain goes to the stretches, or, beyond their budget, the LU's ends are renormalised.
_LU_DRIFT = 1e-12


def _solve(chain: _Chain) -> StrategyOdds:
    """The LU's odds, or the stretches' where the LU's shares drift (the chain's method then
    says so)."""
    finals, spins, states, room = lu._solve(chain)
    total = math.fsum(finals.values())
    if abs(total - 1) > _LU_DRIFT:
        if chain.stretched <= chain.max_cost:
            chain.method = "stretches"
            return _solve_stretches(chain)[0]
        finals = {k: p / total for k, p in finals.items()}
        room /= total
    return _odds(chain, finals, spins, states, solver="lu", room=room)


def _odds(
    chain: _Chain,
    finals: dict[int, float],
    spins: float,
    states: int,
    bins: Sequence[tuple[float, float]] = (),
    solver: str = "none",
    room: float | None = None,
) -> StrategyOdds:
    """The odds from the final balances' probabilities, keyed by grid steps from the start;
    `bins` (probability, mean grid steps from the start) stand for stretches of balances
    inside the limits whose ends are too many to list one by one; `room` the probability of
    the ends inside the limits that the room test makes (None: all of them)."""
    shares: dict[str, list[float]] = {"Won": [], "Lost": [], "Tied": [], "Table Limit": []}
    balances: dict[float, float] = {}
    weighted: list[float] = []
    for k, prob in sorted(finals.items()):
        cents = chain.c0 + chain.grid * k
        value = cents / 100
        if value >= chain.target:
            word = "Won"
        elif value < chain.floor:
            word = "Lost"
        elif value == chain.initial:
            word = "Tied"
        else:
            word = "Table Limit"
        shares[word].append(prob)
        balances[value] = 100 * prob
        weighted.append(prob * value)
    for prob, steps in bins:
        value = (chain.c0 + chain.grid * steps) / 100
        shares["Table Limit"].append(prob)
        key = round(value, 2)
        balances[key] = balances.get(key, 0.0) + 100 * prob
        weighted.append(prob * value)
    if bins:
        balances = dict(sorted(balances.items()))
    won, lost, tied, limit = (100 * math.fsum(shares[w]) for w in ("Won", "Lost", "Tied", "Table Limit"))
    loss = math.fsum(p for b, p in balances.items() if b < chain.initial)
    ended_by = _ended_by(chain, won, lost, tied + limit, None if room is None else 100 * room)
    return StrategyOdds(
        won, lost, tied, limit, spins, math.fsum(weighted), balances, states, solver, loss=loss, ended_by=ended_by
    )


def _ended_by(
    chain: _Chain, won: float, lost: float, inside: float, room: float | None = None
) -> dict[str, float] | None:
    """The causes of the ends from the outcome words' shares (`inside`: the plays that end inside
    the limits; `room`: those of them that the room test ends, None: all).  A play that its
    first cycle ends has one cause.  Otherwise a play reaches "Won" only by the goal and "Lost"
    only by the closing check (a stop test ends it before its stake is taken), and ends inside
    the limits by the room, or by the table's limit where a stake above it can be reached."""
    causes = dict.fromkeys(END_CAUSES, 0.0)
    if chain.levels == 0 or chain.method == "at_once":
        if chain.phases > MAX_STATES:
            return None
        pm = _phase_moves(chain)
        b0, q = chain.c0 / 100, pm.start
        if pm.tested[q] and b0 - pm.total[q] / 100 < chain.floor:
            causes["room"] = 100.0
        elif b0 >= chain.target:
            causes["goal"] = 100.0
        elif pm.tested[q] and pm.over[q]:
            causes["table_limit"] = 100.0
        else:  # not tested, below the floor: the closing check after one result
            causes["closing_check"] = 100.0
        return causes
    if room is None or not any(chain.over_limit):
        room = inside
    room = min(max(room, 0.0), inside)  # the solvers' rounding, about 1e-13 points
    causes.update(goal=won, closing_check=lost, room=room, table_limit=inside - room)
    return causes


def _outside_start(chain: _Chain) -> StrategyOdds:
    """A start at or above the target, or below the floor: the first cycle's stop tests or its
    closing check end the play."""
    return _odds(chain, {0: 1.0}, _outside_results(chain, chain.start), 1)


def _strip(chain: _Chain) -> Any:
    from . import stretches

    pm, waits = _fold_waiting(chain, _phase_moves(chain))
    play, width = _play_moves(chain, pm)
    play.wait_moves = getattr(pm, "wait_moves", [])
    play.wait_results = getattr(pm, "wait_results", 0.0)
    strip = stretches.Strip(play, width, -chain.t_lo)
    strip.waits = waits  # per phase of the play: results added to its folded phase
    strip.phase_map = getattr(pm, "phase_map", np.arange(pm.phases))  # per phase of the play: the strip's
    return strip


def _solve_stretches(chain: _Chain) -> tuple[StrategyOdds, Any]:
    """The odds from the start, and the values of every state."""
    from . import stretches
    from .stretches import CHANGE, LIMIT, LOST, ROOM, SPINS, TIED, WON

    strip = _strip(chain)
    with stretches.one_blas_thread():
        values = stretches.Values(strip)
        start = values.at(-chain.t_lo, strip.play.start_phase).copy()
        start[SPINS] += strip.waits[_phase_moves_start(chain)]
        # The ends in the interior (a stake above the table's limit), where there are any, by
        # the visits from the start; the others from the values.
        finals = {
            level + chain.t_lo: float(start[stretches.END0 + j])
            for j, level in enumerate(values.end_levels)
            if start[stretches.END0 + j] > 0
        }
        bins: list[tuple[float, float]] = []
        if start[stretches.INTERIOR] > 0:
            ends = stretches.ends_from_start(strip, values)
            bins = [(prob, level + chain.t_lo) for prob, level in ends.bins]
            for level, prob in ends.exact.items():
                finals[level + chain.t_lo] = finals.get(level + chain.t_lo, 0.0) + prob
    odds = _odds(chain, finals, float(start[SPINS]), chain.states, bins)
    mean = chain.initial + float(start[CHANGE]) / 100
    won, lost, tied, limit = (100 * float(start[k]) for k in (WON, LOST, TIED, LIMIT))
    ended_by = _ended_by(chain, won, lost, tied + limit, 100 * float(start[ROOM]))
    solved = dataclasses.replace(
        odds,
        won=won,
        lost=lost,
        tied=tied,
        table_limit=limit,
        expected_final_balance=mean,
        ended_by=ended_by,
        solver="stretches",
    )
    return solved, values


def _odds_of(chain: _Chain) -> StrategyOdds:
    if chain.levels == 0:
        return _outside_start(chain)
    if chain.method == "at_once":  # "Tied": the starting balance, no result read
        return _odds(chain, {0: 1.0}, 0.0, 1)
    try:
        return _solve(chain) if chain.method == "sparse" else _solve_stretches(chain)[0]
    finally:
        _let_go(chain)


def _let_go(chain: _Chain) -> None:
    """The moves that the bound's estimate built for the solve are not kept with its answer (a
    StrategySolution holds its chain: up to about 100 MB of moves at the LU's bounds)."""
    chain.moves = chain.reach = None


# --- The odds from every state ----------------------------------------------------------------
@dataclass(frozen=True)
class SidePhase:
    """One side's phase at the top of a cycle: waiting with `count` misses so far
    (staking False), or staking after `count` lost stakes in a row (staking True)."""

    staking: bool
    count: int


Phase = tuple[SidePhase, ...]
"""One SidePhase per side: (side,) in mode 1; (dozen side, column side) in mode 2."""


@dataclass(frozen=True)
class StateOdds:
    """The odds of a play from one state: `chance` the percentage of plays that end "Won",
    `expected_result` the mean final balance minus the state's balance, `expected_spins`
    the mean number of results still to be read."""

    chance: float
    expected_result: float
    expected_spins: float


def _side_phase(o: Options, losses: int, phase: SidePhase) -> int:
    """The chain's number of one side's phase (ValueError for a phase the play never has)."""
    if not isinstance(phase, SidePhase) or isinstance(phase.count, bool) or not isinstance(phase.count, int):
        raise TypeError(f"phase: each side's phase must be a SidePhase with an int count, got {phase!r}")
    if phase.count < 0:
        raise ValueError(f"phase: a count is at least 0, got {phase!r}")
    if not phase.staking:
        if phase.count >= o.wait:
            raise ValueError(f"phase: a side waits for {o.wait} misses, so it never waits with {phase.count}")
        return phase.count
    if o.reset > 0 and phase.count >= o.reset:
        raise ValueError(f"phase: a side resets after {o.reset} lost stakes, so it never stakes after {phase.count}")
    return o.wait + min(phase.count, losses - 1)


class StrategySolution:
    """One solve of a configured play: `odds` as strategy_odds answers them, and the odds
    from any balance and phase of the same play (`at`)."""

    def __init__(self, chain: _Chain, odds: StrategyOdds, values: Any) -> None:
        self.odds = odds
        self._chain = chain
        # Per state (grid steps above the lowest balance, phase): won (0-1), the change of
        # balance in cents, the results still read: an array over all states (sparse solve),
        # or the stretches' values, read block by block.
        self._values = values
        self._lu_map: np.ndarray | None = None  # per phase of the play, the sparse solve's

    def at(self, balance: float, phase: Phase) -> StateOdds:
        """The odds from the top of a cycle at `balance` with `phase`: ValueError for a
        balance that the play's stakes never reach or a phase that it never has."""
        chain, o = self._chain, self._chain.o
        sides = 2 if o.mode2 else 1
        if not isinstance(phase, tuple):
            raise TypeError(f"phase: a tuple of SidePhases, got {phase!r}")
        if len(phase) != sides:
            raise ValueError(f"phase: {sides} SidePhase{'s' if sides == 2 else ''} for this mode, got {phase!r}")
        losses = chain.side_phases - o.wait
        qs = [_side_phase(o, losses, p) for p in phase]
        balance_cents = cents(amount("balance", balance))
        steps, rest = divmod(balance_cents - chain.c0, chain.grid)
        if rest:
            raise ValueError(f"balance: {balance!r} is not the starting balance plus whole stakes of this play")
        value = balance_cents / 100
        if not (chain.floor <= value < chain.target):
            return StateOdds(100.0 if value >= chain.target else 0.0, 0.0, _outside_results(chain, qs))
        if chain.levels == 0:
            raise ValueError(
                f"balance: {balance!r} lies inside the limits, which this play never enters: it starts outside them"
            )
        if chain.method == "at_once":
            if steps == 0 and tuple(qs) == chain.start:
                return StateOdds(0.0, 0.0, 0.0)
            raise ValueError(
                f"balance and phase: {balance!r} with {phase!r} is a state that this play never has: "
                "the stop tests of its first cycle end it"
            )
        phi = qs[0] * chain.side_phases + qs[1] if sides == 2 else qs[0]
        level = steps - chain.t_lo
        if isinstance(self._values, np.ndarray):
            if self._lu_map is None:
                self._lu_map = _lu_phases(chain)
            won, change, spins = self._values[level * chain.lu_phases + int(self._lu_map[phi])]
        else:
            from .stretches import CHANGE, SPINS, WON

            v = self._values.at(level, int(self._values.strip.phase_map[phi]))
            won, change, spins = v[WON], v[CHANGE], v[SPINS] + self._values.strip.waits[phi]
        return StateOdds(100 * float(won), float(change) / 100, float(spins))


def start_phase(options: Sequence[object], history: Iterable[object] | None = None) -> Phase:
    """The phase at the top of the play's first cycle, after the start has read `history`
    (the table's results before it, oldest first; None: none)."""
    o = read_options(options)
    return tuple(SidePhase(False, m) if m < o.wait else SidePhase(True, 0) for m in start_misses(o, history))


def strategy_solution(
    options: Sequence[object],
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    table_max: Number | None = None,
    history: Iterable[object] | None = None,
    max_cost: float | None = None,
    max_memory: float | None = None,
) -> StrategySolution:
    """strategy_odds' figures with the odds from every state of the same play (arguments
    as strategy_odds takes them)."""
    chain = _prepare(
        options, base_unit, initial_balance, goal, max_loss, table_max, history, "base_unit", max_cost, max_memory
    )
    if chain.levels == 0 or chain.method == "at_once":
        return StrategySolution(chain, _odds_of(chain), np.zeros((0, 3)))
    if chain.method == "sparse":
        odds = _solve(chain)
        if chain.method == "sparse":  # else the LU drifted: the stretches answered
            values = lu._state_values(chain)
            _let_go(chain)
            return StrategySolution(chain, odds, values)
        _let_go(chain)
    if _never_ending(_phase_moves(chain)).any():  # the stretches take those phases as ends
        _refuse_never_ending("from some of its balances and phases")
    return StrategySolution(chain, *_solve_stretches(chain))


# --- The functions -------------------------------------------------------------------------
def strategy_odds(
    options: Sequence[object],
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    table_max: Number | None = None,
    history: Iterable[object] | None = None,
    max_cost: float | None = None,
    max_memory: float | None = None,
) -> StrategyOdds:
    """The exact odds of Verrow_Strategy played with `options` (an option list as
    process_verrow_data returns it) and these amounts, at a table where every cycle can
    stake and reads one result.

    `table_max` is the table's largest stake on a dozen or column (None: no limit);
    `history` the table's results that the play has read before its first cycle, oldest
    first (None: none), which set each side's waiting count at the start.  `max_cost` (steps
    of about a nanosecond) and `max_memory` (bytes that the stretches keep) are the budget of
    the solve, MAX_COST and MAX_MEMORY for None: a chain beyond it is refused with
    ChainTooLarge before any work.  A solve stops on Ctrl-C (KeyboardInterrupt).
    """
    chain = _prepare(
        options, base_unit, initial_balance, goal, max_loss, table_max, history, "base_unit", max_cost, max_memory
    )
    return _odds_of(chain)


def strategy_best_base_unit[Chip: Number](
    options: Sequence[object],
    chips: Iterable[Chip],
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    table_max: Number | None = None,
    history: Iterable[object] | None = None,
    max_cost: float | None = None,
    max_memory: float | None = None,
) -> tuple[Chip | None, float, list[tuple[Chip, StrategyOdds | ChainTooLarge | None]]]:
    """The exact chance of the configured strategy for each of the table's chips.

    Returns (best_chip, best_chance, chances), `chances` listing (chip, odds) in the
    table's order, each a 2-tuple: odds is the chip's StrategyOdds, None for a chip that the
    amounts rule out (the eligibility rule of Verrow_Optimal_Base_Unit: chip <= goal,
    chip <= initial_balance and chip <= max_loss), which counts 0.0, or the ChainTooLarge
    refusal for a chip whose chain is beyond the solvers' budget (max_cost and max_memory, as
    strategy_odds takes them), which takes no part in the choice: its chance is not known.
    Among equal best chances the first chip wins.  When no chip has StrategyOdds (each is
    ruled out or beyond the budget), best_chip is None and best_chance 0.0.  Every chip's settings are checked before
    any chain is solved.
    """
    units = list(chips)
    if not units:
        raise ValueError("chips must not be empty")
    for name, value in (("initial_balance", initial_balance), ("goal", goal), ("max_loss", max_loss)):
        amount(name, value)  # each named before the chips are compared with them
    chains: list[_Chain | ChainTooLarge | None] = []
    for k, chip in enumerate(units):
        number(f"chips[{k}]", chip)
        eligible = chip <= goal and chip <= initial_balance and chip <= max_loss
        if not eligible:
            chains.append(None)
            continue
        try:
            chains.append(
                _prepare(
                    options,
                    chip,
                    initial_balance,
                    goal,
                    max_loss,
                    table_max,
                    history,
                    f"chips[{k}]",
                    max_cost,
                    max_memory,
                )
            )
        except ChainTooLarge as e:
            chains.append(e)
    chances: list[tuple[Chip, StrategyOdds | ChainTooLarge | None]] = []
    best_index, best = 0, -1.0
    solved = False
    for k, (chip, chain) in enumerate(zip(units, chains)):
        if isinstance(chain, ChainTooLarge):
            chances.append((chip, chain))
            continue
        odds = None if chain is None else _odds_of(chain)
        chances.append((chip, odds))
        solved = solved or odds is not None
        chance = 0.0 if odds is None else odds.won
        if chance > best:
            best_index, best = k, chance
    if not solved:
        return None, 0.0, chances
    return units[best_index], best, chances
