"""The configured strategy simulated: many plays of the live play's own rules at a wheel.

`strategy_simulation` answers where `strategy_odds` does and where it does not (a chain
beyond its bound): the plays run natively in threads (the private extension
verrow_odds._simulation, built from the live play's spin cycles), each at a wheel of 37
equally likely results.  The model is the exact odds' model: every betting window opens,
every result is read, and the play starts from no history unless one is given.

Reproducible: play k draws from its own SplitMix64 stream, started from the seed and k
(GENERATOR, docs/odds.md), so its results depend on nothing else; only the plays 0 .. n-1
that all completed count, every sum is taken in play order (module.cpp) and the quantiles
and bins are picked from the plays' values, so the figures are the same bit for bit for
every number of threads, and a run stopped after n plays (`seconds`) gives the figures of
`plays=n`.
"""

from __future__ import annotations

import math
import numbers
import os
from collections.abc import Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from .settings import Number, number
from .strategy import END_CAUSES, _play_chain

__all__ = [
    "BAND_PERCENTILES",
    "CAUSES",
    "GENERATOR",
    "MAX_PLAYS",
    "StrategySimulation",
    "strategy_simulation",
]

GENERATOR = (
    "SplitMix64, one stream per play: start mix64(mix64(seed) + k), word i mix64(start + i * 0x9E3779B97F4A7C15)"
)
MAX_PLAYS = 10_000_000  # about 80 bytes a play while a run lasts
MAX_BINS = 10_000  # final_balances lists at most this many balances
BAND_PERCENTILES = (5, 25, 50, 75, 95)
QUANTILES = (0.05, 0.25, 0.5, 0.75, 0.95)
LOW_LEVELS = (0.25, 0.5, 0.75, 1.0)  # the lowest balance's levels: the start less these shares of the loss limit
SAMPLE_PATHS = 5

# The outcome words in the order of the native records; the causes of an end (strategy.py).
_WORDS = ("won", "lost", "tied", "table_limit", "capped")
CAUSES = END_CAUSES


@dataclass(frozen=True)
class StrategySimulation:
    """The simulated figures of one configured play, from `plays` plays.

    `won`, `lost`, `tied` and `table_limit` are the percentages of plays that end with each
    outcome word that the host records (`lost` only below the loss floor: a play stopped at the
    loss limit with a loss is "Table Limit"; the chance of a loss is `loss`), `capped` the
    percentage cut by `max_spins` before they ended (the five sum to 100); `intervals` holds the
    95% (Wilson) interval of each of these and of `loss`. `ended_by` gives the percentage of
    plays that each cause ended: "goal" (the balance reached the target), "room" (the next stake
    would take the balance below the loss floor), "table_limit" (a stake above the table's
    limit), "closing_check" (the closing check found the balance below the floor) and
    "play_bound" (cut by `max_spins`). `loss` is the percentage of plays that ended below their
    starting balance (capped plays not counted as ended).

    The means, with their standard errors: `expected_final_balance`, `expected_spins`
    (results read), `mean_wagered` (the money staked in a play).  `final_balances` maps a
    final balance to its percentage, in at most 10,000 bins (beyond that, equal widths,
    each at its plays' mean rounded to the cent); capped plays count at their balance.
    `lowest_balance` maps 0.05, 0.25, ... to the quantiles of the lowest balance of a play
    between its spins (as the live chart shows it); `below` maps a few balances (the start
    less 25/50/75/100% of the loss limit) to the percentage of plays that went below them.
    `spins_quantiles` are the quantiles of the results read.  `band_spins` are the numbers
    of results read at which `bands` (percentile 5, 25, 50, 75, 95 -> balances) give the
    balance of the first `band_plays` plays, an ended play keeping its final balance;
    `sample_paths` are the first plays' paths, (results read, balance) at those points and
    at their end.  `timed_out` says that `seconds` ended the run before `plays` was asked.
    """

    plays: int
    seed: int
    won: float
    lost: float
    tied: float
    table_limit: float
    capped: float
    intervals: dict[str, tuple[float, float]] = field(hash=False)
    ended_by: dict[str, float] = field(hash=False)
    loss: float
    expected_final_balance: float
    expected_final_balance_se: float
    expected_spins: float
    expected_spins_se: float
    mean_wagered: float
    mean_wagered_se: float
    final_balances: dict[float, float] = field(hash=False)
    lowest_balance: dict[float, float] = field(hash=False)
    below: dict[float, float] = field(hash=False)
    spins_quantiles: dict[float, int] = field(hash=False)
    band_spins: tuple[int, ...]
    bands: dict[int, tuple[float, ...]] = field(hash=False)
    band_plays: int
    sample_paths: tuple[tuple[tuple[int, float], ...], ...]
    timed_out: bool


