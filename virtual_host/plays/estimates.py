"""What one estimate of the page answers (plays.estimate_workers runs each in a worker process).

`estimate_answer` computes the whole answer of one estimate from checked table settings:
`Verrow_Percentage` (10,000 simulated plays) with the 95% interval of its estimate,
`Verrow_Optimal_Base_Unit` among the table's chips, and the exact chance of the simulated
play and the exact best chip where amounts allow: all figures of the simulated model.
Beside them, under "strategy", the exact odds of the strategy that the form configures
(verrow_odds.strategy_odds at the table's limit, and its best chip), or a note saying why
there are none (no Verrow chosen, settings no play starts from, a chain too large).
"""

from __future__ import annotations

import time
from types import ModuleType
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    import verrow_odds

PLAYS = 10000  # the simulated plays of one Verrow_Percentage
MAX_EXACT_STATES = 2_000_000  # about a second of the exact chance's work
SWEEP_SECONDS = 5.0  # the strategy's sweeps: a part of the estimate's limit, whatever the settings


def estimate_answer(
    verrow: ModuleType, wheelhand: ModuleType, s: dict[str, Any], form: dict[str, Any] | None = None
) -> dict[str, Any]:
    """The page's figures for the settings `s` (as plays.settings.table_settings gives them)
    and the strategy of the `form` (the page's whole form)."""
    amounts = (s["base_unit"], s["initial_balance"], s["goal"], s["max_loss"])
    t0 = time.perf_counter()
    chance = verrow.Verrow_Percentage(*amounts, "ui", True)
    t1 = time.perf_counter()
    best, best_chance = verrow.Verrow_Optimal_Base_Unit(s["casino"], s["table"], s["currency"], *amounts[1:], "ui")
    t2 = time.perf_counter()
    chips = wheelhand.get_base_units(s["casino"], s["table"], s["currency"])
    return {
        "settings": s,
        "chance": chance,
        "chance_ms": (t1 - t0) * 1e3,
        "plays": PLAYS,
        "chips": chips,
        "best_base_unit": best,
        "best_chance": best_chance,
        "best_ms": (t2 - t1) * 1e3,
        **exact_figures(chance, amounts, chips),
        "strategy": strategy_figures(verrow, wheelhand, s, form or {}, chips),
    }


def exact_figures(chance: float, amounts: tuple[float, float, float, float], chips: list[float]) -> dict[str, Any]:
    """Beside the estimates: the 95% interval of the true chance behind the estimate, and
    the exact chance of the simulated play and the exact best chip, where amounts allow."""
    import verrow_odds

    low, high = verrow_odds.estimate_interval(chance, PLAYS)
    figures: dict[str, Any] = {"interval": [low, high]}
    base_unit, goal = amounts[0], amounts[2]
    if goal / min([base_unit, *chips]) > MAX_EXACT_STATES:  # its work and memory grow with goal / unit
        figures.update(
            exact=None,
            exact_best=None,
            exact_note=f"no exact chance: more than {MAX_EXACT_STATES} base units up to the goal",
        )
        return figures
    try:
        figures["exact"] = verrow_odds.exact_chance(*amounts)
        figures["exact_best"] = list(verrow_odds.exact_optimal_base_unit(chips, *amounts[1:]))
    except ValueError as e:  # amounts that are not whole cents
        figures.update(exact=None, exact_best=None, exact_note=f"no exact chance: {e}")
    return figures


