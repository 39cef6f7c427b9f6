"""The work and memory of the two solvers of a play's chain, estimated from its settings
alone, and the bound beyond which a chain is refused before any work (ChainTooLarge).

The work is in steps of about a nanosecond (measured on one machine: see docs/odds.md).
The sparse LU (lu.py) takes about 1 ms, 850 steps per state and 1.4 per state times band, or,
where its factors may fill more of the band, 10 per entry and 1.2 per multiplication of its
factors as lu._fill estimates them (and 14 bytes per entry, 350 per state).  The stretches
(stretches.py) take about 15 ms to set up, their joins (the wider seam cubed and the
narrower one squared times the wider where they take the seams whole, the narrower squared
times the wider where a run's transmissions are of rank 1, nothing once its reflections
repeat; see _strip_cost), in the values' system, and as much again in the visits' where a
stake above the table's limit can end the play inside the limits, and the sparse solves of
the blocks that are solved on their own (0.7 m**1.5 per right-hand side, m**1.5 about the
entries of a block's factors); the bytes that they keep are 0.7 of the doubles counted, as
measured.  A chain goes to the cheaper one within the budget; where each is above MAX_COST
or above MAX_MEMORY (the LU's memory where its fill is counted), it is refused.
"""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from .chain import (
    _Chain,
    _fold_waiting,
    _never_ending,
    _pairs,
    _phase_moves,
    _PhaseMoves,
    _reachable_phases,
    _side_tables,
)
from .settings import number

# The largest chain that the sparse solve takes: at most MAX_STATES states, and at most
# MAX_WORK for its states times its band (the states that one spin can move across, which
# bounds the LU factors' width): about a second and a few hundred MB at the limit.  Where the
# fill of its factors is counted (_reach_cost), its estimated time and memory bound it instead.
# Longer chains go to the stretches (below), whatever their number of balances.
MAX_STATES = 1_000_000
MAX_WORK = 200_000_000

# The budget of one solve: the steps of the cheaper solver (about a nanosecond each: up to
# about three seconds) and the bytes that the stretches keep, as _strip_cost estimates them.
# These are the defaults of strategy_odds' max_cost and max_memory, and the one home of both
# numbers.
MAX_COST = 3e9
MAX_MEMORY = 1.5e9
_MAX_PHASES = 4096  # above this many phases a block is larger than any MAX_COST allows


class ChainTooLarge(ValueError):
    """The settings give a chain whose exact solve is beyond its budget; nothing was computed.

    `limit` names the limit that refused: "max_cost" when the cheaper solver's steps (`work`)
    are above `max_cost`, "max_memory" when a solver's steps would fit but the bytes that it
    keeps (`memory`) are above `max_memory`: the stretches' (where the sparse LU is beyond its
    own bounds or above `max_cost`), else the sparse LU's.  `states` is the number of states of
    the chain."""

    def __init__(
        self,
        message: str,
        states: int,
        work: int,
        memory: int = 0,
        limit: str = "max_cost",
        max_cost: float = MAX_COST,
        max_memory: float = MAX_MEMORY,
    ) -> None:
        super().__init__(message)
        self.states = states
        self.work = work  # the cheaper solver's steps
        self.memory = memory  # the bytes that the stretches (or the LU, where its memory refused) would keep
        self.limit = limit
        self.max_cost = max_cost
        self.max_memory = max_memory

    def __reduce__(self) -> tuple[Any, ...]:
        # the arguments of __init__, not only the message: a pickled refusal (a process pool's
        # worker raising it in its caller) keeps its figures
        return (
            type(self),
            (self.args[0], self.states, self.work, self.memory, self.limit, self.max_cost, self.max_memory),
        )


def _budget(max_cost: object, max_memory: object) -> tuple[float, float]:
    """The budget of a solve: the defaults for None, else a number above 0 (inf: no limit)."""
    budget = []
    for name, value, default in (("max_cost", max_cost, MAX_COST), ("max_memory", max_memory, MAX_MEMORY)):
        if value is None:
            budget.append(default)
            continue
        amount = number(name, value, "a number or None")  # the package's rule: no bool, numpy's numbers
        if not amount > 0:  # nan too
            raise ValueError(f"{name} must be greater than 0, got {value!r}")
        budget.append(float(amount))
    return budget[0], budget[1]


