"""The chance of a running play to reach its goal, from the state that it is in.

A `LiveChance` follows one play at the virtual table: when the play's chart opens (its
warm-up is over) it solves the configured play once, from the play's actual start, at the
table's limit; at every point of the chart (the top of a cycle) it reads the play's phase
from the table's ledger (verrow_odds.PhaseReader) and takes the exact chance from that
balance and phase.  Once the play has ended the chance is 100 for "Won" and 0 for any other
end.  Where there are no exact odds (settings beyond what is solved, a state off the
chain) the chance is None.  These are the figures of the strategy as configured, at a table
where every cycle stakes and reads one result.
"""

from __future__ import annotations

import math
from array import array
from collections.abc import Mapping, Sequence
from typing import Any, Protocol

import verrow_odds

DOZEN_OR_COLUMN = 5  # the table's maximum bets: the dozen or column one's position


class Table(Protocol):
    """What a LiveChance reads of the virtual table (Wheelhand.VirtualTable)."""

    history: list[int | None]  # the numbers shown, oldest first
    max_bets: tuple[Any, ...]

    @property
    def ledger(self) -> Sequence[tuple[float, float, int | None]]:
        """Every spin since the table opened (read only)."""
        ...


class LiveChance:
    """The exact chance of one play, fed by the play as it goes (`update` at each chart point)."""

    def __init__(self, settings: Mapping[str, Any], options: list[Any]) -> None:
        self.settings = settings
        self.options = options
        self.chance_at_start: float | None = None
        self._chances = array("d")  # per chart point, NaN where there is none: 8 bytes a point
        self._solution: verrow_odds.StrategySolution | None = None
        self._reader: verrow_odds.PhaseReader | None = None
        self._read = 0  # the ledger's spins read so far
        self._following = True  # False once the ledger or a state could not be read
        self.note: str | None = None  # why there is no chance, where there is none
        self._expected: float | None = None  # expected_result_at_start, once the play has ended

    def _start(self, table: Table) -> None:
        """The warm-up is over: the play's start, from the results it read at the table."""
        shown = [-1 if n is None else n for n in table.history]
        history = verrow_odds.warm_up(shown[-verrow_odds.WARM_UP_READS - 1 : -1], shown[-1] if shown else None)
        self._reader = verrow_odds.PhaseReader(self.options, history)
        self._read = len(table.ledger)
        s = self.settings
        try:
            self._solution = verrow_odds.strategy_solution(
                self.options,
                s["base_unit"],
                s["initial_balance"],
                s["goal"],
                s["max_loss"],
                table_max=table.max_bets[DOZEN_OR_COLUMN],
                history=history,
            )
        except ValueError as e:  # beyond the solved settings
            self.note = f"no exact chance: {e}"
            return
        self.chance_at_start = self._solution.odds.won

    def update(self, points: int, balance: float, table: Table) -> None:
        """The play recorded its chart's point number `points` (1 for the first) at `balance`;
        the chart's opening call, after the warm-up, comes first."""
        if self._reader is None:
            self._start(table)
            self._chances = array("d", [_stored(self.chance_at_start)])
            return
        reader = self._reader
        chance = None
        if self._following:
            try:
                for spin in table.ledger[self._read :]:
                    self._read += 1
                    reader.read(verrow_odds.Spin(*spin))
                if self._solution is not None:
                    chance = self._solution.at(balance, reader.phase).chance
            except ValueError as e:  # a ledger that is not this play's, a state off the chain: no chance from here on
                self.note = f"no exact chance: {e}"
                self._following = False
        del self._chances[max(points - 1, 0) :]
        self._chances.append(_stored(chance))

    @property
    def phase(self) -> verrow_odds.Phase | None:
        """The play's phase at its last point (None before its warm-up is over)."""
        return None if self._reader is None else self._reader.phase

    @staticmethod
    def _ended(end: str) -> float:
        return 100.0 if end == "Won" else 0.0

    def chance_now(self, end: str | None = None) -> float | None:
        """The chance from the play's state now; `end`: its outcome word, or any other text
        once it has ended without one (None while it runs)."""
        if end is not None:
            return self._ended(end)
        return _read(self._chances[-1]) if self._chances else None

    def chances(self, since: int, n: int, end: str | None = None) -> list[float | None]:
        """The chance at each of the chart points since..n-1, the last one an ended play's end."""
        out = ([_read(c) for c in self._chances[since:n]] + [None] * n)[: max(n - since, 0)]
        if end is not None and out and n >= len(self._chances):
            out[-1] = self._ended(end)
        return out

    @property
    def expected_result_at_start(self) -> float | None:
        """The exact expected result in money (final balance minus the start) from the play's
        actual start, or None where there are no exact odds."""
        if self._solution is None:
            return self._expected
        return self._solution.odds.expected_final_balance - float(round(self.settings["initial_balance"], 2))

    def finish(self) -> None:
        """The play has ended: what its view and its history need is kept, its solution (up to
        the solver's memory bound) and its reader are given back."""
        self._expected = self.expected_result_at_start
        self._solution = self._reader = None
        self._following = False

    def forget_points(self) -> None:
        """Another play is the table's now: this one's chance at each point is given back."""
        self._chances = self._chances[-1:]

    def fields(self, end: str | None = None) -> dict[str, float | str | None]:
        """The play view's keys: the chance now and at the start, and why there is none."""
        return {"chance_now": self.chance_now(end), "chance_at_start": self.chance_at_start, "chance_note": self.note}


def _stored(chance: float | None) -> float:
    return math.nan if chance is None else chance


def _read(chance: float) -> float | None:
    return None if math.isnan(chance) else chance