class _History:
    """The history, iterated once and kept: the exact odds' checks read it where they
    need it (and raise its errors there), the simulation reads it afterwards."""

    def __init__(self, history: Iterable[object]) -> None:
        self._source = history
        self._items: list[object] | None = None

    def __iter__(self) -> Iterator[object]:
        if self._items is None:
            self._items = list(self._source)
        return iter(self._items)

    def items(self) -> list[object]:
        return list(self)


def _whole(name: str, value: object, low: int, high: int, *, none: bool = False) -> int | None:
    if value is None and none:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        kind = "an int or None" if none else "an int"
        raise TypeError(f"{name} must be {kind}, got {type(value).__name__}")
    n = int(value)
    if not low <= n <= high:
        raise ValueError(f"{name} must be between {low} and {high}, got {value!r}")
    return n


def _default_threads() -> int:
    count = getattr(os, "process_cpu_count", None)  # 3.13: the CPUs this process may use
    if count is not None:
        return int(count() or 1)
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def _final_balances(final: np.ndarray) -> dict[float, float]:
    n = final.size
    values, counts = np.unique(final, return_counts=True)
    if values.size <= MAX_BINS:
        return {float(v): 100.0 * int(c) / n for v, c in zip(values, counts)}
    # Equal widths from the lowest to the highest; each bin at its plays' mean.
    lo, hi = float(values[0]), float(values[-1])
    index = np.minimum(((final - lo) / (hi - lo) * MAX_BINS).astype(np.int64), MAX_BINS - 1)
    sums = np.bincount(index, weights=final, minlength=MAX_BINS)  # in play order
    counts = np.bincount(index, minlength=MAX_BINS)
    out: dict[float, float] = {}
    for k in np.flatnonzero(counts):
        key = round(float(sums[k] / counts[k]), 2)
        out[key] = out.get(key, 0.0) + 100.0 * int(counts[k]) / n
    return out


def _quantiles(values: np.ndarray) -> list[float]:
    return [float(v) for v in np.quantile(values, QUANTILES, method="inverted_cdf")]


def strategy_simulation(
    options: Sequence[object],
    base_unit: Number,
    initial_balance: Number,
    goal: Number,
    max_loss: Number,
    *,
    table_max: Number | None = None,
    history: Iterable[object] | None = None,
    plays: int = 10000,
    seed: int = 0,
    threads: int | None = None,
    max_spins: int | None = None,
    seconds: float | None = None,
) -> StrategySimulation:
    """The simulated figures of Verrow_Strategy played with `options` and these amounts,
    from `plays` plays at a table where every cycle can stake and reads one result.

    Arguments as for strategy_odds, refused as it refuses them, except that a setting beyond
    its bound is simulated; `seed` (0 to 2**64 - 1) chooses the results, the same
    for every number of `threads` (None: the CPUs this process may use); `max_spins` cuts
    a play after that many results (None: no cut); `seconds` ends the run early with the
    plays that completed by then.  Ctrl-C stops a run (KeyboardInterrupt).
    """
    n_plays = _whole("plays", plays, 1, MAX_PLAYS)
    n_seed = _whole("seed", seed, 0, 2**64 - 1)
    n_threads = _whole("threads", threads, 1, 1024, none=True)
    cap = _whole("max_spins", max_spins, 1, 2**62, none=True)
    limit = -1.0
    if seconds is not None:
        if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
            raise TypeError(f"seconds must be a number or None, got {type(seconds).__name__}")
        limit = float(seconds)
        if not (math.isfinite(limit) and limit > 0):
            raise ValueError(f"seconds must be greater than 0 and finite, got {seconds!r}")
    from . import _simulation  # built into the installed package (not beside the sources)

    kept = None if history is None else _History(history)
    chain = _play_chain(options, base_unit, initial_balance, goal, max_loss, table_max, kept)
    assert n_plays is not None and n_seed is not None
    # the amounts as the int or float that each stands for (numpy's numbers among them), as the
    # exact odds read them; the option list as it is, for the live play's own readers
    raw = _simulation.run(
        options,
        number("base_unit", base_unit),
        number("initial_balance", initial_balance),
        number("goal", goal),
        number("max_loss", max_loss),
        None if table_max is None else number("table_max", table_max),
        None if kept is None else kept.items(),
        n_plays,
        n_seed,
        n_threads if n_threads is not None else min(_default_threads(), n_plays),
        -1 if cap is None else cap,
        limit,
    )
    return _figures(raw, n_seed, float(chain.initial), chain.floor)