def _choose(chain: _Chain, unit_name: str) -> None:
    """Sets the chain's solver to the cheaper of the two within its budget (chain.max_cost,
    chain.max_memory), or raises ChainTooLarge naming the limit that refused."""
    sparse, stretched = _costs(chain)
    if min(sparse, stretched) <= chain.max_cost:
        chain.method = "sparse" if sparse <= stretched else "stretches"
        return
    steps, kept = _stretches_cost(chain) if chain.phases <= _MAX_PHASES else (math.inf, math.inf)
    work = min(sparse, steps)
    hint = f"; a larger {unit_name}, a shorter progression with smaller steps, a reset or less waiting makes it smaller"
    start = f"{unit_name}, goal and max_loss: the chain of these settings has {chain.states:,} states; "
    lu_steps, lu_kept = chain.lu_filled
    if steps <= chain.max_cost:  # the stretches' memory refused it
        limit = "max_memory"
        message = (
            f"{start}its stretches would keep about {kept / 1e6:,.1f} MB, more than the "
            f"{chain.max_memory / 1e6:,.1f} MB of max_memory (their steps, {steps:.1e}, are within max_cost)"
        )
    elif lu_steps <= chain.max_cost:  # the sparse LU's memory refused it
        limit, work, kept = "max_memory", lu_steps, lu_kept
        message = (
            f"{start}its sparse LU would keep about {kept / 1e6:,.1f} MB, more than the "
            f"{chain.max_memory / 1e6:,.1f} MB of max_memory (its steps, {work:.1e}, are within max_cost)"
        )
    else:
        limit = "max_cost"
        message = (
            f"{start}its exact solve takes about {work:.1e} steps, more than the {chain.max_cost:.1e} steps "
            f"of max_cost (about a nanosecond each)"
        )
    raise ChainTooLarge(
        message + hint,
        chain.states,
        int(min(work, 10**30)),
        int(min(kept, 10**30)),
        limit,
        chain.max_cost,
        chain.max_memory,
    )


# The sparse LU's time, fitted on the chains of bench/odds.py (`bench/odds.py fit`, one run of
# both solvers on each): about 1 ms, 850 ns per state (building the moves, the matrix and the
# reach, in numpy) and, from the settings alone, 1.4 ns per state times band (SuperLU's
# factors).  That is within 0.7-1.5x of the measured times where the factors stay sparse in
# the band; where some moves are long (steep progressions, large and tiny stakes) they fill a
# part of it that the band does not tell (3-10x that estimate on doubling to 64, 10-20x on
# mixed stakes), and the estimate counts the fill instead: 10 ns per entry of the factors and
# 1.2 ns per multiplication, as lu._fill estimates them from a few of the factors' columns.
_LU_SETUP = 1e6
_LU_PER_STATE = 850.0
_LU_PER_BAND = 1.4
_LU_PER_ENTRY = 10.0
_LU_PER_PRODUCT = 1.2
_FILL_FROM = 2e7  # states x band above which the fill is counted (or where it could take the budget)
# Where the fill is counted, the LU's time is its estimate and its memory 14 bytes per entry of
# its factors and 350 per state (measured: 13-15 and 340 on the chains of bench/odds.py fit),
# in place of MAX_WORK; up to this many reachable states times band (beyond, counting the fill
# takes a while itself, and no chain measured solved within a few seconds).
_LU_BYTES_PER_ENTRY = 14.0
_LU_BYTES_PER_STATE = 350.0
_FILLED_WORK = 1e9
_REACH_FROM = 200_000  # the grid's states up to which a chain beyond the budget has its reach counted


def _grid_cost(chain: _Chain) -> float:
    """The sparse LU's steps from the settings alone (inf beyond its bounds)."""
    if chain.lu_states > MAX_STATES or chain.lu_states * chain.lu_band > MAX_WORK:
        return math.inf
    return _LU_SETUP + _LU_PER_STATE * chain.lu_states + _LU_PER_BAND * chain.lu_states * chain.lu_band


def _may_fill(chain: _Chain) -> bool:
    """Whether the LU's factors may fill more of the band than the estimate from the settings
    counts: a wide chain, or one whose band, filled, could take the budget."""
    states, band = chain.lu_states, chain.lu_band
    return states * band > _FILL_FROM or _LU_PER_PRODUCT * states * band * band > chain.max_cost


def _costs(chain: _Chain) -> tuple[float, float]:
    """The steps of the sparse LU and of the stretches (inf for a solver that the chain is beyond);
    the stretches' steps are kept on the chain (`stretched`) for a solve that falls back on them.
    The LU's fill is counted (its moves built, kept for the solve) where the LU would be
    picked, or where both solvers are beyond the budget on a chain of up to _REACH_FROM states
    (its reachable part may be small)."""
    sparse = _grid_cost(chain)
    stretched = math.inf
    if chain.phases <= _MAX_PHASES:
        steps, kept = _stretches_cost(chain)
        stretched = steps if kept <= chain.max_memory else math.inf
    chain.stretched = stretched
    if _may_fill(chain) and (
        sparse <= min(stretched, chain.max_cost)
        or (min(sparse, stretched) > chain.max_cost and chain.lu_states <= _REACH_FROM)
    ):
        sparse = _reach_cost(chain)
    return sparse, stretched


