"""The chain of a configured play (see strategy.py): its grid of balances, what a cycle does
in each phase of the sides, its moves between states, and the views of it that the solvers
take (mode 2's pairs of side phases lumped, mode 1's waiting folded).
"""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from .settings import Amounts, Options, cents, start_misses

# The results of one spin: (number of results of the 37, hits of each side).
_EVENTS_MODE1 = ((12, (1,)), (25, (0,)))
_EVENTS_MODE2 = ((4, (1, 1)), (8, (1, 0)), (8, (0, 1)), (17, (0, 0)))


def _event_probabilities(counts: Sequence[int]) -> list[float]:
    """count / 37 for each event, as multiples of 2**-53 whose sum is exactly 1: the doubles
    nearest to the fractions (4/37 + 8/37 + 8/37 + 17/37 gives 1 + 2**-54) would add that
    much probability at every spin.  Each is within 2**-53 of its fraction."""
    units = [round(c * 2**53 / 37) for c in counts[:-1]]
    units.append(2**53 - sum(units))
    return [u / 2**53 for u in units]


# --- The chain -------------------------------------------------------------------------------
@dataclass
class _Chain:
    """What a play's chain needs, known before it is built."""

    o: Options
    stakes: list[int]  # cents of the stake at each step that the play reaches
    over_limit: list[bool]  # that stake fails the table limit
    grid: int  # g: every stake is a whole number of g cents
    c0: int  # starting balance, cents
    initial: int | float  # the rounded starting balance, as the play compares it
    floor: float
    target: float
    t_lo: int  # grid steps from the start to the lowest balance in play
    levels: int  # balances in play (0 when the start is outside)
    start: tuple[int, ...]  # each side's phase at the start
    side_phases: int
    method: str = "sparse"  # "sparse", "stretches", or "at_once": the first stop tests end the play
    max_cost: float = math.inf  # the budget of the solve (bound.py sets it)
    max_memory: float = math.inf
    stretched: float = math.inf  # the stretches' steps, as bound.py estimates them
    lu_filled: tuple[float, float] = (math.inf, 0.0)  # the LU's steps and bytes, where bound.py counted its fill
    moves: Any = None  # the sparse solve's moves and reach, where bound.py found them for its estimate
    reach: Any = None

    @property
    def phases(self) -> int:
        return self.side_phases ** (2 if self.o.mode2 else 1)

    @property
    def states(self) -> int:
        return self.levels * self.phases

    @property
    def band(self) -> int:
        """The states that one spin can move across: down by the stakes, up by their wins."""
        return self._moves_across * self.phases

    @property
    def _moves_across(self) -> int:
        sides = 2 if self.o.mode2 else 1
        return 3 * sides * max(self.stakes) // self.grid + 1

    @property
    def lu_phases(self) -> int:
        """The phases of the sparse solve: in mode 2 a pair of side phases and its swap are
        one phase (see _lump_sides), n (n + 1) / 2 of them."""
        n = self.side_phases
        return n * (n + 1) // 2 if self.o.mode2 else n

    @property
    def lu_states(self) -> int:
        return self.levels * self.lu_phases

    @property
    def lu_band(self) -> int:
        return self._moves_across * self.lu_phases


def _build(o: Options, a: Amounts, history: Iterable[object] | None) -> _Chain:
    """The chain of a play of `o` with the amounts `a`, its solver not yet chosen."""
    losses = o.reset if o.reset > 0 else len(o.progression)
    reached = a.stakes[:losses]  # step = min(losses in a row, len - 1)
    stakes = [cents(s) for s in reached]
    over_limit = [not round(s, 2) <= a.limit for s in reached]
    grid = math.gcd(*stakes) or 1  # all 0.00: refused where the play never ends

    c0 = cents(a.initial)
    floor, target = float(a.initial - a.loss), float(a.initial + a.goal)
    start = tuple(min(o.wait, m) for m in start_misses(o, history))

    # The grid's balances with floor <= balance < target, as doubles compare them, in
    # grid steps from the start: t_lo .. t_hi.
    def balance(t: int) -> float:
        return (c0 + grid * t) / 100

    t_lo = math.ceil((floor * 100 - c0) / grid) - 2
    while balance(t_lo) < floor:
        t_lo += 1
    while balance(t_lo - 1) >= floor:
        t_lo -= 1
    t_hi = math.floor((target * 100 - c0) / grid) + 2
    while balance(t_hi) >= target:
        t_hi -= 1
    while balance(t_hi + 1) < target:
        t_hi += 1
    levels = t_hi - t_lo + 1 if t_lo <= 0 <= t_hi else 0  # 0: the start is outside
    return _Chain(o, stakes, over_limit, grid, c0, a.initial, floor, target, t_lo, levels, start, o.wait + losses)


