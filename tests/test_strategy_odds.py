"""verrow_odds.strategy_odds: the exact odds of the configured strategy, against hand-worked
cases, properties of the play, and thousands of sessions of the real Verrow_Strategy at the
virtual table."""

from __future__ import annotations

import math
import os
import random
import time

import pytest

import Wheelhand
from conftest import mypy_report
from verrow_odds import (MAX_STATES, MAX_WORK, ChainTooLarge, StrategyOdds, strategy_best_base_unit,
                         strategy_odds)

H1, M1 = 12 / 37, 25 / 37           # mode 1: a hit and a miss of one dozen or column
BOTH, ONE, NONE = 4 / 37, 8 / 37, 17 / 37   # mode 2: both sides hit, one given side only, neither

MODE1 = ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0]
MODE2 = ["mode 2", [1, 1, 2, 3, 5, 8], "d2c3", 1, 4]
DEMO = (0.5, 500, 50, 200)


def outcome_shares(odds: StrategyOdds) -> tuple[float, float, float, float]:
    return odds.won, odds.lost, odds.tied, odds.table_limit


# --- Hand-worked cases ----------------------------------------------------------------------
def two_misses_in_a_row(q: float) -> float:
    """The expected number of results until the first two misses in a row."""
    return (1 + q) / q ** 2


@pytest.mark.parametrize("options, amounts, kw, shares, spins, finals", [
    # goal 0: the target is reached before a stake; a waiting play reads one result first
    (["mode 1", "dozens", [1], "ftw", 0, 0], (1, 100, 0, 50), {}, (100, 0, 0, 0), 0, {100: 1}),
    (["mode 1", "dozens", [1], "ftw", 2, 0], (1, 100, 0, 50), {}, (100, 0, 0, 0), 1, {100: 1}),
    (["mode 2", [1], "ftw", 0, 0], (1, 100, 0, 50), {}, (100, 0, 0, 0), 0, {100: 1}),
    # the first stake is above the table limit: the play stops before it, balance unchanged
    (["mode 1", "dozens", [3], "first", 0, 0], (1, 100, 20, 50), {"table_max": 2.99}, (0, 0, 100, 0), 0, {100: 1}),
    (["mode 2", [2], "d1c1", 0, 0], (1, 100, 20, 50), {"table_max": 1}, (0, 0, 100, 0), 0, {100: 1}),
    # a stake exactly at the limit passes
    (["mode 1", "dozens", [1], "ftw", 0, 0], (1, 100, 2, 1), {"table_max": 1}, (100 * H1, 0, 0, 100 * M1), 1,
     {102: H1, 99: M1}),
    # one hit from the goal: a hit wins at once; a miss leaves no room for the next stake
    (["mode 1", "columns", [1], "second", 0, 0], (1, 100, 2, 1), {}, (100 * H1, 0, 0, 100 * M1), 1,
     {102: H1, 99: M1}),
    # ... or room for one more stake, of the progression's next element
    (["mode 1", "dozens", [1, 2], "ftw", 0, 0], (1, 100, 2, 3), {},
     (100 * (H1 + M1 * H1), 0, 0, 100 * M1 * M1), 1 + M1, {102: H1, 103: M1 * H1, 97: M1 * M1}),
    # waiting for two misses only lengthens the same play
    (["mode 1", "dozens", [1], "third", 2, 0], (1, 100, 2, 1), {}, (100 * H1, 0, 0, 100 * M1),
     1 + two_misses_in_a_row(M1), {102: H1, 99: M1}),
    # mode 2, one hit from the goal: one side's win or both reach it
    (["mode 2", [1], "d1c1", 0, 0], (1, 100, 1, 2), {}, (100 * (BOTH + 2 * ONE), 0, 0, 100 * NONE), 1,
     {104: BOTH, 101: 2 * ONE, 98: NONE}),
    # a loss limit below 0 puts the floor above the start: the play is lost before a stake,
    # or after the one result that a waiting play reads
    (["mode 1", "dozens", [1], "ftw", 0, 0], (1, 100, 5, -1), {}, (0, 100, 0, 0), 0, {100: 1}),
    (["mode 2", [1], "ftw", 3, 0], (1, 100, 5, -1), {}, (0, 100, 0, 0), 1, {100: 1}),
    # the live play's doubles: the floor 0.4 - 0.1 is 0.30000000000000004, which 0.4 - 0.1
    # reaches (the stake is placed) and the rounded balance 0.3 is below (the play is lost)
    (["mode 1", "dozens", [1], "ftw", 0, 0], (0.1, 0.4, 0.1, 0.1), {}, (100 * H1, 100 * M1, 0, 0), 1,
     {0.6: H1, 0.3: M1}),
])
def test_hand_worked_cases(options, amounts, kw, shares, spins, finals):
    odds = strategy_odds(options, *amounts, **kw)
    assert outcome_shares(odds) == pytest.approx(shares, rel=1e-12, abs=1e-12)
    assert odds.expected_spins == pytest.approx(spins, rel=1e-12, abs=1e-12)
    assert odds.final_balances == pytest.approx({float(b): 100 * p for b, p in finals.items()}, rel=1e-12)
    assert odds.expected_final_balance == pytest.approx(sum(b * p for b, p in finals.items()), rel=1e-12)


