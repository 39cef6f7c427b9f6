"""The demo's simulated figures of a session's own strategy: a line beside the exact one, and the
balance's percentile bands over the spins as a chart with its numbers in a table."""

from __future__ import annotations

import csv
import io
import os
from collections.abc import Sequence

import Wheelhand
from plays.estimates import lowest_final
from plays.words import (
    causes_text,
    count_text,
    most_loss_text,
    signed_money_text,
    spins_text,
    wagered_share_text,
)
from verrow_odds import StrategySimulation, strategy_simulation
from Wheelhand import money_text

PLAYS = 10000
SECONDS = 30.0  # a setting whose plays are very long answers with what this gives
SAMPLE_COLOURS = ("#7f3f1f", "#1f7f3f", "#3f1f7f", "#7f1f5f", "#5f5f1f")


def simulate(
    options: Sequence[object], amounts: tuple[float, float, float, float], table_max: float, seed: int
) -> StrategySimulation | str:
    """The simulation of the session, or why there is none."""
    try:
        return strategy_simulation(options, *amounts, table_max=table_max, plays=PLAYS, seed=seed, seconds=SECONDS)
    except ValueError as e:
        return f"no simulation: {e}"


def line(sim: StrategySimulation | str, initial_balance: float, currency: str, stakes: dict[str, object]) -> str:
    """What the simulation says of the session, labelled as simulated with its 95% intervals: the
    chance of the goal and of a loss, the expected result and its share of the money wagered,
    the most a play (the simulated most) and a spin (`stakes`: estimates.stake_figures) can
    lose, what ended the plays, their length and their lowest balance."""
    if isinstance(sim, str):
        return sim
    lo, hi = sim.intervals["won"]
    loss_lo, loss_hi = sim.intervals["loss"]
    start = round(initial_balance, 2)
    result = sim.expected_final_balance - start
    half = 1.96 * sim.expected_final_balance_se
    most = lowest_final(sim.final_balances, start)["most_loss"]
    spin, sides = stakes["largest_spin_stake"], stakes["sides"]
    assert isinstance(spin, float) and isinstance(sides, int)
    return (
        f"simulated (this strategy, {sim.plays:,} plays, seed {sim.seed}; 95% intervals in parentheses): "
        f"chance of the goal {sim.won:.2f}% ({lo:.2f}% to {hi:.2f}%), of a loss {sim.loss:.2f}% "
        f"({loss_lo:.2f}% to {loss_hi:.2f}%); expected result {signed_money_text(result)} {currency} a play "
        f"({signed_money_text(result - half)} to {signed_money_text(result + half)} {currency}), "
        f"{wagered_share_text(result, sim.mean_wagered, currency)}; "
        f"{most_loss_text(most, spin, sides, currency, 'the simulated most')}; "
        f"ended by: {causes_text(sim.ended_by, 2)}; "
        f"about {spins_text(sim.expected_spins)} (median {count_text(sim.spins_quantiles[0.5])}); "
        f"lowest balance median {money_text(sim.lowest_balance[0.5])} {currency}"
    )


def table_rows(sim: StrategySimulation) -> list[list[str]]:
    """The bands' chart as a table: per point, the results read, the five percentiles and the
    sample plays' balance there (an ended play at its final balance)."""
    header = ["results read", *(f"p{p}" for p in sim.bands), *(f"play {k + 1}" for k in range(len(sim.sample_paths)))]
    rows = [header]
    for i, spins in enumerate(sim.band_spins):
        samples = []
        for path in sim.sample_paths:
            at = [b for s, b in path if s <= spins]
            samples.append(f"{at[-1]:.2f}")
        rows.append([str(spins), *(f"{sim.bands[p][i]:.2f}" for p in sim.bands), *samples])
    return rows


def write_bands(sim: StrategySimulation, session: str, currency: str, index: int) -> tuple[str, str]:
    """Verrow_bands_N.png and Verrow_bands_N.csv in the output folder: the chart and its numbers."""
    from matplotlib.figure import Figure

    rows = table_rows(sim)
    xs = list(sim.band_spins)
    fig = Figure(figsize=(8, 4.5), dpi=100, layout="constrained")
    ax = fig.add_subplot(1, 1, 1)
    ax.fill_between(xs, sim.bands[5], sim.bands[95], color="#1f4f7f", alpha=0.15, label="5-95th percentile")
    ax.fill_between(xs, sim.bands[25], sim.bands[75], color="#1f4f7f", alpha=0.3, label="25-75th percentile")
    ax.plot(xs, sim.bands[50], color="#1f4f7f", linewidth=1.6, label="median")
    for k, (path, colour) in enumerate(zip(sim.sample_paths, SAMPLE_COLOURS)):
        ax.plot([s for s, _ in path], [b for _, b in path], color=colour, linewidth=0.8, label=f"play {k + 1}")
    title = f"{session}\nsimulated: the first {sim.band_plays} of {sim.plays} plays, seed {sim.seed}"
    ax.set_title(title, parse_math=False)
    ax.set_xlabel("results read")
    ax.set_ylabel(f"balance ({currency})", parse_math=False)
    for text in ax.legend(loc="best", fontsize="small").get_texts():
        text.set_parse_math(False)
    ax.grid(True, alpha=0.3)
    chart = os.path.join(Wheelhand.OUTPUT_DIR, f"Verrow_bands_{index}.png")
    with Wheelhand.open_out(chart, Wheelhand.NEW) as f:
        fig.savefig(f, format="png", metadata={"Title": title, "Software": None})
    numbers = os.path.join(Wheelhand.OUTPUT_DIR, f"Verrow_bands_{index}.csv")
    table = io.StringIO()
    csv.writer(table, lineterminator="\n").writerows(rows)
    with Wheelhand.open_out(numbers, Wheelhand.NEW) as f:
        f.write(table.getvalue().encode("utf-8"))
    return chart, numbers
