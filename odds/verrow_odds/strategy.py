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

Two solvers, the cheaper for each chain by the work that the settings alone give:
- a sparse LU solve of (I - Q)^T y = e_start (scipy's SuperLU) for the expected visits of
  each state reachable from the start, from which follow the distribution of the final
  balance and the expected number of results read (chains of up to MAX_STATES states and
  MAX_WORK states times band);
- the stretches of stretches.py, whose time does not grow with the number of balances
  (blocks of levels, a balance plus a share of the stakes lost in the current runs, joined
  by repeated doubling over the states at their seams).
A chain that both would take more than MAX_COST for, or whose stretches would keep more
than MAX_MEMORY where the LU is beyond MAX_COST, is refused before any work (ChainTooLarge,
a ValueError).  strategy_solution adds the odds from every state.
"""

from __future__ import annotations

import math
import numbers
import re
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np

__all__ = [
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

# The largest chain that the sparse solve takes: at most MAX_STATES states, and at most
# MAX_WORK for its states times its band (the states that one spin can move across, which
# bounds the LU factors' width): about a second and a few hundred MB at the limit.  Longer
# chains go to the stretches (below), whatever their number of balances.
MAX_STATES = 1_000_000
MAX_WORK = 200_000_000

# Amounts up to this many units are exact in cents on doubles.
_AMOUNT_LIMIT = 10**12

_FALLBACK = (1.0, 1.0, 2.0, 3.0, 5.0, 8.0)  # the spin cycles' own progression
_MODE2_WORDS = ("mode 2", "mode2", "2")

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


class ChainTooLarge(ValueError):
    """The settings give a chain whose exact solve takes more than MAX_COST steps in either
    solver; nothing was computed."""

    def __init__(self, message: str, states: int, work: int) -> None:
        super().__init__(message)
        self.states = states
        self.work = work  # the cheaper solver's steps


@dataclass(frozen=True)
class StrategyOdds:
    """The exact odds of one configured play.

    `won`, `lost`, `tied` and `table_limit` are the percentages of plays that end with
    each outcome word (they sum to 100); `expected_spins` is the mean number of results
    read until the end; `expected_final_balance` the mean final balance;
    `final_balances` maps each final balance (in whole cents) to its percentage;
    `states` is the number of states of the solved chain.
    """

    won: float
    lost: float
    tied: float
    table_limit: float
    expected_spins: float
    expected_final_balance: float
    final_balances: dict[float, float] = field(hash=False)
    states: int = 0


# --- Options, as the spin cycles derive them ---------------------------------------------
@dataclass
class _Options:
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


def _options(options: object) -> _Options:
    if not isinstance(options, (list, tuple)) or not options:
        raise ValueError(f"options must be a non-empty option list, got {options!r}")
    mode2 = _text(options[0]) in _MODE2_WORDS
    if mode2:
        return _Options(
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
    return _Options(
        False,
        not _text(options[1]).startswith("col"),
        play,
        "ftw",
        _progression(options[2] if len(options) >= 3 else None),
        _count(options, 4),
        _count(options, 5),
    )


# --- The history, as the start reads it ----------------------------------------------------
def _normalize(x: object) -> int:
    try:
        return int(x)  # type: ignore[call-overload,no-any-return]
    except Exception:  # the play reads any result it cannot convert as -1
        return -1


def _dozen(n: int) -> int:
    return (n - 1) // 12 + 1 if 1 <= n <= 36 else 0


def _column(n: int) -> int:
    return (n - 1) % 3 + 1 if 1 <= n <= 36 else 0


def _tail_misses(recent: list[int], dozens: bool, target: int) -> int:
    count = 0
    for n in reversed(recent):
        if (_dozen(n) if dozens else _column(n)) == target:
            break
        count += 1
    return count


def _target(recent: list[int], o: _Options) -> int:
    if o.play != "ftw":
        return ("first", "second", "third").index(o.play) + 1
    for n in reversed(recent):
        if cat := (_dozen(n) if o.dozens else _column(n)):
            return cat
    return 1


def _pair(recent: list[int], key: str) -> tuple[int, int]:
    if key == "ftw":
        dozen = column = 0
        for n in reversed(recent):
            dozen, column = dozen or _dozen(n), column or _column(n)
            if dozen and column:
                break
        return dozen or 1, column or 1
    m = re.search(r"d(\d)c(\d)", key)
    if m and m.group(1) in ("1", "2", "3") and m.group(2) in ("1", "2", "3"):
        return int(m.group(1)), int(m.group(2))
    return 1, 1


def _start_misses(o: _Options, history: Iterable[object] | None) -> tuple[int, ...]:
    """Each side's waiting count at the start (>= wait: the side stakes from the start)."""
    if o.wait == 0:
        return (0, 0) if o.mode2 else (0,)
    recent = [_normalize(x) for x in history] if history is not None else []
    if not recent:
        return (0, 0) if o.mode2 else (0,)
    if o.mode2:
        d, c = _pair(recent, o.pair_key)
        return _tail_misses(recent, True, d), _tail_misses(recent, False, c)
    return (_tail_misses(recent, o.dozens, _target(recent, o)),)


# --- Amounts ---------------------------------------------------------------------------------
def _amount(name: str, value: object) -> int | float:
    """`value` rounded to 2 decimals as the live play rounds it."""
    if isinstance(value, numbers.Integral):
        value = int(value)
    elif isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError(f"{name} must be finite, got {value!r}")
        value = round(float(value), 2)
    else:
        raise TypeError(f"{name} must be a number, got {type(value).__name__}")
    if abs(value) > _AMOUNT_LIMIT:
        raise ValueError(f"{name} must be at most {_AMOUNT_LIMIT:.0e} in size, got {value!r}")
    return value


def _cents(rounded: float) -> int:
    """The whole cents of an amount rounded to 2 decimals (the double nearest to them)."""
    if isinstance(rounded, int):
        return 100 * rounded
    n, d = rounded.as_integer_ratio()
    return (200 * n + d) // (2 * d)


# --- The chain -------------------------------------------------------------------------------
@dataclass
class _Chain:
    """What a play's chain needs, known before it is built."""

    o: _Options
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


def _prepare(
    options: object,
    base_unit: object,
    initial_balance: object,
    goal: object,
    max_loss: object,
    table_max: object,
    history: Iterable[object] | None,
    unit_name: str = "base_unit",
) -> _Chain:
    o = _options(options)
    if isinstance(base_unit, bool) or not isinstance(base_unit, (numbers.Integral, float)):
        raise TypeError(f"{unit_name} must be a number, got {type(base_unit).__name__}")
    unit: float = base_unit if isinstance(base_unit, float) else int(base_unit)
    if not math.isfinite(unit):
        raise ValueError(f"{unit_name} must be finite, got {base_unit!r}")
    if not unit > 0:
        raise ValueError(f"{unit_name} must be greater than 0, got {base_unit!r}")
    initial = _amount("initial_balance", initial_balance)
    goal_r = _amount("goal", goal)
    loss_r = _amount("max_loss", max_loss)
    limit: float = math.inf
    if table_max is not None:
        if isinstance(table_max, bool) or not isinstance(table_max, (numbers.Integral, float)):
            raise TypeError(f"table_max must be a number or None, got {type(table_max).__name__}")
        limit = table_max if isinstance(table_max, float) else int(table_max)
        if not math.isfinite(limit):
            raise ValueError(f"table_max must be finite, got {table_max!r}")

    if not o.progression:
        raise ValueError("options: the progression is empty")
    all_stakes = []
    for p in o.progression:
        stake = round(unit * p, 2)
        if not math.isfinite(stake) or abs(stake) > _AMOUNT_LIMIT:
            raise ValueError(f"options: the stake {base_unit!r} x {p!r} is not a finite amount")
        if stake < 0:
            raise ValueError(
                f"options: the stake {base_unit!r} x {p!r} rounds to {stake:.2f}; a stake cannot be below 0.00"
            )
        all_stakes.append(stake)
    losses = o.reset if o.reset > 0 else len(o.progression)
    reached = all_stakes[:losses]  # step = min(losses in a row, len - 1)
    stakes = [_cents(s) for s in reached]
    over_limit = [not round(s, 2) <= limit for s in reached]
    grid = math.gcd(*stakes) or 1  # all 0.00: refused below, where the play never ends

    c0 = _cents(initial)
    floor, target = float(initial - loss_r), float(initial + goal_r)
    start_misses = _start_misses(o, history)
    start = tuple(min(o.wait, m) for m in start_misses)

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
    chain = _Chain(o, stakes, over_limit, grid, c0, initial, floor, target, t_lo, levels, start, o.wait + losses)
    if chain.levels == 0:  # ended by its first cycle, whatever its stakes
        return chain
    if chain.phases <= MAX_STATES:
        pm = _phase_moves(chain)
        if _stops_at_start(chain, pm):  # whatever the chain beyond it
            chain.method = "at_once"
            return chain
        if 0 in stakes and (_never_ending(pm) & _reachable_phases(pm)).any():
            _refuse_never_ending("from its start")
    sparse, stretched = _costs(chain)
    if min(sparse, stretched) <= MAX_COST:
        chain.method = "sparse" if sparse <= stretched else "stretches"
        return chain
    steps, kept = _stretches_cost(chain) if chain.phases <= _MAX_PHASES else (math.inf, math.inf)
    work = min(sparse, steps)
    raise ChainTooLarge(
        f"{unit_name}, goal and max_loss: the chain of these settings has {chain.states:,} states; "
        f"its exact solve takes about {work:.1e} steps and {kept / 1e6:,.0f} MB, more than the "
        f"{MAX_COST:.1e} steps (MAX_COST, one to two seconds) or the {MAX_MEMORY / 1e6:.0f} MB (MAX_MEMORY) "
        f"that it is given; a larger {unit_name}, a shorter progression with smaller steps, a reset or "
        "less waiting makes it smaller",
        chain.states,
        int(min(work, 10**30)),
    )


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


def _moves(chain: _Chain) -> _Moves:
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
    rows, cols, probs, term_src, term_t, term_p = [], [], [], [], [], []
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
    )