def _figures(raw: dict[str, Any], seed: int, start: float, floor: float) -> StrategySimulation:
    from . import estimate_interval

    n = int(raw["plays"])
    if n == 0:
        raise RuntimeError("strategy_simulation: no play completed in the time given; give it more seconds")
    final = np.frombuffer(raw["final"], dtype=np.float64)
    lowest = np.frombuffer(raw["lowest"], dtype=np.float64)
    spins = np.frombuffer(raw["spins"], dtype=np.int64)
    shares = {w: 100.0 * c / n for w, c in zip(_WORDS, raw["words"])}
    loss = 100.0 * raw["losses"] / n
    intervals = {w: estimate_interval(shares[w], n) for w in _WORDS}
    intervals["loss"] = estimate_interval(loss, n)
    # the means and their errors: summed in play order (module.cpp)
    mean_final, se_final = raw["final_mean"]
    mean_spins, se_spins = raw["spins_mean"]
    mean_wagered, se_wagered = raw["wagered_mean"]
    levels = [round(start - share * (start - floor), 2) for share in LOW_LEVELS]
    below = {level: 100.0 * int(np.count_nonzero(lowest < level)) / n for level in levels}

    grid = [int(g) for g in raw["grid"]]
    band_plays = int(raw["band_plays"])
    rows = np.frombuffer(raw["bands"], dtype=np.float64).reshape(band_plays, len(grid))
    bands = {
        p: tuple(float(v) for v in np.quantile(rows, p / 100, axis=0, method="inverted_cdf")) for p in BAND_PERCENTILES
    }
    paths = []
    for k in range(min(SAMPLE_PATHS, band_plays)):
        length = int(spins[k])
        path = [(g, float(rows[k, i])) for i, g in enumerate(grid) if g < length]
        path.append((length, float(final[k])))
        paths.append(tuple(path))

    return StrategySimulation(
        plays=n,
        seed=seed,
        won=shares["won"],
        lost=shares["lost"],
        tied=shares["tied"],
        table_limit=shares["table_limit"],
        capped=shares["capped"],
        intervals=intervals,
        ended_by={c: 100.0 * k / n for c, k in zip(CAUSES, raw["causes"])},
        loss=loss,
        expected_final_balance=mean_final,
        expected_final_balance_se=se_final,
        expected_spins=mean_spins,
        expected_spins_se=se_spins,
        mean_wagered=mean_wagered,
        mean_wagered_se=se_wagered,
        final_balances=_final_balances(final),
        lowest_balance=dict(zip(QUANTILES, _quantiles(lowest))),
        below=below,
        spins_quantiles={q: int(v) for q, v in zip(QUANTILES, _quantiles(spins))},
        band_spins=tuple(grid),
        bands=bands,
        band_plays=band_plays,
        sample_paths=tuple(paths),
        timed_out=bool(raw["timed_out"]),
    )
