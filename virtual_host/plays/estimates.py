"""What one estimate of the page answers (plays.estimate_workers runs each in a worker process).

`estimate_answer` computes the whole answer of one estimate from checked table settings:
`Verrow_Percentage` (10,000 simulated plays) with the 95% interval of its estimate,
`Verrow_Optimal_Base_Unit` among the table's chips, and the exact chance of the simulated
play and the exact best chip where amounts allow: all figures of the simulated model.
Beside them, under "strategy", the exact odds of the strategy that the form configures
(verrow_odds.strategy_odds at the table's limit, and its best chip), or a note saying why
there are none (no Verrow chosen, settings no play starts from, a chain too large); and
under "strategy" -> "simulated", that strategy simulated (verrow_odds.strategy_simulation:
SIMULATED_PLAYS plays, each cut at the server's bound on a play, within a share of the
estimate's time limit), beside the exact odds or, where the chain is too large, instead; and
there, under "strategy" -> "simulated_sweeps", the exact sweeps' rows simulated (SWEEP_PLAYS
plays each), with the chips of the highest chance and of the smallest expected loss and those
that the simulation cannot tell from them.
"""

from __future__ import annotations

import os
import re
import time
from types import ModuleType
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    import verrow_odds

PLAYS = 10000  # the simulated plays of one Verrow_Percentage
MAX_EXACT_STATES = 2_000_000  # about a second of the exact chance's work
SWEEP_SECONDS = 5.0  # the strategy's sweeps: a part of the estimate's limit, whatever the settings
SIMULATED_PLAYS = 10000  # the strategy simulated: a 95% interval at most about 1 point wide each side
SIMULATION_SHARE = 0.4  # of the estimate's time limit, for the simulation (it ends with the plays done by then)
SIMULATION_SEED = 0  # the same figures for the same settings, each time they are asked
RERUN_PLAYS = (40_000, 160_000)  # the page's later runs, each of the same seed: the interval narrows
# Where the exact odds are refused: every chip, goal and loss limit simulated with this many plays
# each (a 95% interval at most about 3.1 points wide each side), all of them done within
# SWEEP_SECONDS, as the exact sweeps, and by this share of the estimate's time limit (a row whose
# time is spent says so).
SWEEP_PLAYS = 1000
SWEEP_SHARE = 0.75
RERUN_SHARE = 0.8  # of the estimate's time limit, for a run that does nothing else


def estimate_answer(
    verrow: ModuleType,
    wheelhand: ModuleType,
    s: dict[str, Any],
    form: dict[str, Any] | None = None,
    *,
    max_spins: int | None = None,
    seconds: float | None = None,
) -> dict[str, Any]:
    """The page's figures for the settings `s` (as plays.settings.table_settings gives them)
    and the strategy of the `form` (the page's whole form); `max_spins` is the server's bound on
    a play (the simulation cuts a play there), `seconds` the estimate's time limit (None: the
    simulation's share of the default limit)."""
    started = time.monotonic()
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
        "strategy": strategy_figures(
            verrow,
            wheelhand,
            s,
            form or {},
            chips,
            max_spins=max_spins,
            deadline=deadline(started, seconds),
            sweeps_deadline=deadline(started, seconds, SWEEP_SHARE),
        ),
    }


def simulation_answer(
    verrow: ModuleType,
    wheelhand: ModuleType,
    s: dict[str, Any],
    form: dict[str, Any],
    plays: int,
    *,
    max_spins: int | None = None,
    seconds: float | None = None,
) -> dict[str, Any]:
    """The strategy of `form` simulated again with `plays` plays (the page's runs of increasing
    size: the same seed, so that the plays of a smaller run are the first of a larger one),
    within RERUN_SHARE of the estimate's time limit; a ValueError for settings that no play
    starts from."""
    from plays.estimate_workers import ESTIMATE_SECONDS
    from plays.settings import STRATEGY, BadSettings, play_settings

    started = time.monotonic()
    if form.get("strategy") != STRATEGY:
        raise ValueError(f"choose {STRATEGY} in the strategy list for the simulation of its settings")
    try:
        _, options = play_settings(verrow, form)
    except BadSettings as e:
        raise ValueError(str(e)) from None
    table_max = wheelhand.max_bets(s["casino"], s["table"])[5]
    amounts = (s["base_unit"], s["initial_balance"], s["goal"], s["max_loss"])
    seconds_per_spin = wheelhand.VirtualTable.window_seconds + wheelhand.VirtualTable.spin_seconds
    limit = started + RERUN_SHARE * (ESTIMATE_SECONDS if seconds is None else seconds)
    return {
        "settings": s,
        "simulated": simulated_figures(options, amounts, table_max, seconds_per_spin, max_spins, limit, plays),
    }