def _reach_cost(chain: _Chain) -> float:
    """The sparse LU's steps from the states that the play reaches and the fill of their
    factors (inf beyond the LU's bounds).  The grid may hold far more states than the play
    reaches (stakes of mixed sizes on a fine grid): the LU's factors span the reachable states
    only.  Where some moves are long, the factors fill a part of the band that the moves do
    not tell (lu._fill estimates it)."""
    from . import lu

    found = lu._reach(chain)
    reach = 0 if found is None else found[2].size
    if reach > MAX_STATES or reach * min(reach, chain.lu_band) > _FILLED_WORK:
        return math.inf
    entries, products = lu._fill(chain)
    steps = _LU_SETUP + _LU_PER_STATE * chain.lu_states + _LU_PER_ENTRY * entries + _LU_PER_PRODUCT * products
    kept = _LU_BYTES_PER_ENTRY * entries + _LU_BYTES_PER_STATE * chain.lu_states
    chain.lu_filled = (steps, kept)
    return steps if kept <= chain.max_memory else math.inf


def _lu_cost(chain: _Chain) -> float:
    """The sparse LU's steps for the chain, its fill counted where the factors may fill
    (inf beyond the LU's bounds or its budget's reach)."""
    beyond = chain.lu_states > MAX_STATES or chain.lu_states * chain.lu_band > MAX_WORK
    if beyond and chain.lu_states > _REACH_FROM:
        return math.inf
    if beyond or _may_fill(chain):
        return _reach_cost(chain)
    return _grid_cost(chain)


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
    room_levels = max(play.room_levels, play.cause_levels)
    own = min(blocks, -(-(room_levels + pot_max) // width) + 4)
    columns = 9.0 + room_levels + 3 * width + 2 * pot_max  # a column per balance with ends
    joins = 2 * math.log2(blocks + 1) + 12
    # the doubles that the joins keep (their seams' solutions) and the blocks' solutions
    kept = systems * (3 * joins * seam * (seam + columns) + own * m * (seam + columns) + 4 * m**1.5 * own)
    # The joins (fitted on the wide chains of bench/odds_grid.py, one run; see _KEPT_MEASURED):
    # a run's doublings up to 32 blocks and the joins of the blocks by the ends take the seams
    # whole (the products of the wider seam cubed, the narrower one solved); the doublings from
    # 64 to 512 blocks, the runs made of them and their joins with the ends have transmissions
    # of rank 1 (the narrower seam's matrix formed and factored); beyond 512 the reflections
    # repeat and the seam's factors are kept.  The dozen joins with the ends carry the columns.
    doublings = math.log2(blocks + 1)
    whole = min(doublings, 5) + 8
    ranked = 2 * (min(doublings, 9) - min(doublings, 5)) + 4
    wide, narrow = float(max(down, up)), float(min(down, up))
    join = (
        whole * (0.08 * wide**3 + 0.28 * narrow**2 * wide)
        + ranked * 0.17 * narrow**2 * wide
        + 12 * 0.06 * seam**2 * columns
    )
    solve = 0.7 * m**1.5 * (seam + width + pot_max)  # per block solved on its own
    steps = 1.5e7 + 1.1 * systems * (join + own * solve)  # and a tenth for building the blocks
    return float(steps), _KEPT_MEASURED * 8.0 * kept


# The peak memory of the stretches' solve over the doubles that _strip_cost counts: 0.35-0.69
# on the wide chains that the bound refused before the joins of rank 1 (14 settings of mode 2
# doubling to 64 and to 512 of the bench/odds_grid.py grid, counted 480-3,850 MB: 361-2,325 MB
# of peak resident memory above a fresh interpreter's after import, 2027-01-04); the counts
# hold a seam's products twice, and a run's seams of rank 1 keep less.  Their times were
# 0.68-1.17 of the steps counted (at a load of 17-35).
_KEPT_MEASURED = 0.7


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
    # the stops of a stake above the limit that the play reaches: the room test's below these
    limited = pm.tested & pm.over & _reachable_phases(pm)
    limited_total = int(pm.total[limited].max()) if limited.any() else 0
    cause_levels = min(levels, -(-limited_total // chain.grid) + 2)

    def floor_stops(u: np.ndarray) -> np.ndarray:
        return np.asarray(pm.tested[None, :] & (balance(u) - total_f[None, :] < chain.floor))

    play = stretches.PlayMoves(
        pm.phases, tested, over, pm.total, pm.events, levels, floor_stops, room_levels, chain.grid, pm.start
    )
    play.cause_levels = cause_levels
    # The potential that makes the work least: the lost stakes keep a lost spin's level,
    # which makes the seams narrow, but gathers a run's losses into its reset's move, which
    # widens the blocks; a part of them may do better.
    lost = _potential(chain, pm)
    best = math.inf
    for share in _POTENTIAL_SHARES:
        play.potential = np.rint(share * lost).astype(np.int64)
        steps, kept = _strip_cost(chain, pm, play)
        if (cost := steps if kept <= chain.max_memory else steps * kept / chain.max_memory) < best:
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
