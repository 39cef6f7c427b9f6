"""The sweeps of the configured strategy's odds: every chip of the table, the goals and the loss
limits around the configured ones, and the stakes; and the estimate's answer that carries them."""

from __future__ import annotations

import dataclasses
import json

import pytest

import verrow_odds
import Wheelhand
from plays import estimates
from support.page_server import CHECKED_TABLE
from support.page_server import MODE2 as MODE2_FORM
from verrow_odds import ChainTooLarge, StrategyOdds, strategy_odds, strategy_sweeps
from verrow_odds.sweeps import goal_values, loss_values, stake_sequence

MODE1 = ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0]
MODE2 = ["mode 2", [1, 2, 3, 5], "d2c3", 1, 3]
CHIPS = [0.1, 0.5, 1, 2, 5, 25, 100]


def assert_same_odds(solved, odds, together):
    """Each figure by itself is strategy_odds' answer; solved together (one LU for the
    sweeps), the same odds within rounding: 1e-10 points, the same final balances."""
    if not together:
        assert solved == odds
        return
    assert solved.states > 0
    for name in ("won", "lost", "tied", "table_limit", "loss", "expected_spins", "expected_final_balance"):
        assert getattr(solved, name) == pytest.approx(getattr(odds, name), rel=1e-12, abs=1e-10), name
    assert abs(solved.won + solved.lost + solved.tied + solved.table_limit - 100) < 1e-9
    balances = solved.final_balances.keys() | odds.final_balances.keys()
    assert max(abs(solved.final_balances.get(b, 0.0) - odds.final_balances.get(b, 0.0)) for b in balances) < 1e-10
    assert (solved.ended_by is None) == (odds.ended_by is None)
    if odds.ended_by is not None:
        assert solved.ended_by == pytest.approx(odds.ended_by, rel=1e-12, abs=1e-10)


@pytest.mark.parametrize(
    "threads, together",
    [("from a slow figure on", True), ("from a slow figure on", False), ("every figure after the first", False)],
)
@pytest.mark.parametrize("options", [MODE1, MODE2])
def test_every_figure_is_the_odds_of_the_changed_setting(monkeypatch, options, threads, together):
    if threads == "every figure after the first":
        monkeypatch.setattr(verrow_odds.sweeps, "QUICK_SECONDS", 0.0)
    monkeypatch.setattr(verrow_odds.sweeps, "SOLVE_TOGETHER", together)
    s = strategy_sweeps(options, 0.5, CHIPS, 300, 40, 150, table_max=1000, history=[5, 14])
    assert [c.chip for c in s.chips] == CHIPS
    for c in s.chips:
        if c.chip > 40:  # above the goal: ruled out, as the estimates rule it
            assert (c.status, c.odds) == ("ineligible", None) and c.note
        else:
            assert c.status == "ok" and c.note is None
            odds = strategy_odds(options, c.chip, 300, 40, 150, table_max=1000, history=[5, 14])
            # the 0.1 chip's finer grid holds more balances than the base unit's chain
            assert_same_odds(c.odds, odds, together and c.chip != 0.1)
    assert s.goals.values == [10, 20, 30, 40, 50, 60, 70, 80, 90, 100] and s.goals.current == 3
    assert s.losses.values == [30, 60, 90, 120, 150, 180, 210, 240, 270, 300] and s.losses.current == 4
    for sweep, key in ((s.goals, "goal"), (s.losses, "max_loss")):
        for row in sweep.rows:
            amounts = {"initial_balance": 300, "goal": 40, "max_loss": 150, key: row.value}
            assert_same_odds(
                row.odds, strategy_odds(options, 0.5, **amounts, table_max=1000, history=[5, 14]), together
            )
    # a higher goal is never more likely, a lower floor never less
    goals, losses = ([r.odds.won for r in sweep.rows] for sweep in (s.goals, s.losses))
    assert goals == sorted(goals, reverse=True) and losses == sorted(losses) and goals[0] > goals[-1]
    assert s.goals.rows[s.goals.current].odds == s.losses.rows[s.losses.current].odds