def strategy_figures(
    verrow: ModuleType, wheelhand: ModuleType, s: dict[str, Any], form: dict[str, Any], chips: list[float]
) -> dict[str, Any]:
    """The exact odds of the strategy that `form` configures, at the table's limit and from no
    history (the play's history is not known before it starts), with its sweeps (every chip,
    the goals and loss limits around these, the stakes) and its best chip; a note instead of
    each figure that cannot be had."""
    import verrow_odds
    from plays import words
    from plays.settings import STRATEGY, BadSettings, play_settings

    if form.get("strategy") != STRATEGY:
        return {"note": f"choose {STRATEGY} in the strategy list for the exact odds of its settings"}
    try:
        _, options = play_settings(verrow, form)
    except BadSettings as e:
        return {"note": f"no exact odds: {e}", "field": e.field}
    table_max = wheelhand.max_bets(s["casino"], s["table"])[5]
    amounts = (s["base_unit"], s["initial_balance"], s["goal"], s["max_loss"])
    figures: dict[str, Any] = {
        "options": options,
        "table_max": table_max,
        "configuration": words.configuration(s, options),
    }
    t0 = time.perf_counter()
    try:
        odds = verrow_odds.strategy_odds(options, *amounts, table_max=table_max)
    except ValueError as e:
        return {**figures, "note": f"no exact odds: {odds_error(e)}"}
    t1 = time.perf_counter()
    # The table's own pace: a betting window and a spin for every result read.
    seconds_per_spin = wheelhand.VirtualTable.window_seconds + wheelhand.VirtualTable.spin_seconds
    figures.update(
        won=odds.won,
        lost=odds.lost,
        tied=odds.tied,
        table_limit=odds.table_limit,
        expected_spins=odds.expected_spins,
        expected_final_balance=odds.expected_final_balance,
        expected_result=odds.expected_final_balance - round(s["initial_balance"], 2),
        table_seconds=odds.expected_spins * seconds_per_spin,
        final_balances=[[b, p] for b, p in odds.final_balances.items()],
        states=odds.states,
        ms=(t1 - t0) * 1e3,
    )
    sweeps = verrow_odds.strategy_sweeps(
        options, s["base_unit"], chips, *amounts[1:], table_max=table_max, seconds=SWEEP_SECONDS
    )
    figures.update(
        sweep_figures(sweeps, s["initial_balance"], seconds_per_spin),
        sweeps_ms=(time.perf_counter() - t1) * 1e3,
    )
    best = verrow_odds.best_chip(sweeps.chips)
    if best[0] is None:  # no chip has odds: each is ruled out or beyond the bound
        figures.update(best=None, best_note="no exact best base unit: no chip of the table was solved exactly")
    else:
        figures["best"] = list(best)
    figures["best_ms"] = figures["sweeps_ms"]  # the best chip comes out of the sweep of the chips
    return figures


def sweep_figures(
    sweeps: verrow_odds.StrategySweeps, initial_balance: float, seconds_per_spin: float
) -> dict[str, Any]:
    """The sweeps of the strategy's odds as the page shows them: every chip of the table, the
    goals and the loss limits around the configured ones, and the stakes against the table's
    limit."""

    def row(odds: verrow_odds.StrategyOdds | None, **keys: object) -> dict[str, object]:
        won, result, spins = (
            (None, None, None)
            if odds is None
            else (odds.won, odds.expected_final_balance - round(initial_balance, 2), odds.expected_spins)
        )
        return {**keys, "won": won, "expected_result": result, "expected_spins": spins}

    def sweep(s: verrow_odds.Sweep) -> dict[str, object]:
        return {
            "values": s.values,
            "current": s.current,
            "rows": [row(r.odds, value=r.value, note=r.note) for r in s.rows],
        }

    chips = [
        {
            **row(c.odds, chip=c.chip, status=c.status, note=c.note),
            "table_seconds": None if c.odds is None else c.odds.expected_spins * seconds_per_spin,
        }
        for c in sweeps.chips
    ]
    return {
        "chips": chips,
        "goal_sweep": sweep(sweeps.goals),
        "loss_sweep": sweep(sweeps.losses),
        "stakes": sweeps.stakes,
        "largest_stake": sweeps.largest_stake,
        "stake_over_table_max": sweeps.stake_over_table_max,
    }


def odds_error(e: ValueError) -> str:
    """A refusal of verrow_odds in the player's words."""
    import verrow_odds

    if isinstance(e, verrow_odds.ChainTooLarge):
        return (
            f"the chain of these settings is too large to solve exactly ({e.states:,} states); a larger "
            "base unit, a smaller goal or loss limit, a shorter progression or less waiting make it smaller"
        )
    return str(e)