def _solve(chain: _Chain) -> StrategyOdds:
    from scipy.sparse import coo_matrix, csr_matrix
    from scipy.sparse.csgraph import breadth_first_order
    from scipy.sparse.linalg import splu

    mv = _moves(chain)
    reading, src_all, start_state = mv.reading, mv.src_all, mv.start_state
    if not reading[start_state]:
        return _odds(chain, {0: 1.0}, 0.0, 0)

    # States by number: the reading states, in order.
    number = np.full(reading.size, -1, dtype=np.int64)
    number[src_all] = np.arange(src_all.size)
    r, c, p = mv.rows, mv.cols, mv.probs
    n = src_all.size
    q_matrix = csr_matrix((p, (number[r], number[c])), shape=(n, n))
    reach = np.sort(breadth_first_order(q_matrix, int(number[start_state]), directed=True, return_predecessors=False))
    keep = np.full(n, -1, dtype=np.int64)
    keep[reach] = np.arange(reach.size)
    m = reach.size
    rr, cc = keep[number[r]], keep[number[c]]
    sel = (rr >= 0) & (cc >= 0)
    # (I - Q)^T y = e_start: y holds the expected visits of each state.
    a = coo_matrix(
        (
            np.concatenate([np.ones(m), -p[sel]]),
            (np.concatenate([np.arange(m), cc[sel]]), np.concatenate([np.arange(m), rr[sel]])),
        ),
        shape=(m, m),
    ).tocsc()
    rhs = np.zeros(m)
    rhs[keep[number[start_state]]] = 1.0
    # The states go by balance, so the factors stay inside the band that one spin's moves
    # span; a fill-reducing column order does worse on this band (3-5x the time).
    visits = splu(a, permc_spec="NATURAL").solve(rhs)

    ts, tt, tp = mv.term_src, mv.term_t, mv.term_p
    ks = keep[number[ts]]
    use = ks >= 0
    offset = int(tt.min())
    weights = np.bincount(tt[use] - offset, weights=visits[ks[use]] * tp[use])
    finals = {int(k) + offset + chain.t_lo: float(w) for k, w in enumerate(weights) if w > 0}
    return _odds(chain, finals, float(visits.sum()), m)