def deadline(started: float, seconds: float | None, share: float = SIMULATION_SHARE) -> float:
    """When the simulation must end (time.monotonic()): its share of the estimate's limit."""
    from plays.estimate_workers import ESTIMATE_SECONDS

    return started + share * (ESTIMATE_SECONDS if seconds is None else seconds)


def simulation_threads() -> int:
    """The simulation's threads: the cores shared among the estimates that may run at once."""
    from plays.estimate_workers import MAX_RUNNING

    count = getattr(os, "process_cpu_count", os.cpu_count)() or 1
    return max(1, count // MAX_RUNNING)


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
            exact_note=f"no exact chance: more than {MAX_EXACT_STATES:,} base units up to the goal",
        )
        return figures
    try:
        figures["exact"] = verrow_odds.exact_chance(*amounts)
        figures["exact_best"] = list(verrow_odds.exact_optimal_base_unit(chips, *amounts[1:]))
    except ValueError as e:  # amounts that are not whole cents
        figures.update(exact=None, exact_best=None, exact_note=f"no exact chance: {e}")
    return figures


def strategy_figures(
    verrow: ModuleType,
    wheelhand: ModuleType,
    s: dict[str, Any],
    form: dict[str, Any],
    chips: list[float],
    *,
    max_spins: int | None = None,
    deadline: float | None = None,
    sweeps_deadline: float | None = None,
) -> dict[str, Any]:
    """The exact odds of the strategy that `form` configures, at the table's limit and from no
    history (the play's history is not known before it starts), with its sweeps (every chip,
    the goals and loss limits around these, the stakes) and its best chip; a note instead of
    each figure that cannot be had.  Beside them, or instead of them where the chain is too
    large, the same strategy simulated ("simulated", simulated_figures) until `deadline`; there
    its sweeps simulated too ("simulated_sweeps", simulated_sweep_figures) until `sweeps_deadline`."""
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
    # The table's own pace: a betting window and a spin for every result read.
    seconds_per_spin = wheelhand.VirtualTable.window_seconds + wheelhand.VirtualTable.spin_seconds

    def simulated() -> dict[str, Any]:
        return simulated_figures(options, amounts, table_max, seconds_per_spin, max_spins, deadline)

    t0 = time.perf_counter()
    try:
        odds = verrow_odds.strategy_odds(options, *amounts, table_max=table_max)
    except verrow_odds.ChainTooLarge as e:
        # beyond the exact bound: the strategy simulated answers, with the stakes of its progression
        stakes = stake_figures(options, s["base_unit"], table_max)
        figures.update(stakes, note=f"no exact odds: {odds_error(e)}", simulated=simulated())
        if "plays" in figures["simulated"]:  # the sweeps only where the strategy itself was simulated
            end = time.monotonic() + SWEEP_SECONDS
            figures["simulated_sweeps"] = simulated_sweep_figures(
                options,
                amounts,
                chips,
                table_max,
                seconds_per_spin,
                max_spins,
                end if sweeps_deadline is None else min(end, sweeps_deadline),
            )
        return figures
    except ValueError as e:  # a play that never ends, a stake below a cent: the stakes all the same
        stakes = stake_figures(options, s["base_unit"], table_max)
        return {**figures, **stakes, "note": f"no exact odds: {odds_error(e)}"}
    start = round(s["initial_balance"], 2)
    t1 = time.perf_counter()
    figures.update(
        won=odds.won,
        lost=odds.lost,
        tied=odds.tied,
        table_limit=odds.table_limit,
        expected_spins=odds.expected_spins,
        expected_final_balance=odds.expected_final_balance,
        expected_result=odds.expected_final_balance - start,
        table_seconds=odds.expected_spins * seconds_per_spin,
        final_balances=[[b, p] for b, p in odds.final_balances.items()],
        loss=odds.loss,
        ended_by=odds.ended_by,
        **lowest_final(odds.final_balances, start),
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
    figures.update(spin_stake(options, figures["stakes"], table_max))
    best = verrow_odds.best_chip(sweeps.chips)
    if best[0] is None:  # no chip has odds: each is ruled out or beyond the bound
        figures.update(
            best=None, best_note="no base unit of the highest chance: no chip of the table was solved exactly"
        )
    else:
        figures["best"] = list(best)
    least = verrow_odds.least_loss_chip(sweeps.chips)
    if least is None or least.odds is None:
        figures.update(least_loss=None)
    else:  # beside the highest chance: the chip whose plays lose least on average
        figures["least_loss"] = [least.chip, least.odds.expected_final_balance - round(s["initial_balance"], 2)]
    figures["best_ms"] = figures["sweeps_ms"]  # the best chip comes out of the sweep of the chips
    figures["simulated"] = simulated()
    return figures


def typed_stakes(verrow: ModuleType, wheelhand: ModuleType, form: dict[str, Any]) -> dict[str, Any]:
    """The stakes of the strategy that `form` configures, for an answer without an estimate (one
    that failed or was ended at its limit): {} where the form configures no play."""
    from plays.settings import BadSettings, play_settings

    try:
        s, options = play_settings(verrow, form)
    except BadSettings:
        return {}
    table_max = wheelhand.max_bets(s["casino"], s["table"])[5]
    return {**stake_figures(options, s["base_unit"], table_max), "table_max": table_max}


def stake_figures(options: list[object], base_unit: float, table_max: float) -> dict[str, Any]:
    """The stakes of the progression times the base unit, against the table's limit (as the sweeps
    give them where the exact odds answer)."""
    from verrow_odds.sweeps import stake_sequence

    stakes = stake_sequence(options, base_unit)
    largest = max(stakes, default=0.0)
    return {
        "stakes": stakes,
        "largest_stake": largest,
        "stake_over_table_max": largest > table_max,
        **spin_stake(options, stakes, table_max),
    }


def spin_stake(options: list[object], stakes: list[float], table_max: float) -> dict[str, Any]:
    """The most one spin can stake, so lose: the largest stake of the sequence that the table
    takes (a larger one ends the play before it is placed), on each side at once in mode 2 (a
    zero loses both), and the sides it is staked on."""
    sides = 2 if options[0] == "mode 2" else 1
    placed = max((x for x in stakes if x <= table_max), default=0.0)
    return {"sides": sides, "largest_spin_stake": round(sides * placed, 2)}


def lowest_final(final_balances: dict[float, float], start: float) -> dict[str, Any]:
    """The lowest final balance that a play reaches (a share above 0), and the most a play can
    lose: the start less that balance (0 where no play ends below its start)."""
    lowest = min((b for b, p in final_balances.items() if p > 0), default=start)
    return {"lowest_final": lowest, "most_loss": round(max(0.0, start - lowest), 2)}


def with_loss(sim: verrow_odds.StrategySimulation, start: float) -> dict[str, Any]:
    """The shares' intervals and the chance of a loss as a play at this server ends.  The
    simulation's `loss` counts the plays that ended below their start and leaves out those cut
    at the server's bound, which ends such a play there: where the bound cut plays, every play's
    final balance counts, a cut play's at the spin it was cut (from `final_balances`, whose bins
    beyond 10,000 balances hold their plays' mean: only the one bin around the start is in doubt)."""
    import verrow_odds

    intervals = {k: list(v) for k, v in sim.intervals.items()}
    if not sim.capped:
        return {"intervals": intervals, "loss": sim.loss}
    loss = min(100.0, sum(p for b, p in sim.final_balances.items() if b < start))
    intervals["loss"] = list(verrow_odds.estimate_interval(loss, sim.plays))
    return {"intervals": intervals, "loss": loss}


def simulated_figures(
    options: list[object],
    amounts: tuple[float, float, float, float],
    table_max: float,
    seconds_per_spin: float,
    max_spins: int | None,
    deadline: float | None,
    plays: int = SIMULATED_PLAYS,
) -> dict[str, Any]:
    """The strategy simulated: `plays` plays at the table's limit, each cut at `max_spins`,
    ended at `deadline` with the plays done by then; a note where not one play was done."""
    import verrow_odds

    seconds = None if deadline is None else max(0.05, deadline - time.monotonic())
    t0 = time.perf_counter()
    try:
        sim = verrow_odds.strategy_simulation(
            options,
            *amounts,
            table_max=table_max,
            plays=plays,
            seed=SIMULATION_SEED,
            threads=simulation_threads(),
            max_spins=max_spins,
            seconds=seconds,
        )
    except RuntimeError as e:  # not one play in the time given
        return {"note": f"no simulated figures: {e}"}
    ms = (time.perf_counter() - t0) * 1e3
    start = round(amounts[1], 2)

    def interval(mean: float, se: float) -> list[float]:
        return [mean - 1.96 * se, mean + 1.96 * se]

    return {
        "plays": sim.plays,
        "asked": plays,
        "seed": sim.seed,
        "max_spins": max_spins,
        "timed_out": sim.timed_out,
        "ms": ms,
        "won": sim.won,
        "lost": sim.lost,
        "tied": sim.tied,
        "table_limit": sim.table_limit,
        "capped": sim.capped,
        "ended_by": sim.ended_by,
        **with_loss(sim, start),
        **lowest_final(sim.final_balances, start),
        "final_balances": [[b, p] for b, p in sim.final_balances.items()],
        "expected_final_balance": sim.expected_final_balance,
        "expected_result": sim.expected_final_balance - start,
        "expected_result_interval": [
            x - start for x in interval(sim.expected_final_balance, sim.expected_final_balance_se)
        ],
        "expected_spins": sim.expected_spins,
        "expected_spins_interval": interval(sim.expected_spins, sim.expected_spins_se),
        "table_seconds": sim.expected_spins * seconds_per_spin,
        "mean_wagered": sim.mean_wagered,
        "mean_wagered_interval": interval(sim.mean_wagered, sim.mean_wagered_se),
        "lowest_balance": [[q, v] for q, v in sim.lowest_balance.items()],
        "below": [[level, share] for level, share in sim.below.items()],
        "spins_quantiles": [[q, v] for q, v in sim.spins_quantiles.items()],
        "band_spins": list(sim.band_spins),
        "bands": [[p, list(v)] for p, v in sim.bands.items()],
        "band_plays": sim.band_plays,
        "sample_paths": [[list(point) for point in path] for path in sim.sample_paths],
    }


def simulated_sweep_figures(
    options: list[object],
    amounts: tuple[float, float, float, float],
    chips: list[float],
    table_max: float,
    seconds_per_spin: float,
    max_spins: int | None,
    deadline: float | None,
    plays: int = SWEEP_PLAYS,
) -> dict[str, Any]:
    """The sweeps of sweep_figures simulated, where the exact odds are refused: every chip of the
    table as the base unit, the goals and the loss limits around the configured ones, each row
    `plays` plays of the estimate's seed, cut at `max_spins`, with its 95% intervals and the
    plays done.  The rows share the time up to `deadline` evenly, as they come; a row with no time
    or no play done has a note instead of figures."""
    import verrow_odds
    from verrow_odds.sweeps import goal_values, loss_values

    base_unit, initial_balance, goal, max_loss = amounts
    start = round(initial_balance, 2)
    goals, losses = goal_values(goal), loss_values(initial_balance, max_loss)
    settings = (
        [(c, initial_balance, goal, max_loss) for c in chips]
        + [(base_unit, initial_balance, g, max_loss) for g in goals]
        + [(base_unit, initial_balance, goal, m) for m in losses]
    )
    t0 = time.perf_counter()
    rows: list[dict[str, Any]] = []
    done: dict[tuple[float, ...], dict[str, Any]] = {}  # the configured setting is in every sweep: run once
    for k, (unit, initial, g, m) in enumerate(settings):
        left = None if deadline is None else (deadline - time.monotonic()) / (len(settings) - k)
        key = tuple(round(x, 2) for x in (unit, g, m))
        if key in done:
            rows.append(done[key])
            continue
        if unit > min(g, initial, m) and k < len(chips):  # the eligibility rule of the exact sweep
            rows.append(
                {"status": "ineligible", "note": "the chip is above the goal, the starting balance or the loss limit"}
            )
            continue
        if left is not None and left < 0.01:
            rows.append({"status": "not_run", "note": "not simulated: the estimate's time for the sweeps was spent"})
            continue
        try:
            sim = verrow_odds.strategy_simulation(
                options,
                unit,
                initial,
                g,
                m,
                table_max=table_max,
                plays=plays,
                seed=SIMULATION_SEED,
                threads=simulation_threads(),
                max_spins=max_spins,
                seconds=left,
            )
        except ValueError as e:  # settings no play starts from, a stake below a cent
            rows.append({"status": "ineligible", "note": str(e)})
            continue
        except RuntimeError as e:  # not one play in the time given
            rows.append({"status": "not_run", "note": f"not simulated: {e}"})
            continue
        result_se = 1.96 * sim.expected_final_balance_se
        done[key] = {
            "status": "ok",
            "note": None,
            "plays": sim.plays,
            "won": sim.won,
            "won_interval": list(sim.intervals["won"]),
            "capped": sim.capped,
            "expected_result": sim.expected_final_balance - start,
            "expected_result_interval": [
                sim.expected_final_balance - start - result_se,
                sim.expected_final_balance - start + result_se,
            ],
            "expected_spins": sim.expected_spins,
            "table_seconds": sim.expected_spins * seconds_per_spin,
        }
        rows.append(done[key])
    chip_rows = [{"chip": c, **r} for c, r in zip(chips, rows)]
    goal_rows = [{"value": v, **r} for v, r in zip(goals, rows[len(chips) :])]
    loss_rows = [{"value": v, **r} for v, r in zip(losses, rows[len(chips) + len(goals) :])]

    def sweep(values: list[float], current: float, rows: list[dict[str, Any]]) -> dict[str, Any]:
        here = round(current, 2)
        return {"values": values, "current": values.index(here) if here in values else None, "rows": rows}

    return {
        "plays": plays,
        "seed": SIMULATION_SEED,
        "max_spins": max_spins,
        "ms": (time.perf_counter() - t0) * 1e3,
        "chips": chip_rows,
        "best": named_chip(chip_rows, "won"),
        "least_loss": named_chip(chip_rows, "expected_result"),
        "goal_sweep": sweep(goals, goal, goal_rows),
        "loss_sweep": sweep(losses, max_loss, loss_rows),
    }


def named_chip(rows: list[dict[str, Any]], key: str) -> dict[str, Any] | None:
    """Among the simulated chips `rows` that have figures, the chip of the highest `key` ("won":
    the highest chance; "expected_result": the smallest expected loss), the first of equals as
    the exact figures' chips, with its value and 95% interval; and, in the rows' order, the other
    chips that the simulation cannot tell from it (`close`): those whose interval overlaps its
    interval.  None where no chip has figures."""
    ok = [r for r in rows if r["status"] == "ok"]
    if not ok:
        return None
    top = ok[0]
    for r in ok:
        if r[key] > top[key]:
            top = r
    low, high = top[key + "_interval"]
    close = [
        r["chip"] for r in ok if r is not top and r[key + "_interval"][1] >= low and r[key + "_interval"][0] <= high
    ]
    return {"chip": top["chip"], "value": top[key], "interval": [low, high], "close": close}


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
            "rows": [row(r.odds, value=r.value, note=players_note(r.note)) for r in s.rows],
        }

    chips = [
        {
            **row(c.odds, chip=c.chip, status=c.status, note=players_note(c.note)),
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
    """A refusal of verrow_odds in the player's words (the solver's own, its chain and states, are not theirs)."""
    import verrow_odds

    if isinstance(e, verrow_odds.ChainTooLarge):
        return (
            f"these settings have too many cases to work out exactly ({e.states:,} combinations of balance and "
            "progression step); a larger base unit, a smaller goal or loss limit, a shorter progression or less "
            "waiting make fewer"
        )
    return players_note(str(e)) or ""


_SOLVER_SIZE = re.compile(r"\b([0-9][0-9,]*) states\b")


def players_note(note: str | None) -> str | None:
    """A note of verrow_odds's in the player's words: one that names its chain's states (a chip or
    a row beyond the exact bound) says how many cases there were to work out instead."""
    if note is None or "chain" not in note:
        return note
    size = _SOLVER_SIZE.search(note)
    cases = f" ({size[1]} combinations of balance and progression step)" if size else ""
    return f"too many cases to work out exactly{cases}"