@pytest.mark.parametrize(
    "options, amounts",
    [
        # the floors and targets off the base unit's grid: some figures' stop tests are not the
        # largest chain's at the same levels, and those are solved by themselves
        (["mode 2", [1, 1, 2, 3, 5, 8], "ftw", 0, 0], (0.3, 333.37, 47.11, 123.45)),
        (["mode 1", "columns", [1, 2, 4], "ftw", 2, 0], (1, 300.5, 40.25, 151.1)),
    ],
)
def test_the_figures_solved_together_are_each_settings_odds(monkeypatch, options, amounts):
    nested = verrow_odds.lu._nested
    together = []

    def counted(big, figures):
        together.append(len(figures))
        return nested(big, figures)

    monkeypatch.setattr(verrow_odds.lu, "_nested", counted)
    chips = [0.1, 0.3, 1, 2, 5]
    s = strategy_sweeps(options, amounts[0], chips, *amounts[1:], table_max=3)
    assert len(together) == 1 and together[0] >= 10
    for c in s.chips:
        if c.odds is not None:
            assert_same_odds(c.odds, strategy_odds(options, c.chip, *amounts[1:], table_max=3), True)
    for sweep, key in ((s.goals, 1), (s.losses, 2)):
        for row in sweep.rows:
            changed = list(amounts[1:])
            changed[key] = row.value
            assert_same_odds(row.odds, strategy_odds(options, amounts[0], *changed, table_max=3), True)


def test_a_chip_beyond_the_bound_is_marked_and_the_others_answer(monkeypatch):
    solve = verrow_odds.sweeps.strategy_best_base_unit

    def bounded(options, chips, *args, **kwargs):
        if chips == [0.1]:
            return 0.1, 0.0, [(0.1, ChainTooLarge("too large", 2_000_000, 10**10))]
        return solve(options, chips, *args, **kwargs)

    monkeypatch.setattr(verrow_odds.sweeps, "strategy_best_base_unit", bounded)
    monkeypatch.setattr(verrow_odds.sweeps, "SOLVE_TOGETHER", False)  # each chip by itself
    s = strategy_sweeps(MODE1, 0.5, [0.1, 0.5, 1], 300, 40, 150)
    assert [c.status for c in s.chips] == ["beyond_bound", "ok", "ok"]
    assert s.chips[0].note == "its chain has 2,000,000 states, beyond what is solved exactly"
    best = max(s.chips[1:], key=lambda c: c.odds.won)
    assert verrow_odds.best_chip(s.chips) == (best.chip, best.odds.won)


@pytest.mark.parametrize("options", [["mode 2", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0], MODE2])
def test_the_chips_and_the_best_as_strategy_best_base_unit_has_them(options):
    chips = [0.1, 0.5, 1, 5, 100]
    best, chance, odds = verrow_odds.strategy_best_base_unit(options, chips, 500, 50, 200, table_max=1000)
    s = strategy_sweeps(options, 0.5, chips, 500, 50, 200, table_max=1000)
    assert [c.status for c in s.chips] == [
        "beyond_bound" if isinstance(o, ChainTooLarge) else "ineligible" if o is None else "ok" for _, o in odds
    ]
    for c, (_, o) in zip(s.chips, odds):
        if isinstance(o, StrategyOdds):
            assert_same_odds(c.odds, o, c.odds.solver != o.solver or c.odds != o)
        else:
            assert c.odds is None
    assert verrow_odds.best_chip(s.chips)[0] == best and verrow_odds.best_chip(s.chips)[1] == pytest.approx(chance)


def test_the_best_of_chips_without_odds():
    beyond, ineligible = (
        verrow_odds.ChipOdds(0.1, "beyond_bound", "n", None),
        verrow_odds.ChipOdds(200, "ineligible", "n", None),
    )
    lost = strategy_odds(MODE1, 0.5, 300, 40, 150, table_max=0.1)  # the first stake is above the limit
    assert lost.won == 0.0
    solved = verrow_odds.ChipOdds(0.5, "ok", None, lost)
    assert verrow_odds.best_chip([beyond, ineligible]) == (None, 0.0)  # no chip has odds: none is named
    assert verrow_odds.best_chip([beyond, beyond]) == (None, 0.0)
    assert verrow_odds.best_chip([beyond, ineligible, solved]) == (200, 0.0)  # an ineligible chip counts 0.0
    # the smallest expected loss: only a chip with odds, whatever the others
    assert verrow_odds.least_loss_chip([beyond, ineligible]) is None
    assert verrow_odds.least_loss_chip([beyond, ineligible, solved]) is solved