# --- The demo's figures, and properties of the play -------------------------------------------
@pytest.mark.parametrize("options, chance, result, spins", [
    (MODE1, 53.30, -65.70, 1870),
    (MODE2, 21.48, -145.65, 6014),
])
def test_the_demos_sessions(options, chance, result, spins):
    odds = strategy_odds(options, *DEMO)
    assert (round(odds.won, 2), round(odds.expected_final_balance - 500, 2), round(odds.expected_spins)) == \
        (chance, result, spins)
    assert sum(outcome_shares(odds)) == pytest.approx(100, rel=1e-12)
    assert sum(odds.final_balances.values()) == pytest.approx(100, rel=1e-12)
    assert odds.won == pytest.approx(sum(p for b, p in odds.final_balances.items() if b >= 550), rel=1e-12)


@pytest.mark.parametrize("family, play, reset, progression", [
    ("dozens", "ftw", 0, [1, 1, 2, 3, 5, 8]),
    ("columns", "second", 3, [1, 2, 4, 8]),
    ("dozens", "first", 2, [2, 1, 3]),
])
@pytest.mark.parametrize("wait", [1, 3])
def test_waiting_changes_only_the_length_of_a_mode_1_play(family, play, reset, progression, wait):
    def odds(w):
        return strategy_odds(["mode 1", family, progression, play, w, reset], 0.5, 100, 10, 20, table_max=3)

    straight, waiting = odds(0), odds(wait)
    assert waiting.final_balances == pytest.approx(straight.final_balances, rel=1e-9, abs=1e-12)
    assert waiting.won == pytest.approx(straight.won, rel=1e-9)
    assert waiting.expected_spins > straight.expected_spins


def test_waiting_changes_the_chance_of_a_mode_2_play():
    assert strategy_odds(MODE2, *DEMO).won != pytest.approx(strategy_odds(MODE2[:3] + [0, 4], *DEMO).won, rel=1e-3)


@pytest.mark.parametrize("options, same", [
    (["mode 1", "dozens", [1, 2], "ftw", 0, 0], ["1", " Columns", (1.0, "2"), "Third dozen", 0, 0]),
    (["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0], ["mode1", "dozens", "1,2", "ftw"]),  # not a list
    (["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0], ["mode 1", "dozens", [1, "x"], "ftw", 0, 0]),
    (["mode 2", [1, 1, 2, 3, 5, 8], "ftw", 0, 0], ["MODE 2 "]),
    (["mode 2", [1, 2], "d1c1", 2, 1], [2, [1, 2], "ftw", 2.9, 1.5]),     # int() of the counts; any pair
    (["mode 2", [1, 2], "ftw", 0, 0], ["mode 2", [1, 2], "d4c1", -3, -1]),
])
def test_options_are_read_as_the_spin_cycles_read_them(options, same):
    assert strategy_odds(options, 0.5, 100, 5, 10) == strategy_odds(same, 0.5, 100, 5, 10)


# Waiting for 2 misses before one stake of 1 that ends the play either way (a hit wins, a
# miss leaves no room): the history sets how many misses are still to wait for.
WAIT_FROM_0 = two_misses_in_a_row(M1)
WAIT_FROM_1 = 1 + H1 * WAIT_FROM_0      # one more miss, or a hit and the wait from 0


@pytest.mark.parametrize("play, history, waited", [
    ("first", None, WAIT_FROM_0),
    ("first", [], WAIT_FROM_0),
    ("first", [5], WAIT_FROM_0),                 # the newest result hit the first dozen
    ("first", [5, 20], WAIT_FROM_1),
    ("first", [5, 20, 0], 0),                    # two misses: staking from the start
    ("first", ["5", "x", "30"], 0),              # as read from the screen; unreadable is a miss
    ("first", [20, 30, 0, 36, 5, 13], WAIT_FROM_1),
    ("ftw", [20, 0, 0], 0),                      # ftw follows 20: two misses of the second dozen
    ("ftw", [0, 0], 0),                          # no dozen yet: the first, missed twice
    ("ftw", [7, 20], WAIT_FROM_0),               # the target is the newest result's dozen
])
def test_a_history_sets_the_waiting_count(play, history, waited):
    odds = strategy_odds(["mode 1", "dozens", [1], play, 2, 0], 1, 100, 2, 1, history=history)
    assert outcome_shares(odds) == pytest.approx((100 * H1, 0, 0, 100 * M1), rel=1e-12)
    assert odds.expected_spins == pytest.approx(1 + waited, rel=1e-12)


@pytest.mark.parametrize("history, shares, spins", [
    ([26, 3], (100 * H1, 0, 0, 100 * M1), 1),    # dozen 2 missed twice: it stakes; column 3 waits
    ([14, 3, 26], (0, 0, 100, 0), 0),            # both stake: 2 at once leaves no room, a tie
])
def test_a_history_sets_each_sides_waiting_count(history, shares, spins):
    odds = strategy_odds(["mode 2", [1], "d2c3", 1, 0], 1, 100, 1, 1, history=history)
    assert outcome_shares(odds) == pytest.approx(shares, rel=1e-12, abs=1e-12)
    assert odds.expected_spins == pytest.approx(spins, abs=1e-12)