def _side_tables(chain: _Chain) -> dict[str, np.ndarray]:
    """Per phase of one side: active, stake (cents), over the limit, next phase after a hit
    and after a miss.  Phase m < wait: waiting with m misses; wait + l: staking with l
    lost stakes in a row.  Phase 0 is where a win or a reset leads."""
    o, w = chain.o, chain.o.wait
    n = chain.side_phases
    q = np.arange(n)
    active = q >= w
    step = np.minimum(np.maximum(q - w, 0), len(chain.stakes) - 1)
    stake = np.where(active, np.array(chain.stakes, dtype=np.int64)[step], 0)
    over = active & np.array(chain.over_limit)[step]
    next_hit = np.zeros(n, dtype=np.int64)
    losses = q - w + 1
    if o.reset > 0:
        staking_miss = np.where(losses >= o.reset, 0, q + 1)
    else:
        staking_miss = w + np.minimum(losses, len(chain.stakes) - 1)
    waiting_miss = np.where(q + 1 >= w, w, q + 1)
    next_miss = np.where(active, staking_miss, waiting_miss)
    if o.mode2:
        # A side places only a stake above 0.00, and only a placed stake is settled: a side
        # staking 0.00 keeps its phase whatever the result.
        still = active & (stake == 0)
        next_hit = np.where(still, q, next_hit)
        next_miss = np.where(still, q, next_miss)
        over = over & (stake > 0)
    return {"active": active, "stake": stake, "over": over, "hit": next_hit, "miss": next_miss}


@dataclass
class _PhaseMoves:
    """What a cycle does in each joint phase, whatever the balance: phi = q_d * n + q_c in
    mode 2, phi = q in mode 1."""

    phases: int
    total: np.ndarray  # cents staked in the cycle
    tested: np.ndarray  # the stop tests are made (mode 1: staking; mode 2: a stake above 0.00)
    over: np.ndarray  # a stake above the table's limit: the play stops
    events: list[tuple[float, np.ndarray, np.ndarray]]  # probability, grid steps moved, next phase
    start: int  # the phase at the top of the first cycle