@pytest.mark.parametrize(
    ("results", "least"),
    [
        ([-6.15, -4.08, -2.89], 2),  # the demo's mode 1: chip 25 loses least, chip 5 has the highest chance
        ([-3.0, -1.5, -1.5], 1),  # a tie: the first in the table's order
        ([-1.0, -2.0, -3.0], 0),
    ],
)
def test_the_chip_of_the_smallest_expected_loss(results, least):
    odds = strategy_odds(MODE1, 0.5, 300, 40, 150)
    chips = [
        verrow_odds.ChipOdds(chip, "ok", None, dataclasses.replace(odds, expected_final_balance=300 + r))
        for chip, r in zip([5, 10, 25], results)
    ]
    assert verrow_odds.least_loss_chip(chips) is chips[least]


def test_what_is_left_when_the_time_is_spent_is_not_solved():
    s = strategy_sweeps(MODE1, 0.5, CHIPS, 300, 40, 150, seconds=0)
    rows = s.goals.rows + s.losses.rows
    assert {c.status for c in s.chips} == {"beyond_bound"} and all(c.odds is None for c in s.chips)
    assert all(r.odds is None for r in rows) and {r.note for r in rows} == {"not solved: the sweeps took their 0 s"}
    assert s.stakes == [0.5, 0.5, 1.0, 1.5, 2.5, 4.0]


def test_sweep_values_in_cents():
    assert len(goal_values(0.05)) == 10 and goal_values(0.05)[3] == 0.05
    assert goal_values(0.02) == [0.01, 0.02, 0.03, 0.04, 0.05]  # no goal of 0, none twice
    assert loss_values(0.05, 0.03) == [0.01, 0.02, 0.03, 0.04, 0.05]


@pytest.mark.parametrize(
    "options, base_unit, stakes",
    [
        (MODE1, 0.5, [0.5, 0.5, 1.0, 1.5, 2.5, 4.0]),
        (MODE2, 0.1, [0.1, 0.2, 0.3]),  # reset after 3 losses: 5 is never staked
        (["mode 1", "columns", [1, 3], "first", 0, 5], 0.15, [0.15, 0.45]),  # 0.45: 0.15 x 3 rounded
    ],
)
def test_the_stakes_as_the_play_stakes_them(options, base_unit, stakes):
    assert stake_sequence(options, base_unit) == stakes
    s = strategy_sweeps(options, base_unit, [base_unit], 100, 10, 50, table_max=stakes[-1])
    assert s.stakes == stakes and s.largest_stake == max(stakes) and not s.stake_over_table_max
    assert strategy_sweeps(
        options, base_unit, [base_unit], 100, 10, 50, table_max=max(stakes) - 0.01
    ).stake_over_table_max


ESTIMATE_SETTINGS = CHECKED_TABLE
ESTIMATE_FORM = {**{k: str(v) for k, v in ESTIMATE_SETTINGS.items()}, **MODE2_FORM}


