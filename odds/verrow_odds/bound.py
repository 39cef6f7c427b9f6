"""The work and memory of the two solvers of a play's chain, estimated from its settings
alone, and the bound beyond which a chain is refused before any work (ChainTooLarge).

The work is in steps of about a nanosecond (measured on one machine: see docs/odds.md).
The sparse LU (lu.py) takes about 4 steps per state times band.  The stretches
(stretches.py) take about 15 ms to set up, 0.4 per state of the larger seam cubed and 0.12
per seam state squared times right-hand side for each of their joins (2 log2(blocks) + 12
in the values' system, and as many again in the visits' where a stake above the table's
limit can end the play inside the limits), and the sparse solves of the blocks that are
solved on their own (1.2 m**1.5 per right-hand side, m**1.5 about the entries of a block's
factors).  A chain goes to the cheaper one; above MAX_COST in both, or above MAX_MEMORY on
the stretches where the LU is above MAX_COST, it is refused.
"""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from .chain import _Chain, _fold_waiting, _never_ending, _pairs, _phase_moves, _PhaseMoves, _side_tables

# The largest chain that the sparse solve takes: at most MAX_STATES states, and at most
# MAX_WORK for its states times its band (the states that one spin can move across, which
# bounds the LU factors' width): about a second and a few hundred MB at the limit.  Longer
# chains go to the stretches (below), whatever their number of balances.
MAX_STATES = 1_000_000
MAX_WORK = 200_000_000

MAX_COST = 2.5e9
MAX_MEMORY = 600e6  # bytes that the stretches may keep, as _strip_cost estimates them
_MAX_PHASES = 4096  # above this many phases a block is larger than any MAX_COST allows


class ChainTooLarge(ValueError):
    """The settings give a chain whose exact solve takes more than MAX_COST steps in either
    solver; nothing was computed."""

    def __init__(self, message: str, states: int, work: int) -> None:
        super().__init__(message)
        self.states = states
        self.work = work  # the cheaper solver's steps


def _choose(chain: _Chain, unit_name: str) -> None:
    """Sets the chain's solver to the cheaper of the two, or raises ChainTooLarge."""
    sparse, stretched = _costs(chain)
    if min(sparse, stretched) <= MAX_COST:
        chain.method = "sparse" if sparse <= stretched else "stretches"
        return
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
