"""The phase of a running play, read from what the table records.

A table records each spin as a `Spin`: the money staked on the dozens and on the columns in
it, and the number it showed.  The spins of a play's cycles, with its option list and the
results that it read before its first cycle (its warm-up), fix the phase that the spin
cycles are in at the top of the next cycle: per side, waiting with m misses or staking
after l lost stakes in a row, the states of the chain that strategy_odds solves.

The reading follows the cycles step by step: each cycle's selection from the results read
so far (a fixed target or pair, or "ftw"), a side's stake settled only when the table took
it, the waiting count moved by every result the play read, and a win or a reset sending a
side back to waiting when the play waits.  A spin that took a stake from a side that is
waiting is not a spin of this play, and is refused.

The ledger holds one spin per cycle, whose result the play read: a table at which every
cycle that reaches its betting window reads its result (the virtual table without missed
windows; a cycle that missed the window to stake shows as a spin without stakes).
"""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from typing import NamedTuple

from .settings import column, dozen, normalize, pair, read_options, target
from .strategy import Phase, SidePhase, start_phase

__all__ = ["WARM_UP_READS", "Ledger", "PhaseReader", "Spin", "play_phase", "warm_up"]

WARM_UP_READS = 13  # the results the warm-up reads at once, before its last one
RECENT_CAP = 2000  # the results that a play keeps


class Spin(NamedTuple):
    """One spin as a table records it."""

    dozens: float  # money staked on the dozens in this spin (0: none)
    columns: float  # money staked on the columns
    result: int | None  # the number shown; None: the round showed none (the play reads -1)


Ledger = Sequence[Spin]  # a table's spins, oldest first


def warm_up(shown: Sequence[object], newest: object | None) -> list[int]:
    """The results that a play holds after its warm-up: the WARM_UP_READS results that the
    table `shown` at its first read (oldest first; empty when it read none), then the `newest`
    at its second read (None when it read none), unless it repeats the last of them."""
    recent = [normalize(x) for x in list(shown)[-WARM_UP_READS:]]
    if newest is not None:
        last = normalize(newest)
        if not recent or recent[-1] != last:
            recent.append(last)
    return recent


class PhaseReader:
    """The phase of one play, moved on by each spin of its cycles (`read`)."""

    def __init__(self, options: Sequence[object], history: Iterable[object] | None = None) -> None:
        self._o = read_options(options)
        self._recent = [normalize(x) for x in history] if history is not None else []
        # Per side: staking, the waiting count, the lost stakes in a row.
        start = start_phase(options, self._recent)
        self._staking = [p.staking for p in start]
        self._misses = [0 if p.staking else p.count for p in start]
        self._losses = [0] * len(start)

    @property
    def phase(self) -> Phase:
        return tuple(
            SidePhase(True, loss) if staking else SidePhase(False, miss)
            for staking, miss, loss in zip(self._staking, self._misses, self._losses)
        )

    def _selection(self) -> tuple[int, ...]:
        if self._o.mode2:
            return pair(self._recent, self._o.pair_key)
        return (target(self._recent, self._o),)

    def read(self, spin: Spin) -> Phase:
        """Move on by one cycle whose spin the table recorded as `spin`; the phase after it."""
        o = self._o
        selection = self._selection()
        placed = (spin.dozens > 0, spin.columns > 0) if o.mode2 else ((spin.dozens if o.dozens else spin.columns) > 0,)
        for side, stake in enumerate(placed):
            if stake and not self._staking[side]:
                raise ValueError(f"spin {spin!r}: a stake from a side that waits; not a spin of this play")
        result = -1 if spin.result is None else normalize(spin.result)
        self._recent.append(result)
        del self._recent[:-RECENT_CAP]
        hits = (dozen(result), column(result)) if o.mode2 else (dozen(result) if o.dozens else column(result),)
        for side, (hit, aim) in enumerate(zip(hits, selection)):
            won = hit == aim
            if not self._staking[side]:
                self._misses[side] = 0 if won else self._misses[side] + 1
                if self._misses[side] >= o.wait:
                    self._staking[side], self._losses[side] = True, 0
            elif placed[side]:
                self._losses[side] = 0 if won else self._losses[side] + 1
                back = won or (o.reset > 0 and self._losses[side] >= o.reset)
                if o.reset == 0:  # the runs from the progression's last element on are one phase
                    self._losses[side] = min(self._losses[side], len(o.progression) - 1)
                if back:
                    self._losses[side] = 0
                if back and o.wait > 0:
                    self._staking[side], self._misses[side] = False, 0
        return self.phase


def play_phase(options: Sequence[object], ledger: Iterable[Spin], history: Iterable[object] | None = None) -> Phase:
    """The phase at the top of the cycle after the spins `ledger` of a play's cycles, played
    with `options` after the warm-up `history` (oldest first); with no spins, the phase at
    the top of its first cycle."""
    reader = PhaseReader(options, history)
    for spin in ledger:
        reader.read(spin)
    return reader.phase