def test_the_estimate_answers_the_sweeps(verrow, monkeypatch):
    monkeypatch.setattr(Wheelhand, "_tables", {})  # the table as it opens, whatever earlier tests did to it
    chips = Wheelhand.get_base_units("Virtual Casino", "Table 1", "EUR")
    o = json.loads(json.dumps(estimates.strategy_figures(verrow, Wheelhand, ESTIMATE_SETTINGS, ESTIMATE_FORM, chips)))
    options = o["options"]
    assert [c["chip"] for c in o["chips"]] == chips and o["chips"][-1]["status"] == "ineligible"
    five = o["chips"][chips.index(5)]
    odds = strategy_odds(options, 5, 500, 50, 200, table_max=1000)
    # a chip of the sweeps, solved with the others: strategy_odds' figures within rounding
    assert {k: five[k] for k in ("chip", "status", "note")} == {"chip": 5, "status": "ok", "note": None}
    assert {k: v for k, v in five.items() if k not in ("chip", "status", "note")} == pytest.approx(
        {
            "won": odds.won,
            "expected_result": odds.expected_final_balance - 500,
            "expected_spins": odds.expected_spins,
            "table_seconds": odds.expected_spins * 30,
        },
        rel=1e-12,
    )
    # the sweeps' figures solved together: the same odds within rounding
    best, chance, _ = verrow_odds.strategy_best_base_unit(options, chips, 500, 50, 200, table_max=1000)
    assert o["best"][0] == best and o["best"][1] == pytest.approx(chance, rel=1e-12)
    # beside the highest chance, the smallest expected loss: another chip for these settings
    solved = [c for c in o["chips"] if c["status"] == "ok"]
    least = max(solved, key=lambda c: c["expected_result"])
    assert o["least_loss"] == [least["chip"], least["expected_result"]] and o["least_loss"][0] != o["best"][0]
    for key, current in (("goal_sweep", 50), ("loss_sweep", 200)):
        sweep = o[key]
        assert len(sweep["values"]) == len(sweep["rows"]) >= 10 and sweep["values"][sweep["current"]] == current
        row = sweep["rows"][sweep["current"]]
        assert [row[k] for k in ("won", "expected_result", "expected_spins")] == pytest.approx(
            [o["won"], o["expected_result"], o["expected_spins"]], rel=1e-12
        ) and row["note"] is None
    assert o["stakes"] == [0.5, 0.5, 1.0, 1.5] and o["largest_stake"] == 1.5 and not o["stake_over_table_max"]


def test_an_estimate_whose_chips_were_none_solved_names_no_best_chip(verrow, monkeypatch):
    monkeypatch.setattr(Wheelhand, "_tables", {})
    monkeypatch.setattr(estimates, "SWEEP_SECONDS", 0.0)  # the sweeps' time spent before any chip
    chips = Wheelhand.get_base_units("Virtual Casino", "Table 1", "EUR")
    o = estimates.strategy_figures(verrow, Wheelhand, ESTIMATE_SETTINGS, ESTIMATE_FORM, chips)
    assert {c["status"] for c in o["chips"]} == {"beyond_bound"}
    assert o["best"] is None and o["best_note"].startswith("no base unit of the highest chance")
    assert o["least_loss"] is None


def test_an_error_of_one_figure_is_raised_by_the_sweeps(monkeypatch):
    solve = verrow_odds.sweeps.strategy_odds

    def failing(options, unit, initial_balance, goal, max_loss, **kwargs):
        if goal == 20:
            raise RuntimeError("the solver failed")
        return solve(options, unit, initial_balance, goal, max_loss, **kwargs)

    monkeypatch.setattr(verrow_odds.sweeps, "strategy_odds", failing)
    monkeypatch.setattr(verrow_odds.sweeps, "SOLVE_TOGETHER", False)  # each figure by itself
    with pytest.raises(RuntimeError, match="^the solver failed$"):
        strategy_sweeps(MODE1, 0.5, [0.5], 300, 40, 150)


def test_notes_beyond_the_exact_bound_are_in_the_players_words():
    """The page shows the sweeps' notes and the estimate's refusal: what is too large to work out
    is said in cases, never in the solver's chain and states."""
    options = ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0]
    s = strategy_sweeps(options, 0.5, [0.1, 0.5], 500, 50, 200, table_max=1000, max_cost=1000)
    notes = [c.note for c in s.chips] + [r.note for r in s.goals.rows]
    assert any("states" in n for n in notes if n)  # the solver's words, which the page must not show
    figures = estimates.sweep_figures(s, 500, 30)
    shown = [c["note"] for c in figures["chips"]] + [r["note"] for r in figures["goal_sweep"]["rows"]]
    assert all(n is None or n.startswith("too many cases to work out exactly (") for n in shown)
    assert not any(w in json.dumps(figures) for w in ("chain", "states"))
    with pytest.raises(ChainTooLarge) as refused:
        strategy_odds(options, 0.5, 500, 50, 200, table_max=1000, max_cost=1000)
    said = estimates.odds_error(refused.value)
    assert said.startswith(f"these settings have too many cases to work out exactly ({refused.value.states:,} ")
    assert "chain" not in said and "states" not in said
    assert estimates.players_note("not solved: the sweeps took their 5 s") == "not solved: the sweeps took their 5 s"