def _phase_moves(chain: _Chain) -> _PhaseMoves:
    side = _side_tables(chain)
    n_side = chain.side_phases
    sides = 2 if chain.o.mode2 else 1
    events = _EVENTS_MODE2 if sides == 2 else _EVENTS_MODE1
    grids = np.meshgrid(*[np.arange(n_side)] * sides, indexing="ij")
    qs = [g.ravel() for g in grids]
    total = sum(side["stake"][q] for q in qs)
    tested = total > 0 if sides == 2 else side["active"][qs[0]]
    over = np.logical_or.reduce([side["over"][q] for q in qs])
    moves = []
    for prob, (_, hits) in zip(_event_probabilities([c for c, _ in events]), events):
        nxt = np.zeros(n_side**sides, dtype=np.int64)
        delta = -np.asarray(total).copy()
        for q, h in zip(qs, hits):
            nxt = nxt * n_side + (side["hit"][q] if h else side["miss"][q])
            if h:
                delta = delta + 3 * side["stake"][q]
        moves.append((prob, delta // chain.grid, nxt))
    start = chain.start[0] * n_side + chain.start[1] if sides == 2 else chain.start[0]
    return _PhaseMoves(n_side**sides, np.asarray(total), np.asarray(tested), over, moves, start)


def _never_ending(pm: _PhaseMoves) -> np.ndarray:
    """The phases from which the play never ends: no stake above 0.00 (so no stop test
    holds and the balance never moves), and every result leads to such a phase again."""
    still = (pm.total == 0) & ~(pm.tested & pm.over)
    while True:
        closed = still.copy()
        for _, _, nxt in pm.events:
            closed &= still[nxt]
        if (closed == still).all():
            return np.asarray(still)
        still = closed


def _reachable_phases(pm: _PhaseMoves) -> np.ndarray:
    seen = np.zeros(pm.phases, dtype=bool)
    seen[pm.start] = True
    while True:
        grown = seen.copy()
        for _, _, nxt in pm.events:
            grown[nxt[seen & ~(pm.tested & pm.over)]] = True
        if (grown == seen).all():
            return seen
        seen = grown


def _refuse_never_ending(where: str) -> None:
    raise ValueError(
        f"options: {where} the play reaches a phase in which every stake rounds to 0.00 and no "
        "result ever changes it, so it never ends"
    )


@dataclass
class _Moves:
    """The chain's moves: every reading state (one whose stop tests do not hold at the top
    of its cycle) with its moves to reading states and its ends."""

    phases: int
    reading: np.ndarray  # per state (t * phases + phi): the cycle reads a result
    src_all: np.ndarray  # the reading states, in order
    rows: np.ndarray  # moves between reading states: from, to, probability
    cols: np.ndarray
    probs: np.ndarray
    term_src: np.ndarray  # ends: from, grid steps (from t_lo) of the final balance, probability
    term_t: np.ndarray
    term_p: np.ndarray
    start_state: int
    never_ending: np.ndarray  # per phase: the play never ends from it
    # per end: a stop inside the limits by the room test (the stake would take the balance
    # below the floor; tested before the table's limit), not by a stake above the limit
    term_room: np.ndarray


def _moves(chain: _Chain) -> _Moves:
    if chain.moves is not None:
        return chain.moves  # type: ignore[no-any-return]
    pm = _phase_moves(chain)
    if chain.o.mode2:
        pm = _lump_sides(chain, pm)[0]
    phases = pm.phases
    levels = chain.levels
    t = np.arange(levels)
    balance = (chain.c0 + chain.grid * (chain.t_lo + t)).astype(np.float64) / 100.0
    stops = _cycle_stops(chain, pm, balance)
    reading = ~stops.ravel()

    src_all = np.flatnonzero(reading)
    src_t, src_phi = np.divmod(src_all, phases)
    rows, cols, probs, term_src, term_t, term_p, term_room = [], [], [], [], [], [], []
    total_f = pm.total.astype(np.float64) / 100.0
    room = np.asarray(pm.tested[None, :] & (balance[:, None] - total_f[None, :] < chain.floor)).ravel()
    for p, dt, nxt in pm.events:
        t_next = src_t + dt[src_phi]
        phi_next = nxt[src_phi]
        inside = (t_next >= 0) & (t_next < levels)
        dst = np.where(inside, t_next * phases + phi_next, 0)
        go_on = inside & reading[dst]
        rows.append(src_all[go_on])
        cols.append(dst[go_on])
        probs.append(np.full(int(go_on.sum()), p))
        ends = ~go_on
        term_src.append(src_all[ends])
        term_t.append(t_next[ends])
        term_p.append(np.full(int(ends.sum()), p))
        term_room.append((inside & room[dst])[ends])

    start_state = (-chain.t_lo) * phases + pm.start
    cat = np.concatenate
    return _Moves(
        phases,
        reading,
        src_all,
        cat(rows),
        cat(cols),
        cat(probs),
        cat(term_src),
        cat(term_t),
        cat(term_p),
        start_state,
        _never_ending(pm),
        cat(term_room),
    )


def _outside_results(chain: _Chain, phases: Sequence[int]) -> float:
    """The results read from a balance outside the limits: none where the cycle makes its stop
    tests (mode 1: a side that stakes, even 0.00; mode 2: a stake above 0.00), else the one
    before the closing check."""
    o = chain.o
    staking = [q - o.wait for q in phases if q >= o.wait]
    tested = any(chain.stakes[min(k, len(chain.stakes) - 1)] > 0 for k in staking) if o.mode2 else bool(staking)
    return 0.0 if tested else 1.0


def _cycle_stops(chain: _Chain, pm: _PhaseMoves, balance: np.ndarray) -> np.ndarray:
    """Per balance (as the play holds it) and phase: a stop test holds at the top of the cycle,
    a stake above the table's limit or no room for the stakes above the floor (the target is
    never reached inside the limits)."""
    total_f = pm.total.astype(np.float64) / 100.0
    return np.asarray(pm.tested[None, :] & ((balance[:, None] - total_f[None, :] < chain.floor) | pm.over[None, :]))


def _stops_at_start(chain: _Chain, pm: _PhaseMoves) -> bool:
    """The first cycle makes its stop tests and one of them holds at the starting balance."""
    return bool(_cycle_stops(chain, pm, np.array([chain.c0 / 100]))[0, pm.start])


def _waiting_results(wait: int, misses: int) -> float:
    """The mean number of results a mode 1 play reads while it waits, from `misses` misses
    until `wait` in a row: q**-wait (1 - q**(wait - misses)) / p."""
    p, q = 12 / 37, 25 / 37
    return float(q**-wait * -math.expm1((wait - misses) * math.log(q)) / p)


def _fold_waiting(chain: _Chain, pm: _PhaseMoves) -> tuple[_PhaseMoves, np.ndarray]:
    """The phases that the stretches take (mode 2: _lump_sides). A mode 1 play's waiting
    neither moves the balance nor stops the play, and it always ends in the first stake: the
    stretches take the staking phases only, and a move into the wait that stays inside the
    limits counts the mean results of a wait from 0 misses. Returns the folded moves
    (`wait_moves`: per event, the phases whose move starts a wait; `wait_results`: its mean
    results) and, per phase of the play, the results still to wait (the waiting phases read
    as staking after 0 losses)."""
    w = chain.o.wait
    n = pm.phases
    if chain.o.mode2:
        return _lump_sides(chain, pm)
    if w == 0:
        return pm, np.zeros(n)
    waits = np.array([_waiting_results(w, m) for m in range(w)] + [0.0] * (n - w))
    keep = slice(w, n)
    events = [(prob, dt[keep], np.where(nxt[keep] < w, 0, nxt[keep] - w)) for prob, dt, nxt in pm.events]
    start = pm.start - w if pm.start >= w else 0
    folded = _PhaseMoves(n - w, pm.total[keep], pm.tested[keep], pm.over[keep], events, start)
    folded.wait_moves = [nxt[keep] < w for _, _, nxt in pm.events]  # type: ignore[attr-defined]
    folded.wait_results = float(waits[0])  # type: ignore[attr-defined]
    folded.phase_map = np.maximum(np.arange(n) - w, 0)  # type: ignore[attr-defined]
    return folded, waits


def _pairs(n: int) -> tuple[np.ndarray, np.ndarray]:
    """Of the n * n joint phases q_d * n + q_c: those with q_d <= q_c, and per joint phase the
    number among them of its pair (the lumped phases' order)."""
    q_d, q_c = np.divmod(np.arange(n * n), n)
    reps = np.flatnonzero(q_d <= q_c)
    index = np.full(n * n, -1, dtype=np.int64)
    index[reps] = np.arange(reps.size)
    return reps, index[np.minimum(q_d, q_c) * n + np.maximum(q_d, q_c)]


def _lu_phases(chain: _Chain) -> np.ndarray:
    """Per phase of the play, the sparse solve's phase (mode 2: its pair's, see _lump_sides)."""
    return _pairs(chain.side_phases)[1] if chain.o.mode2 else np.arange(chain.phases)


def _lump_sides(chain: _Chain, pm: _PhaseMoves) -> tuple[_PhaseMoves, np.ndarray]:
    """Mode 2's two sides have the same progression, wait and reset, and each hits 12 of the
    37 results with 4 in common: swapping their phases changes nothing that follows, so the
    stretches take each pair of phases once, (q, r) with q <= r."""
    reps, canon = _pairs(chain.side_phases)
    events = [(prob, dt[reps], canon[nxt[reps]]) for prob, dt, nxt in pm.events]
    lumped = _PhaseMoves(reps.size, pm.total[reps], pm.tested[reps], pm.over[reps], events, int(canon[pm.start]))
    lumped.phase_map = canon  # type: ignore[attr-defined]
    return lumped, np.zeros(pm.phases)


def _phase_moves_start(chain: _Chain) -> int:
    return chain.start[0] * chain.side_phases + chain.start[1] if chain.o.mode2 else chain.start[0]