def _state_values(chain: _Chain) -> np.ndarray:
    """Per state of the grid (t * phases + phi): the probability of ending "Won", the mean
    final balance in cents minus the state's, and the mean number of results still read."""
    from scipy.sparse import coo_matrix
    from scipy.sparse.linalg import splu

    mv = _moves(chain)
    if mv.never_ending.any():
        _refuse_never_ending("from some of its balances and phases")
    values = np.zeros((mv.reading.size, 3))
    n = mv.src_all.size
    if n == 0:
        return values
    number = np.full(mv.reading.size, -1, dtype=np.int64)
    number[mv.src_all] = np.arange(n)
    # (I - Q) x = r over the reading states, r the one-step ends: won, final cents, one result.
    a = coo_matrix(
        (
            np.concatenate([np.ones(n), -mv.probs]),
            (np.concatenate([np.arange(n), number[mv.rows]]), np.concatenate([np.arange(n), number[mv.cols]])),
        ),
        shape=(n, n),
    ).tocsc()
    won = (chain.c0 + chain.grid * (chain.t_lo + mv.term_t)) / 100 >= chain.target
    final = (chain.grid * (chain.t_lo + mv.term_t)).astype(np.float64)
    src = number[mv.term_src]
    rhs = np.zeros((n, 3))
    rhs[:, 0] = np.bincount(src, weights=mv.term_p * won, minlength=n)
    rhs[:, 1] = np.bincount(src, weights=mv.term_p * final, minlength=n)
    rhs[:, 2] = 1.0
    # The final cents are solved relative to the start (grid step 0), then made relative to each state;
    # a stop state (not reading) keeps its balance: 0 won, no change, no result read.
    x = splu(a, permc_spec="NATURAL").solve(rhs)
    t_of = mv.src_all // mv.phases
    x[:, 1] -= chain.grid * (chain.t_lo + t_of)
    values[mv.src_all] = x
    return values


def _odds(
    chain: _Chain, finals: dict[int, float], spins: float, states: int, bins: Sequence[tuple[float, float]] = ()
) -> StrategyOdds:
    """The odds from the final balances' probabilities, keyed by grid steps from the start;
    `bins` (probability, mean grid steps from the start) stand for stretches of balances
    inside the limits whose ends are too many to list one by one."""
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
    return StrategyOdds(won, lost, tied, limit, spins, math.fsum(weighted), balances, states)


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


def _outside_start(chain: _Chain) -> StrategyOdds:
    """A start at or above the target, or below the floor: the first cycle's stop tests or its
    closing check end the play."""
    return _odds(chain, {0: 1.0}, _outside_results(chain, chain.start), 1)


# --- Long chains: stretches of balances joined by doubling ---------------------------------------
# The work of the two solvers, in steps of about a nanosecond (measured on one machine: see
# docs/odds.md).  The sparse LU takes about 4 steps per state times band.  The stretches take
# about 15 ms to set up, 0.4 per state of the larger seam cubed and 0.12 per seam state
# squared times right-hand side for each of their joins (2 log2(blocks) + 12 in the values'
# system, and as many again in the visits' where a stake above the table's limit can end the
# play inside the limits), and the sparse solves of the blocks that are solved on their own
# (1.2 m**1.5 per right-hand side, m**1.5 about the entries of a block's factors).  A chain
# goes to the cheaper one; above MAX_COST in both, or above MAX_MEMORY on the stretches where
# the LU is above MAX_COST, it is refused.
MAX_COST = 2.5e9
MAX_MEMORY = 600e6  # bytes that the stretches may keep, as _strip_cost estimates them
_MAX_PHASES = 4096  # above this many phases a block is larger than any MAX_COST allows


def _costs(chain: _Chain) -> tuple[float, float]:
    sparse = 4.0 * chain.lu_states * chain.lu_band
    if chain.lu_states > MAX_STATES or chain.lu_states * chain.lu_band > MAX_WORK:
        sparse = math.inf
    stretched = math.inf
    if chain.phases <= _MAX_PHASES:
        steps, kept = _stretches_cost(chain)
        stretched = steps if kept <= MAX_MEMORY else math.inf
    return sparse, stretched


def _stretches_cost(chain: _Chain) -> tuple[float, float]:
    pm = _fold_waiting(chain, _phase_moves(chain))[0]
    return _strip_cost(chain, pm, _play_moves(chain, pm)[0])


def _strip_cost(chain: _Chain, pm: _PhaseMoves, play: Any) -> tuple[float, float]:
    """The stretches' work and the bytes that they keep: the joins' products and inverses of
    seam-sized matrices, and the sparse solves of the blocks solved on their own (about
    m**1.5 entries in the factors of a block of m states, each solve one pass over them per
    right-hand side)."""
    from . import stretches

    width = stretches.block_width(play)
    down, up = stretches.seam_sizes(play)
    pot_max = int(play.pot().max())
    blocks = -(-(chain.levels + pot_max) // width)
    systems = 2 if (pm.tested & pm.over).any() else 1  # the visits too, for ends in the interior
    seam = float(down + up)
    m = float(width * pm.phases)
    # blocks solved on their own: by the floor, the interior's unit, by the start and the target
    own = min(blocks, -(-(play.room_levels + pot_max) // width) + 4)
    columns = 8.0 + play.room_levels + 3 * width + 2 * pot_max  # a column per balance with ends
    joins = 2 * math.log2(blocks + 1) + 12
    # the doubles that the joins keep (their seams' solutions) and the blocks' solutions
    kept = systems * (3 * joins * seam * (seam + columns) + own * m * (seam + columns) + 4 * m**1.5 * own)
    join = 0.4 * max(down, up) ** 3 + 0.12 * seam**2 * columns  # the seam's inverse and products
    solve = 1.2 * m**1.5 * (seam + width + pot_max)
    steps = 1.5e7 + systems * (joins * join + own * solve)
    return float(steps), 8.0 * kept


def _play_moves(chain: _Chain, pm: _PhaseMoves) -> tuple[Any, int]:
    """The stretches' view of the play (the phases as _fold_waiting gives them), and the
    width of a block (the largest move, in levels)."""
    from . import stretches

    levels = chain.levels
    total_f = pm.total.astype(np.float64) / 100.0

    def balance(u: np.ndarray) -> np.ndarray:
        return np.asarray((chain.c0 + chain.grid * (chain.t_lo + u)).astype(np.float64) / 100.0)

    top = balance(np.array([levels - 1]))[0]
    # A stake that the highest balance in play cannot place stops the cycle at every balance.
    over = pm.over | (pm.tested & (top - total_f < chain.floor))
    # The phases from which the play never ends are out of the start's reach (_prepare refuses
    # the play otherwise); as ends, they keep every block's system regular.
    never = _never_ending(pm)
    tested, over = pm.tested | never, over | never
    room_total = int(pm.total[pm.tested & ~over].max()) if (pm.tested & ~over).any() else 0
    room_levels = min(levels, -(-room_total // chain.grid) + 2)

    def floor_stops(u: np.ndarray) -> np.ndarray:
        return np.asarray(pm.tested[None, :] & (balance(u) - total_f[None, :] < chain.floor))

    play = stretches.PlayMoves(
        pm.phases, tested, over, pm.total, pm.events, levels, floor_stops, room_levels, chain.grid, pm.start
    )
    # The potential that makes the work least: the lost stakes keep a lost spin's level,
    # which makes the seams narrow, but gathers a run's losses into its reset's move, which
    # widens the blocks; a part of them may do better.
    lost = _potential(chain, pm)
    best = math.inf
    for share in _POTENTIAL_SHARES:
        play.potential = np.rint(share * lost).astype(np.int64)
        steps, kept = _strip_cost(chain, pm, play)
        if (cost := steps if kept <= MAX_MEMORY else steps * kept / MAX_MEMORY) < best:
            best, chosen = cost, play.potential
    play.potential = chosen
    return play, stretches.block_width(play)


_POTENTIAL_SHARES = (1.0, 0.75, 0.5, 0.25, 0.0)  # the parts of the lost stakes tried as potentials


def _potential(chain: _Chain, pm: _PhaseMoves) -> np.ndarray:
    """Per phase of the stretches (_fold_waiting's), the grid steps that its sides have
    staked and lost in their current runs: a balance plus this is the phase's level, which a
    spin lost on every side leaves as it is.  On the last step without a reset the losses
    go on: they are the moves of that step."""
    side = _side_tables(chain)
    n, w = chain.side_phases, chain.o.wait
    lost = np.zeros(n, dtype=np.int64)
    for q in range(w + 1, n):
        lost[q] = lost[q - 1] + side["stake"][q - 1] // chain.grid
    if chain.o.mode2:  # each pair of side phases once (_lump_sides), or every ordered pair
        q_d, q_c = np.divmod(_pairs(n)[0] if pm.phases < n * n else np.arange(n * n), n)
        return np.asarray(lost[q_d] + lost[q_c])
    return lost[w:] if pm.phases == n - w else lost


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
    from .stretches import CHANGE, LIMIT, LOST, SPINS, TIED, WON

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
    return StrategyOdds(won, lost, tied, limit, odds.expected_spins, mean, odds.final_balances, odds.states), values


def _phase_moves_start(chain: _Chain) -> int:
    return chain.start[0] * chain.side_phases + chain.start[1] if chain.o.mode2 else chain.start[0]


def _odds_of(chain: _Chain) -> StrategyOdds:
    if chain.levels == 0:
        return _outside_start(chain)
    if chain.method == "at_once":  # "Tied": the starting balance, no result read
        return _odds(chain, {0: 1.0}, 0.0, 1)
    return _solve(chain) if chain.method == "sparse" else _solve_stretches(chain)[0]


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


def _side_phase(o: _Options, losses: int, phase: SidePhase) -> int:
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
        cents = _cents(_amount("balance", balance))
        steps, rest = divmod(cents - chain.c0, chain.grid)
        if rest:
            raise ValueError(f"balance: {balance!r} is not the starting balance plus whole stakes of this play")
        value = cents / 100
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
    o = _options(options)
    return tuple(SidePhase(False, m) if m < o.wait else SidePhase(True, 0) for m in _start_misses(o, history))


def strategy_solution(
    options: Sequence[object],
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    *,
    table_max: float | None = None,
    history: Iterable[object] | None = None,
) -> StrategySolution:
    """strategy_odds' figures with the odds from every state of the same play (arguments
    as strategy_odds takes them)."""
    chain = _prepare(options, base_unit, initial_balance, goal, max_loss, table_max, history)
    if chain.levels == 0 or chain.method == "at_once":
        return StrategySolution(chain, _odds_of(chain), np.zeros((0, 3)))
    if chain.method == "sparse":
        return StrategySolution(chain, _solve(chain), _state_values(chain))
    if _never_ending(_phase_moves(chain)).any():  # the stretches take those phases as ends
        _refuse_never_ending("from some of its balances and phases")
    return StrategySolution(chain, *_solve_stretches(chain))


# --- The functions -------------------------------------------------------------------------
def strategy_odds(
    options: Sequence[object],
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    *,
    table_max: float | None = None,
    history: Iterable[object] | None = None,
) -> StrategyOdds:
    """The exact odds of Verrow_Strategy played with `options` (an option list as
    process_verrow_data returns it) and these amounts, at a table where every cycle can
    stake and reads one result.

    `table_max` is the table's largest stake on a dozen or column (None: no limit);
    `history` the table's results that the play has read before its first cycle, oldest
    first (None: none), which set each side's waiting count at the start.
    """
    return _odds_of(_prepare(options, base_unit, initial_balance, goal, max_loss, table_max, history))


def strategy_best_base_unit[Chip: (int, float)](
    options: Sequence[object],
    chips: Iterable[Chip],
    initial_balance: float,
    goal: float,
    max_loss: float,
    *,
    table_max: float | None = None,
    history: Iterable[object] | None = None,
) -> tuple[Chip, float, list[tuple[Chip, StrategyOdds | ChainTooLarge | None]]]:
    """The exact chance of the configured strategy for each of the table's chips.

    Returns (best_chip, best_chance, chances), `chances` listing (chip, odds) in the
    table's order, with None for a chip that the amounts rule out (the eligibility rule of
    Verrow_Optimal_Base_Unit: chip <= goal, chip <= initial_balance and chip <= max_loss),
    which counts 0.0, and the ChainTooLarge refusal for a chip whose chain is beyond the
    solvers' bound (MAX_COST), which takes no part in the choice: its chance is not known.
    Among equal best chances the first chip wins.  Every chip's settings are checked before
    any chain is solved.
    """
    units = list(chips)
    if not units:
        raise ValueError("chips must not be empty")
    chains: list[_Chain | ChainTooLarge | None] = []
    for k, chip in enumerate(units):
        eligible = chip <= goal and chip <= initial_balance and chip <= max_loss
        if not eligible:
            chains.append(None)
            continue
        try:
            chains.append(
                _prepare(options, chip, initial_balance, goal, max_loss, table_max, history, unit_name=f"chips[{k}]")
            )
        except ChainTooLarge as e:
            chains.append(e)
    chances: list[tuple[Chip, StrategyOdds | ChainTooLarge | None]] = []
    best_index, best = 0, -1.0
    for k, (chip, chain) in enumerate(zip(units, chains)):
        if isinstance(chain, ChainTooLarge):
            chances.append((chip, chain))
            continue
        odds = None if chain is None else _odds_of(chain)
        chances.append((chip, odds))
        chance = 0.0 if odds is None else odds.won
        if chance > best:
            best_index, best = k, chance
    return units[best_index], max(best, 0.0), chances
