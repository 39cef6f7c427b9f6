"""verrow_odds.strategy_odds: the exact odds of the configured strategy, against hand-worked
cases, properties of the play, and thousands of sessions of the real Verrow_Strategy at the
virtual table.

Its length: the cases share the exact solve in fractions and the sessions at the virtual table
defined here, which every comparison uses; most are rows of parametrized tables."""

from __future__ import annotations

import math
import os
import random
from fractions import Fraction

import numpy as np
import pytest

import verrow_odds.bound
import verrow_odds.chain
import verrow_odds.lu
import verrow_odds.strategy
import Wheelhand
from support.interpreters import mypy_report
from verrow_odds import (
    MAX_COST,
    MAX_MEMORY,
    ChainTooLarge,
    SidePhase,
    StateOdds,
    StrategyOdds,
    start_phase,
    strategy_best_base_unit,
    strategy_odds,
    strategy_solution,
    stretches,
)

H1, M1 = 12 / 37, 25 / 37  # mode 1: a hit and a miss of one dozen or column
BOTH, ONE, NONE = 4 / 37, 8 / 37, 17 / 37  # mode 2: both sides hit, one given side only, neither

MODE1 = ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0]
MODE2 = ["mode 2", [1, 1, 2, 3, 5, 8], "d2c3", 1, 4]
DEMO = (0.5, 500, 50, 200)


def outcome_shares(odds: StrategyOdds) -> tuple[float, float, float, float]:
    return odds.won, odds.lost, odds.tied, odds.table_limit


# --- Hand-worked cases ----------------------------------------------------------------------
def two_misses_in_a_row(q: float) -> float:
    """The expected number of results until the first two misses in a row."""
    return (1 + q) / q**2


@pytest.mark.parametrize(
    "options, amounts, kw, shares, spins, finals",
    [
        # goal 0: the target is reached before a stake; a waiting play reads one result first
        (["mode 1", "dozens", [1], "ftw", 0, 0], (1, 100, 0, 50), {}, (100, 0, 0, 0), 0, {100: 1}),
        (["mode 1", "dozens", [1], "ftw", 2, 0], (1, 100, 0, 50), {}, (100, 0, 0, 0), 1, {100: 1}),
        (["mode 2", [1], "ftw", 0, 0], (1, 100, 0, 50), {}, (100, 0, 0, 0), 0, {100: 1}),
        # the first stake is above the table limit: the play stops before it, balance unchanged
        (["mode 1", "dozens", [3], "first", 0, 0], (1, 100, 20, 50), {"table_max": 2.99}, (0, 0, 100, 0), 0, {100: 1}),
        (["mode 2", [2], "d1c1", 0, 0], (1, 100, 20, 50), {"table_max": 1}, (0, 0, 100, 0), 0, {100: 1}),
        # a stake exactly at the limit passes
        (
            ["mode 1", "dozens", [1], "ftw", 0, 0],
            (1, 100, 2, 1),
            {"table_max": 1},
            (100 * H1, 0, 0, 100 * M1),
            1,
            {102: H1, 99: M1},
        ),
        # one hit from the goal: a hit wins at once; a miss leaves no room for the next stake
        (
            ["mode 1", "columns", [1], "second", 0, 0],
            (1, 100, 2, 1),
            {},
            (100 * H1, 0, 0, 100 * M1),
            1,
            {102: H1, 99: M1},
        ),
        # ... or room for one more stake, of the progression's next element
        (
            ["mode 1", "dozens", [1, 2], "ftw", 0, 0],
            (1, 100, 2, 3),
            {},
            (100 * (H1 + M1 * H1), 0, 0, 100 * M1 * M1),
            1 + M1,
            {102: H1, 103: M1 * H1, 97: M1 * M1},
        ),
        # waiting for two misses only lengthens the same play
        (
            ["mode 1", "dozens", [1], "third", 2, 0],
            (1, 100, 2, 1),
            {},
            (100 * H1, 0, 0, 100 * M1),
            1 + two_misses_in_a_row(M1),
            {102: H1, 99: M1},
        ),
        # mode 2, one hit from the goal: one side's win or both reach it
        (
            ["mode 2", [1], "d1c1", 0, 0],
            (1, 100, 1, 2),
            {},
            (100 * (BOTH + 2 * ONE), 0, 0, 100 * NONE),
            1,
            {104: BOTH, 101: 2 * ONE, 98: NONE},
        ),
        # a loss limit below 0 puts the floor above the start: the play is lost before a stake,
        # or after the one result that a waiting play reads
        (["mode 1", "dozens", [1], "ftw", 0, 0], (1, 100, 5, -1), {}, (0, 100, 0, 0), 0, {100: 1}),
        (["mode 2", [1], "ftw", 3, 0], (1, 100, 5, -1), {}, (0, 100, 0, 0), 1, {100: 1}),
        # a start outside the limits ends the play whatever its stakes: mode 1 makes the stop
        # tests on a stake of 0.00 too; mode 2 makes none while no side has a stake above 0.00,
        # and reads one result before its closing check
        (["mode 1", "dozens", [0.4], "ftw", 0, 0], (0.01, 20, 0, 6), {}, (100, 0, 0, 0), 0, {20: 1}),
        (["mode 2", [0.4, 1], "d1c1", 0, 0], (0.01, 20, 0, 6), {}, (100, 0, 0, 0), 1, {20: 1}),
        (["mode 2", [0.4], "d1c1", 2, 0], (0.01, 20, 3, -1), {"history": [13, 14]}, (0, 100, 0, 0), 1, {20: 1}),
        # the live play's doubles: the floor 0.4 - 0.1 is 0.30000000000000004, which 0.4 - 0.1
        # reaches (the stake is placed) and the rounded balance 0.3 is below (the play is lost)
        (
            ["mode 1", "dozens", [1], "ftw", 0, 0],
            (0.1, 0.4, 0.1, 0.1),
            {},
            (100 * H1, 100 * M1, 0, 0),
            1,
            {0.6: H1, 0.3: M1},
        ),
    ],
)
def test_hand_worked_cases(options, amounts, kw, shares, spins, finals):
    odds = strategy_odds(options, *amounts, **kw)
    assert outcome_shares(odds) == pytest.approx(shares, rel=1e-12, abs=1e-12)
    assert odds.expected_spins == pytest.approx(spins, rel=1e-12, abs=1e-12)
    assert odds.final_balances == pytest.approx({float(b): 100 * p for b, p in finals.items()}, rel=1e-12)
    assert odds.expected_final_balance == pytest.approx(sum(b * p for b, p in finals.items()), rel=1e-12)


# --- The demo's figures, and properties of the play -------------------------------------------
@pytest.mark.parametrize(
    "options, chance, result, spins",
    [
        (MODE1, 53.30, -65.70, 1870),
        (MODE2, 21.48, -145.65, 6014),
    ],
)
def test_the_demos_sessions(options, chance, result, spins):
    odds = strategy_odds(options, *DEMO)
    assert (round(odds.won, 2), round(odds.expected_final_balance - 500, 2), round(odds.expected_spins)) == (
        chance,
        result,
        spins,
    )
    assert sum(outcome_shares(odds)) == pytest.approx(100, rel=1e-12)
    assert sum(odds.final_balances.values()) == pytest.approx(100, rel=1e-12)
    assert odds.won == pytest.approx(sum(p for b, p in odds.final_balances.items() if b >= 550), rel=1e-12)


@pytest.mark.parametrize(
    "family, play, reset, progression",
    [
        ("dozens", "ftw", 0, [1, 1, 2, 3, 5, 8]),
        ("columns", "second", 3, [1, 2, 4, 8]),
        ("dozens", "first", 2, [2, 1, 3]),
    ],
)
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


@pytest.mark.parametrize(
    "options, same",
    [
        (["mode 1", "dozens", [1, 2], "ftw", 0, 0], ["1", " Columns", (1.0, "2"), "Third dozen", 0, 0]),
        (["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0], ["mode1", "dozens", "1,2", "ftw"]),  # not a list
        (["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0], ["mode 1", "dozens", [1, "x"], "ftw", 0, 0]),
        (["mode 2", [1, 1, 2, 3, 5, 8], "ftw", 0, 0], ["MODE 2 "]),
        (["mode 2", [1, 2], "d1c1", 2, 1], [2, [1, 2], "ftw", 2.9, 1.5]),  # int() of the counts; any pair
        (["mode 2", [1, 2], "ftw", 0, 0], ["mode 2", [1, 2], "d4c1", -3, -1]),
    ],
)
def test_options_are_read_as_the_spin_cycles_read_them(options, same):
    assert strategy_odds(options, 0.5, 100, 5, 10) == strategy_odds(same, 0.5, 100, 5, 10)


# Waiting for 2 misses before one stake of 1 that ends the play either way (a hit wins, a
# miss leaves no room): the history sets how many misses are still to wait for.
WAIT_FROM_0 = two_misses_in_a_row(M1)
WAIT_FROM_1 = 1 + H1 * WAIT_FROM_0  # one more miss, or a hit and the wait from 0


@pytest.mark.parametrize(
    "play, history, waited",
    [
        ("first", None, WAIT_FROM_0),
        ("first", [], WAIT_FROM_0),
        ("first", [5], WAIT_FROM_0),  # the newest result hit the first dozen
        ("first", [5, 20], WAIT_FROM_1),
        ("first", [5, 20, 0], 0),  # two misses: staking from the start
        ("first", ["5", "x", "30"], 0),  # as read from the screen; unreadable is a miss
        ("first", [20, 30, 0, 36, 5, 13], WAIT_FROM_1),
        ("ftw", [20, 0, 0], 0),  # ftw follows 20: two misses of the second dozen
        ("ftw", [0, 0], 0),  # no dozen yet: the first, missed twice
        ("ftw", [7, 20], WAIT_FROM_0),  # the target is the newest result's dozen
    ],
)
def test_a_history_sets_the_waiting_count(play, history, waited):
    odds = strategy_odds(["mode 1", "dozens", [1], play, 2, 0], 1, 100, 2, 1, history=history)
    assert outcome_shares(odds) == pytest.approx((100 * H1, 0, 0, 100 * M1), rel=1e-12)
    assert odds.expected_spins == pytest.approx(1 + waited, rel=1e-12)


@pytest.mark.parametrize(
    "history, shares, spins",
    [
        ([26, 3], (100 * H1, 0, 0, 100 * M1), 1),  # dozen 2 missed twice: it stakes; column 3 waits
        ([14, 3, 26], (0, 0, 100, 0), 0),  # both stake: 2 at once leaves no room, a tie
    ],
)
def test_a_history_sets_each_sides_waiting_count(history, shares, spins):
    odds = strategy_odds(["mode 2", [1], "d2c3", 1, 0], 1, 100, 1, 1, history=history)
    assert outcome_shares(odds) == pytest.approx(shares, rel=1e-12, abs=1e-12)
    assert odds.expected_spins == pytest.approx(spins, abs=1e-12)


# --- The odds from every state ----------------------------------------------------------------
WAITING0, STAKING0 = SidePhase(False, 0), SidePhase(True, 0)


@pytest.mark.parametrize(
    "options, amounts, kw",
    [
        (MODE1, DEMO, {}),
        (MODE2, DEMO, {}),
        (["mode 1", "columns", [1, 2, 4], "second", 2, 3], (0.5, 20, 3, 6), {"history": [5, 20]}),
        (["mode 2", [1, 2], "d2c3", 2, 2], (0.5, 20, 2, 6), {"history": [3, 26], "table_max": 0.5}),
    ],
)
def test_a_solution_answers_strategy_odds_and_the_same_from_its_start(options, amounts, kw):
    solution = strategy_solution(options, *amounts, **kw)
    odds = strategy_odds(options, *amounts, **kw)
    assert solution.odds == odds
    start = solution.at(amounts[1], start_phase(options, kw.get("history")))
    assert (start.chance, start.expected_result, start.expected_spins) == pytest.approx(
        (odds.won, odds.expected_final_balance - amounts[1], odds.expected_spins), rel=1e-9, abs=1e-9
    )


def state_tuple(state: StateOdds) -> tuple[float, float, float]:
    return state.chance, state.expected_result, state.expected_spins


def test_the_odds_from_states_worked_by_hand():
    # Stakes 1, 2 (then 2 again), floor 97, target 102: after one loss at 99 a hit of 2
    # reaches 103, a miss leaves 97 and no room for the next stake of 2 (95 < 97).
    options = ["mode 1", "dozens", [1, 2], "ftw", 0, 0]
    solution = strategy_solution(options, 1, 100, 2, 3)
    assert state_tuple(solution.at(99, (SidePhase(True, 1),))) == pytest.approx((100 * H1, 4 * H1 - 2 * M1, 1))
    assert solution.at(99, (SidePhase(True, 5),)) == solution.at(99, (SidePhase(True, 1),))  # the last step repeats
    # from 101: a hit reaches 103; a miss leaves 100, where a hit of 2 reaches 104 and a miss 98, stopped
    assert state_tuple(solution.at(101, (STAKING0,))) == pytest.approx(
        (100 * (H1 + M1 * H1), 2 * H1 + 3 * M1 * H1 - 3 * M1 * M1, 1 + M1)
    )
    assert solution.at(102, (STAKING0,)) == StateOdds(100, 0, 0)  # at the target: won before a stake
    assert solution.at(96, (STAKING0,)) == StateOdds(0, 0, 0)  # below the floor
    assert solution.at(97, (STAKING0,)) == StateOdds(0, 0, 0)  # 97 - 1 < 97: stopped, a loss of room
    # mode 2, waiting 2 on both sides: the waiting adds only results
    both = strategy_solution(["mode 2", [1], "d1c1", 2, 0], 1, 100, 1, 2)
    staking = both.at(100, (STAKING0, STAKING0))
    assert state_tuple(staking) == pytest.approx((100 * (BOTH + 2 * ONE), BOTH * 4 + 2 * ONE - 2 * NONE, 1))
    assert both.at(100, (SidePhase(False, 1), STAKING0)).expected_spins > 1


GOAL_0 = ["mode 1", "columns", [0.4], "second", 0, 0], (0.07, 1.26, 0, 0.49), {"table_max": 0.03}
ZERO_STAKES = ["mode 2", [0.4, 1], "d1c1", 0, 0], (0.01, 20, 0, 6), {}  # the first step stakes 0.00
FLOOR_ABOVE = ["mode 2", [0.4], "d1c1", 2, 0], (0.01, 20, 3, -1), {"history": [13, 14]}


@pytest.mark.parametrize(
    "play, balance, phase, state",
    [
        (GOAL_0, 1.26, (STAKING0,), StateOdds(100, 0, 0)),
        (GOAL_0, 1.2, (STAKING0,), None),  # inside: 20.6% from there, but the play never gets there
        (ZERO_STAKES, 20, (STAKING0, STAKING0), StateOdds(100, 0, 1)),  # no stake above 0.00: one result
        (ZERO_STAKES, 20, (SidePhase(True, 1), STAKING0), StateOdds(100, 0, 0)),  # a stake of 0.01
        (ZERO_STAKES, 13.99, (STAKING0, STAKING0), StateOdds(0, 0, 1)),
        (ZERO_STAKES, 19.98, (STAKING0, STAKING0), None),
        (FLOOR_ABOVE, 20, (STAKING0, WAITING0), StateOdds(0, 0, 1)),
        (FLOOR_ABOVE, 23, (STAKING0, STAKING0), StateOdds(100, 0, 1)),
        (FLOOR_ABOVE, 20.99, (STAKING0, WAITING0), StateOdds(0, 0, 1)),
        (FLOOR_ABOVE, 22.99, (WAITING0, WAITING0), None),
    ],
)
def test_a_play_that_starts_outside_its_limits(play, balance, phase, state):
    options, amounts, kw = play
    solution = strategy_solution(options, *amounts, **kw)
    if state is None:
        with pytest.raises(ValueError, match=f"^balance: {balance} lies inside the limits, which this play never"):
            solution.at(balance, phase)
    else:
        assert solution.at(balance, phase) == state


@pytest.mark.parametrize(
    "options, amounts, kw",
    [
        # the first stake is above the table's limit (the chain beyond it was refused as too long)
        (["mode 2", [1, 4, 1.1, 0.25], "d2c3", 0, 0], (0.25, 70.5, 2.0, 40.1), {"table_max": 0.06}),
        (["mode 1", "dozens", [50, 1], "ftw", 0, 0], (1, 100, 10, 20), {}),  # no room for the first stake
        (["mode 2", [1, 1, 2], "d2c3", 0, 0], (15, 100, 10, 20), {}),  # 15 + 15 above the room of 20
    ],
)
def test_a_play_whose_first_stop_tests_end_it(options, amounts, kw):
    odds = strategy_odds(options, *amounts, **kw)
    assert (odds.won, odds.lost, odds.tied, odds.table_limit, odds.expected_spins) == (0, 0, 100, 0, 0)
    assert odds.final_balances == {amounts[1]: 100.0}
    solution = strategy_solution(options, *amounts, **kw)
    phase = start_phase(options, kw.get("history"))
    assert solution.at(amounts[1], phase) == StateOdds(0, 0, 0)
    with pytest.raises(ValueError, match="is a state that this play never has: the stop tests of its first cycle"):
        solution.at(amounts[1], (SidePhase(True, 1),) * len(phase))


@pytest.mark.parametrize(
    "balance, phase, error, message",
    [
        (100.25, (STAKING0,), ValueError, "^balance: 100.25 is not the starting balance plus whole stakes"),
        (100, (SidePhase(False, 0),), ValueError, "^phase: a side waits for 0 misses, so it never waits with 0$"),
        (100, (SidePhase(True, 3),), ValueError, "^phase: a side resets after 3 lost stakes"),
        (100, (STAKING0, STAKING0), ValueError, "^phase: 1 SidePhase for this mode"),
        (100, (SidePhase(True, -1),), ValueError, "^phase: a count is at least 0"),
        (100, STAKING0, TypeError, "^phase: a tuple of SidePhases"),
        (100, ((True, 0),), TypeError, "^phase: each side's phase must be a SidePhase"),
    ],
)
def test_a_state_the_play_never_has_is_refused(balance, phase, error, message):
    solution = strategy_solution(["mode 1", "dozens", [1, 2], "ftw", 0, 3], 0.5, 100, 10, 10)
    with pytest.raises(error, match=message):
        solution.at(balance, phase)


@pytest.mark.parametrize(
    "options, history, phase",
    [
        (MODE1, None, (STAKING0,)),
        (["mode 1", "dozens", [1], "first", 2, 0], [5, 20], (SidePhase(False, 1),)),
        (["mode 1", "dozens", [1], "first", 2, 0], [5, 20, 0], (STAKING0,)),
        (["mode 2", [1], "d2c3", 1, 0], [26, 3], (STAKING0, WAITING0)),
        (["mode 2", [1], "d2c3", 3, 0], None, (WAITING0, WAITING0)),
    ],
)
def test_start_phase(options, history, phase):
    assert start_phase(options, history) == phase


# --- Against a direct exact solve ------------------------------------------------------------
EXACT: dict[str, tuple] = {}


def exact_play(options, base_unit, initial, goal, max_loss, table_max=math.inf, history=None):
    key = repr((options, base_unit, initial, goal, max_loss, table_max, history))
    if key not in EXACT:
        EXACT[key] = _exact_play(options, base_unit, initial, goal, max_loss, table_max, history)
    return EXACT[key]


def _exact_play(options, base_unit, initial, goal, max_loss, table_max, history):
    """The play's chain built straight from the spin cycles' rules on the live play's doubles
    (each state a balance and each side's (active, misses, step, losses)), solved in
    fractions: (shares of Won, Lost, Tied, Table Limit as fractions, expected results read,
    {final balance: probability})."""
    mode2 = options[0] == "mode 2"
    progression = [float(p) for p in (options[1] if mode2 else options[2])]
    wait, reset = (options[3], options[4]) if mode2 else (options[4], options[5])
    floor, target = initial - max_loss, initial + goal
    events = (
        [(Fraction(4, 37), (1, 1)), (Fraction(8, 37), (1, 0)), (Fraction(8, 37), (0, 1)), (Fraction(17, 37), (0, 0))]
        if mode2
        else [(Fraction(12, 37), (1,)), (Fraction(25, 37), (0,))]
    )
    start_sides = []
    for phase in start_phase(options, history):
        start_sides.append((True, 0, 0, 0) if phase.staking else (False, phase.count, 0, 0))

    def stake(side):
        active, _, step, _ = side
        return round(base_unit * progression[min(step, len(progression) - 1)], 2) if active else 0.0

    def cycle(state):
        """None: the stop tests end the play; else [(probability, next state or final balance)]."""
        balance, sides_now = state
        stakes = [stake(sd) for sd in sides_now]
        total = round(sum(stakes), 2)
        tested = total > 0 if mode2 else sides_now[0][0]
        if tested and (
            balance - total < floor
            or balance >= target
            or any((st > 0 or not mode2) and not st <= table_max for st in stakes if sides_now)
        ):
            return None
        placed = [(st > 0) if mode2 else sd[0] for st, sd in zip(stakes, sides_now)]
        after = round(balance - total, 2) if any(placed) else balance
        moves = []
        for p, hits in events:
            b, new = after, []
            for (active, miss, step, loss), st, put, hit in zip(sides_now, stakes, placed, hits):
                if not active:
                    miss = 0 if hit else miss + 1
                    if miss >= wait:
                        active, step, loss = True, 0, 0
                elif put and hit:
                    b = round(b + round(3 * st, 2), 2)
                    step = loss = 0
                    if wait > 0:
                        active, miss = False, 0
                elif put:
                    step, loss = min(step + 1, len(progression) - 1), loss + 1
                    if reset > 0 and loss >= reset:
                        step = loss = 0
                        if wait > 0:
                            active, miss = False, 0
                new.append((active, miss, step, loss if reset > 0 else min(loss, len(progression))))
            ended = b < floor or b >= target
            moves.append((p, b if ended else (b, tuple(new))))
        return moves

    start = (initial, tuple(start_sides))
    if not floor <= initial < target:  # outside: stop, or one result read while waiting
        waiting = not any(sd[0] for sd in start_sides)
        return ((1, 0, 0, 0) if initial >= target else (0, 1, 0, 0)), int(waiting), {initial: 1}
    index, order, rows = {start: 0}, [start], []
    for state in order:
        moves = cycle(state)
        rows.append(moves)
        for _, nxt in moves or []:
            if isinstance(nxt, tuple) and nxt not in index:
                index[nxt] = len(order)
                order.append(nxt)
    n = len(order)
    # (I - Q) x = r for x = (P(end at each final balance) ..., expected results read): sparse rows,
    # eliminated from the last state found back to the start
    finals = sorted(
        {nxt for moves in rows for _, nxt in moves or [] if not isinstance(nxt, tuple)}
        | {st[0] for st, moves in zip(order, rows) if moves is None}
    )
    col = {b: n + k for k, b in enumerate(finals)}
    spins_col = n + len(finals)
    a: list[dict[int, Fraction]] = []
    for i, moves in enumerate(rows):
        row: dict[int, Fraction] = {i: Fraction(1)}
        if moves is None:
            row[col[order[i][0]]] = Fraction(1)
        else:
            row[spins_col] = Fraction(1)
            for p, nxt in moves:
                k = index[nxt] if isinstance(nxt, tuple) else col[nxt]
                row[k] = row.get(k, Fraction(0)) + (-p if k < n else p)
        a.append(row)
    users: dict[int, set[int]] = {}
    for i, row in enumerate(a):
        for k in row:
            if k < n and k != i:
                users.setdefault(k, set()).add(i)
    for c in reversed(range(n)):
        pivot = a[c]
        inv = 1 / pivot.pop(c)
        for k in pivot:
            pivot[k] *= inv
        for r in users.pop(c, ()):
            if r == c:
                continue
            row = a[r]
            f = row.pop(c)
            for k, v in pivot.items():
                row[k] = row.get(k, Fraction(0)) - f * v
                if k < n and k != r:
                    users.setdefault(k, set()).add(r)
    probs = {b: a[0].get(col[b], Fraction(0)) for b in finals}
    shares = [
        sum((p for b, p in probs.items() if word(b)), Fraction(0))
        for word in (
            lambda b: b >= target,
            lambda b: b < floor,
            lambda b: floor <= b < target and b == initial,
            lambda b: floor <= b < target and b != initial,
        )
    ]
    return shares, a[0][spins_col], {b: p for b, p in probs.items() if p}


def solved_by(method, options, amounts, **kw):
    """strategy_odds with the chain given to one solver (the other is the reference)."""
    chain = verrow_odds.strategy._prepare(options, *amounts, kw.get("table_max"), kw.get("history"))
    if chain.levels == 0:
        return strategy_odds(options, *amounts, **kw)
    chain.method = method
    return verrow_odds.strategy._odds_of(chain)


SMALL_CHAINS = [
    (["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0], (0.5, 20, 3, 10), {}),
    (["mode 1", "columns", [1, 2, 4], "second", 2, 3], (0.5, 20, 3, 6), {"history": [5, 20]}),
    (["mode 1", "dozens", [1, 2, 4, 8], "first", 0, 0], (0.5, 20, 3, 10), {"table_max": 2}),
    (["mode 1", "dozens", [1, 0.4, 2], "ftw", 0, 0], (0.01, 1, 0.1, 0.2), {}),  # a stake of 0.00
    (["mode 1", "dozens", [1], "ftw", 0, 0], (0.1, 0.4, 0.1, 0.1), {}),  # ties on the doubles
    (["mode 1", "dozens", [1, 3], "ftw", 1, 0], (0.1, 0.7, 0.2, 0.4), {"table_max": 0.3}),  # stake at the limit
    (["mode 2", [1, 2, 3], "d2c3", 0, 0], (0.5, 20, 2, 5), {}),
    (["mode 2", [1, 2], "d2c3", 2, 2], (0.5, 20, 1.5, 4), {"history": [3, 26]}),
    (["mode 2", [1, 3], "ftw", 1, 0], (0.5, 20, 2, 6), {"table_max": 1, "history": [7, 8]}),
    (["mode 2", [1, 2, 0], "ftw", 0, 2], (1, 20, 3, 6), {}),  # 0.00 never reached
    (["mode 2", [1, 1, 2], "d1c1", 1, 3], (0.2, 4, 0.6, 1.6), {"table_max": 0.4}),
    (["mode 2", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0], (1, 10, 2, 7), {}),  # the page's mode 2 defaults
    # stops at the starting balance ("Tied"), whose states lie in three blocks of the levels
    (["mode 1", "dozens", [1, 2, 4, 8, 16, 32], "ftw", 0, 0], (0.5, 30, 30, 25), {"table_max": 8}),
    # both sides on 0.00 for ever, a phase that the table's limit keeps out of reach
    (["mode 2", [1, 2, 0], "d1c1", 0, 0], (0.5, 20, 3, 6), {"table_max": 0.5}),
]


@pytest.mark.parametrize(
    "method, potential",
    [("sparse", None), ("stretches", 0.0), ("stretches", 0.5), ("stretches", 1.0)],
)
@pytest.mark.parametrize("options, amounts, kw", SMALL_CHAINS)
def test_both_solvers_agree_with_an_exact_solve(monkeypatch, method, potential, options, amounts, kw):
    # the stretches' levels: the balance plus none, half or all of the stakes lost in the runs
    if potential is not None:
        monkeypatch.setattr(verrow_odds.bound, "_POTENTIAL_SHARES", (potential,))
    shares, spins, finals = exact_play(options, *amounts, **kw)
    odds = solved_by(method, options, amounts, **kw)
    assert outcome_shares(odds) == pytest.approx([100 * float(s) for s in shares], abs=1e-10)
    assert odds.expected_spins == pytest.approx(float(spins), rel=1e-10, abs=1e-12)
    assert odds.final_balances == pytest.approx({b: 100 * float(p) for b, p in finals.items()}, abs=1e-10)
    mean = sum(b * p for b, p in finals.items())
    assert odds.expected_final_balance == pytest.approx(float(mean), rel=1e-12)
    assert sum(outcome_shares(odds)) == pytest.approx(100, abs=1e-11)
    # the causes: the ends inside the limits split between the room and the table's limit the
    # same by both solvers (the simulation checks the split itself)
    causes = odds.ended_by
    assert causes["room"] + causes["table_limit"] == pytest.approx(odds.tied + odds.table_limit, abs=1e-10)
    if method != "sparse":
        assert causes == pytest.approx(solved_by("sparse", options, amounts, **kw).ended_by, abs=1e-10)


@pytest.mark.parametrize(
    "options, amounts, kw",
    [
        (MODE1, (0.1, 300, 100, 200), {"table_max": 2.5}),  # table-limit ends at every balance
        (MODE2, (0.1, 300, 60, 200), {}),
        (["mode 2", [1, 2, 4], "d1c2", 0, 3], (0.5, 1000, 400, 600), {"table_max": 1.5, "history": [4, 17]}),
        (["mode 1", "columns", [2, 1, 3], "third", 3, 0], (0.25, 2000, 500, 1500), {}),
        (["mode 2", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0], (0.1, 100, 10, 40), {}),  # the page's defaults
        (["mode 2", [1, 2, 4, 8, 16], "d2c3", 2, 6], (0.1, 60, 10, 30), {"table_max": 1.2, "history": [1, 2]}),
        (["mode 1", "dozens", [1, 2, 4, 8, 16, 32], "ftw", 1, 5], (0.1, 300, 50, 150), {}),
    ],
)
def test_the_stretches_agree_with_the_sparse_solve_over_many_balances(monkeypatch, options, amounts, kw):
    sparse, stretched = (solved_by(m, options, amounts, **kw) for m in ("sparse", "stretches"))
    assert outcome_shares(stretched) == pytest.approx(outcome_shares(sparse), abs=1e-9)
    assert stretched.expected_spins == pytest.approx(sparse.expected_spins, rel=1e-10)
    assert stretched.expected_final_balance == pytest.approx(sparse.expected_final_balance, rel=1e-11)
    assert stretched.final_balances == pytest.approx(sparse.final_balances, abs=1e-9)
    # the odds from every state, as the sparse solve finds them for all states at once
    monkeypatch.setattr(verrow_odds.bound, "_costs", lambda chain: (math.inf, 0.0))  # the stretches
    solution = strategy_solution(options, *amounts, **kw)
    chain = solution._chain
    assert chain.method == "stretches"
    values = verrow_odds.lu._state_values(chain)
    rng = random.Random(5)
    wait, n = chain.o.wait, chain.side_phases
    for _ in range(60):
        level, phi = rng.randrange(chain.levels), rng.randrange(chain.phases)
        sides = divmod(phi, n) if chain.o.mode2 else (phi,)
        phase = tuple(SidePhase(False, q) if q < wait else SidePhase(True, q - wait) for q in sides)
        state = solution.at((chain.c0 + chain.grid * (chain.t_lo + level)) / 100, phase)
        won, change, spins = values[level * chain.lu_phases + verrow_odds.chain._lu_phases(chain)[phi]]
        assert state_tuple(state) == pytest.approx((100 * won, change / 100, spins), rel=1e-9, abs=1e-9)


@pytest.mark.parametrize(
    "options, amounts, kw",
    [
        (MODE1, (0.01, 10**6, 10**5, 10**4), {}),  # 1.1e7 balances
        (MODE1, (0.1, 100_000, 10_000, 30_000), {"table_max": 500}),
        (MODE2, (0.1, 100_000, 10_000, 2_000), {}),
        (["mode 2", [1, 2, 3], "ftw", 0, 3], (0.01, 10**6, 10**4, 10**4), {"table_max": 0.05}),
        # once refused: the page's mode 2 defaults at 0.1, long waits with resets, 10^5 at 0.1
        (["mode 2", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0], (0.1, 10_000, 1000, 5000), {}),
        (["mode 2", [1, 1, 2, 3, 5, 8], "d2c3", 2, 6], (0.5, 10000, 1000, 3000), {}),
        (["mode 2", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0], (0.1, 10**5, 10**4, 10**5), {"history": [3, 4]}),
        (["mode 2", [1, 1, 2], "ftw", 5, 12], (0.1, 10**5, 10**4, 10**5), {"table_max": 1}),
        # long one-phase chains, whose LU solve drifts by 3e-9 to 3e-7 points
        (["mode 1", "dozens", [1], "ftw", 0, 0], (0.01, 100, 1, 100), {}),
        (["mode 1", "dozens", [1], "ftw", 0, 0], (0.01, 1000, 1, 1000), {}),
        (["mode 1", "dozens", [1], "ftw", 0, 0], (0.01, 9300, 1, 9300), {}),
        (["mode 2", [1], "ftw", 0, 0], (0.01, 1000, 1, 1000), {}),
    ],
)
def test_long_chains_answer_with_shares_that_sum_to_100(options, amounts, kw):
    odds = strategy_odds(options, *amounts, **kw)
    assert abs(sum(outcome_shares(odds)) - 100) < 1e-9
    assert all(s >= 0 for s in outcome_shares(odds))
    assert sum(odds.final_balances.values()) == pytest.approx(100, abs=1e-7)
    assert odds.expected_spins > 1e4


# Thousands of blocks: the runs' transmissions fall to rank 1 and their reflections repeat.
@pytest.mark.parametrize(
    "options, amounts, kw",
    [
        (["mode 2", [1, 2, 3], "ftw", 0, 3], (0.1, 10**4, 10**3, 10**4), {}),  # the up seam narrower
        (["mode 2", [1, 2, 4, 8], "ftw", 0, 0], (0.1, 10**4, 10**3, 10**4), {}),
        # ends inside the limits: the visits' system too, and a column of ends per balance
        (["mode 2", [1, 1, 2, 3, 5, 8], "d2c3", 1, 4], (0.1, 10**4, 10**3, 10**4), {"table_max": 0.5}),
    ],
)
def test_joins_of_rank_one_and_repeated_seams_agree_with_whole_joins(monkeypatch, options, amounts, kw):
    import scipy.linalg

    from verrow_odds.stretches import Rank1

    joins, factored = [], []  # per join: (blocks, transmissions of rank 1, reflections kept); LU sizes
    real_join, real_lu = stretches.join, scipy.linalg.lu_factor

    def spy(a, b, factors=None):
        node = real_join(a, b, factors)
        ranked = isinstance(node.p12, Rank1) and isinstance(node.p21, Rank1)
        joins.append((node.n, ranked, node.p11 is a.p11 and node.p22 is b.p22))
        return node

    monkeypatch.setattr(stretches, "join", spy)
    monkeypatch.setattr(scipy.linalg, "lu_factor", lambda m, **k: factored.append(m.shape[0]) or real_lu(m, **k))
    solution = strategy_solution(options, *amounts, **kw)
    assert solution.odds.solver == "stretches"
    assert all(ranked for n, ranked, _ in joins if n >= 64)
    assert any(kept for n, _, kept in joins if n >= 512)
    # the doublings beyond 512 blocks repeat a seam already factored
    assert len(factored) <= len(joins) - sum(1 for n, _, kept in joins if n >= 1024 and kept and n & (n - 1) == 0)

    # the whole joins: every transmission as it is, no seam's factors kept
    monkeypatch.setattr(stretches, "_rank1", lambda p: p)
    monkeypatch.setattr(stretches._Factors, "KEPT", 0)
    joins.clear()
    whole = strategy_solution(options, *amounts, **kw)
    assert joins and not any(ranked for _, ranked, _ in joins)
    odds, reference = solution.odds, whole.odds
    assert abs(sum(outcome_shares(odds)) - 100) < 1e-9
    assert outcome_shares(odds) == pytest.approx(outcome_shares(reference), abs=1e-10)
    assert odds.final_balances == pytest.approx(reference.final_balances, abs=1e-10)
    assert odds.expected_spins == pytest.approx(reference.expected_spins, rel=1e-10)
    assert odds.expected_final_balance == pytest.approx(reference.expected_final_balance, abs=1e-12 * amounts[1])
    phase = start_phase(options, [])
    for balance in (9000.1, 9999.9, 10_000.0, 10_500.3, 10_999.9):  # by the floor, the start and the target
        assert state_tuple(solution.at(balance, phase)) == pytest.approx(
            state_tuple(whole.at(balance, phase)), rel=1e-10, abs=1e-10
        )


def test_the_narrower_seam_is_solved_and_agrees_with_the_lu(monkeypatch):
    import scipy.linalg

    # the up seam (16 states) under the down one (24): each join factors the up seam only
    options, amounts = ["mode 2", [1, 2, 3], "ftw", 0, 3], (0.1, 200, 50, 100)
    chain = verrow_odds.strategy._prepare(options, *amounts, None, None)
    down, up = stretches.seam_sizes(verrow_odds.strategy._strip(chain).play)
    assert up < down
    factored, real_lu = [], scipy.linalg.lu_factor
    monkeypatch.setattr(scipy.linalg, "lu_factor", lambda m, **k: factored.append(m.shape[0]) or real_lu(m, **k))
    stretched = solved_by("stretches", options, amounts)
    assert factored and set(factored) == {up}
    lu = solved_by("sparse", options, amounts)
    assert outcome_shares(stretched) == pytest.approx(outcome_shares(lu), abs=1e-10)
    assert stretched.final_balances == pytest.approx(lu.final_balances, abs=1e-10)
    assert stretched.expected_spins == pytest.approx(lu.expected_spins, rel=1e-10)


def test_a_drifting_lu_hands_the_chain_to_the_stretches_or_renormalises(monkeypatch):
    options, amounts = ["mode 1", "dozens", [1], "ftw", 0, 0], (0.01, 100, 1, 100)
    assert verrow_odds.strategy._prepare(options, *amounts, None, None).method == "sparse"  # 10,100 states
    odds = strategy_odds(options, *amounts)
    assert odds.solver == "stretches" and abs(sum(outcome_shares(odds)) - 100) < 1e-12
    assert strategy_solution(options, *amounts).odds == odds
    # with the stretches beyond the budget, the LU's ends are renormalised
    monkeypatch.setattr(verrow_odds.bound, "_costs", lambda chain: (0.0, math.inf))
    renormalised = strategy_odds(options, *amounts)
    assert renormalised.solver == "lu" and abs(sum(outcome_shares(renormalised)) - 100) < 1e-12
    assert outcome_shares(renormalised) == pytest.approx(outcome_shares(odds), abs=1e-8)


@pytest.mark.parametrize(
    "options, amounts",
    [
        # large and tiny stakes on a one-cent grid: thousands of states in the grid, a few reached
        (["mode 2", [13, 0.25, 6, 3], "d3c2", 2, 0], (0.3, 13.84, 2.75, 1.08)),
        (["mode 2", [0.25, 13, 21], "d3c2", 2, 4], (0.3, 6.6, 3.25, 5.67)),
        (["mode 2", [0.25, 0.5, 8], "d3c2", 2, 4], (0.5, 17.24, 1.55, 4.92)),
    ],
)
def test_a_small_reachable_chain_is_solved_whatever_its_grid(monkeypatch, options, amounts):
    odds = strategy_odds(options, *amounts)
    assert odds.solver == "lu" and odds.states < 300
    shares, spins, finals = exact_play(options, *amounts)
    assert outcome_shares(odds) == pytest.approx([100 * float(s) for s in shares], abs=1e-10)
    assert odds.expected_spins == pytest.approx(float(spins), rel=1e-10)
    assert odds.final_balances == pytest.approx({b: 100 * float(p) for b, p in finals.items()}, abs=1e-10)
    # counted over the grid, the chain is beyond the budget
    monkeypatch.setattr(verrow_odds.bound, "_REACH_FROM", 0)
    with pytest.raises(ChainTooLarge):
        strategy_odds(options, *amounts)


DOUBLING_TO_64 = [1, 2, 4, 8, 16, 32, 64]


@pytest.mark.parametrize(
    "options, amounts",
    [
        (["mode 2", DOUBLING_TO_64, "ftw", 0, 0], (1, 500, 100, 300)),  # a part of the band filled
        (["mode 2", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0], (1, 500, 50, 200)),  # the page's defaults
        (["mode 2", [5, 0.5, 3, 13, 3], "d3c2", 2, 0], (0.1, 9.76, 3.52, 5.02)),  # large and tiny stakes
        (["mode 1", "dozens", [1], "ftw", 0, 0], (0.01, 20, 1, 20)),  # one phase: no fill at all
    ],
)
def test_the_fill_estimate_is_near_the_factors_that_superlu_makes(options, amounts):
    from scipy.sparse.linalg import splu

    chain = verrow_odds.strategy._prepare(options, *amounts, None, None, max_cost=1e12, max_memory=1e12)
    entries, products = verrow_odds.lu._fill(chain)
    found = verrow_odds.lu._reach(chain)
    m = found[2].size
    factors = splu(verrow_odds.lu._visits_matrix(*found)[0], permc_spec="NATURAL")  # as the solve factors it
    lower, upper = np.diff(factors.L.indptr) - 1, np.diff(factors.U.tocsr().indptr) - 1
    made = float(np.dot(lower.astype(np.float64), upper))
    # 64 columns counted exactly: within a quarter (0.8-1.21x on the chains of bench/odds.py fit)
    assert 0.85 < entries / (factors.L.nnz + factors.U.nnz - m) < 1.2
    assert 0.7 < products / made < 1.3 if made > 0 else products == 0


# The bound at the default budget, from the estimates alone (no timing: bench/odds.py fit
# measures them).  The LU's estimate counts the fill of its factors (lu._fill): a steep
# doubling fills a part of its band (1.0-2.1 s; 3.5 s where refused), mixed stakes may fill
# most of it (15-26 s).
@pytest.mark.parametrize(
    "options, amounts, admitted",
    [
        (["mode 2", DOUBLING_TO_64, "ftw", 0, 0], (1, 1000, 100, 500), True),  # the page's easiest doubling
        (["mode 2", DOUBLING_TO_64, "ftw", 0, 6], (1, 1000, 1000, 600), True),
        (["mode 2", DOUBLING_TO_64, "ftw", 0, 0], (1, 1500, 150, 750), True),  # 2.2e8 reachable states x band
        (["mode 2", DOUBLING_TO_64, "ftw", 0, 0], (1, 2000, 200, 1000), False),  # 3.2e9 multiplications
        (["mode 2", [1, 1, 2, 3, 5, 8], "d2c3", 3, 8], DEMO, True),
        (["mode 2", [0.1, 5, 5, 21, 0.1], "d3c2", 1, 0], (0.5, 43.27, 24.78, 39.86), False),
        (["mode 2", [2, 0.1, 5, 13, 0.25], "d3c2", 2, 4], (0.1, 15.22, 7.18, 13.95), False),
    ],
)
def test_the_lu_is_admitted_by_the_fill_of_its_factors(options, amounts, admitted):
    chain = verrow_odds.strategy._prepare(options, *amounts, None, None, max_cost=1e12, max_memory=1e12)
    assert (verrow_odds.bound._reach_cost(chain) <= MAX_COST) is admitted
    if admitted:  # the LU answers, or the stretches where they are estimated cheaper
        odds = strategy_odds(options, *amounts)
        assert odds.solver in ("lu", "stretches") and abs(sum(outcome_shares(odds)) - 100) < 1e-9
    else:  # the LU is not picked: the stretches answer, or the chain is refused
        try:
            assert strategy_odds(options, *amounts).solver == "stretches"
        except ChainTooLarge as refusal:
            assert refusal.work > MAX_COST or refusal.limit == "max_memory"


def test_ends_inside_the_limits_are_binned_beyond_the_balances_listed():
    # a stake of 0.8 above the limit ends the play after three losses, anywhere in the limits
    options, amounts = ["mode 1", "dozens", [1, 2, 4, 8], "ftw", 0, 0], (0.1, 2000, 300, 1000)
    chain = verrow_odds.strategy._prepare(options, *amounts, 0.35, None)
    strip = verrow_odds.strategy._strip(chain)
    values = stretches.Values(strip)
    listed = stretches.ends_from_start(strip, values)
    assert not listed.bins and len(listed.exact) > 2000
    for most in (600, 50):
        binned = stretches.ends_from_start(strip, values, max_balances=most)
        assert binned.bins and len(binned.exact) + len(binned.bins) <= most
        assert sum(binned.exact.values()) + sum(p for p, _ in binned.bins) == pytest.approx(
            sum(listed.exact.values()), rel=1e-12
        )
        assert sum(level * p for level, p in binned.exact.items()) + sum(
            p * level for p, level in binned.bins
        ) == pytest.approx(sum(level * p for level, p in listed.exact.items()), rel=1e-12)
        assert all(binned.exact[level] == pytest.approx(listed.exact[level], rel=1e-9) for level in binned.exact)


def test_many_results_agree_with_an_exact_solve():
    # waiting for 20 misses in a row before each stake
    options = ["mode 1", "dozens", [1, 2], "first", 20, 0]
    amounts = (1, 40, 10, 30)
    shares, spins, _ = exact_play(options, *amounts)
    assert float(spins) > 1e5
    for method in ("sparse", "stretches"):
        odds = solved_by(method, options, amounts)
        assert outcome_shares(odds) == pytest.approx([100 * float(s) for s in shares], abs=1e-10)
        assert odds.expected_spins == pytest.approx(float(spins), rel=1e-10)


@pytest.mark.parametrize(
    "options, base_unit, answers",
    [
        (["mode 1", "dozens", [1, 0.4, 2], "ftw", 0, 0], 0.01, True),  # a mode 1 play settles a stake of 0.00
        (["mode 1", "dozens", [1, 2, 0], "ftw", 0, 2], 1, True),  # the reset comes before the 0.00
        (["mode 2", [1, 2, 0], "ftw", 1, 2], 1, True),
        (["mode 1", "dozens", [0.4, 0.2], "ftw", 0, 0], 0.01, False),  # every stake 0.00: never ends
        (["mode 2", [1, 0.004]], 1, False),  # both sides stay on 0.00
        (["mode 2", [0.4, 1], "d1c1", 0, 0], 0.01, False),  # 0.00 from the start on both sides
        (["mode 2", [1, 1, 0.3], "ftw", 2, 0], 0.01, False),
    ],
)
def test_a_zero_stake_is_refused_only_where_the_play_never_ends(options, base_unit, answers):
    if answers:
        odds = strategy_odds(options, base_unit, 20, 3, 6)
        assert sum(outcome_shares(odds)) == pytest.approx(100, abs=1e-9)
    else:
        with pytest.raises(
            ValueError,
            match="^options: from its start the play reaches a phase in which every "
            "stake rounds to 0.00 and no result ever changes it, so it never ends$",
        ):
            strategy_odds(options, base_unit, 20, 3, 6)


@pytest.mark.parametrize("costs", [(0.0, math.inf), (math.inf, 0.0)], ids=["sparse", "stretches"])
def test_phases_that_never_end_out_of_the_starts_reach(monkeypatch, costs):
    # the limit stops the play before the 0.00 on both sides: strategy_odds answers, but the
    # odds from every state would take in the phases that never end
    options, amounts, kw = ["mode 2", [1, 2, 0], "d1c1", 0, 0], (0.5, 200, 30, 60), {"table_max": 0.5}
    monkeypatch.setattr(verrow_odds.bound, "_costs", lambda chain: costs)
    odds = strategy_odds(options, *amounts, **kw)
    assert sum(outcome_shares(odds)) == pytest.approx(100, abs=1e-9) and odds.table_limit > 99
    with pytest.raises(ValueError, match="^options: from some of its balances and phases the play reaches"):
        strategy_solution(options, *amounts, **kw)


# A small grid of what a player may enter, inside what the two solvers take within MAX_COST
# (docs/odds.md: what lies beyond it): both modes, waits, resets, table maxima, histories.
GRID = [
    (["mode 1", "dozens", prog, "ftw", wait, reset], chip, balance)
    for prog in ([1, 1, 2, 3, 5, 8], [1, 2, 3])
    for wait, reset in ((0, 0), (20, 12), (3, 0))
    for chip, balance in ((0.1, 10**6), (0.1, 1000), (25, 100_000))
] + [
    (["mode 2", prog, pair, wait, reset], chip, balance)
    for prog, pair, wait, reset in (
        ([1, 1, 2, 3], "ftw", 0, 3),
        ([1, 1, 2, 3], "d2c3", 1, 4),
        ([1, 2, 3, 5, 8], "d1c1", 2, 2),
        ([1, 2, 3], "ftw", 0, 0),
    )
    for chip, balance in ((0.5, 10_000), (5, 100_000))
]


@pytest.mark.parametrize("options, chip, balance", GRID[:: 3 if os.environ.get("VERROW_SANITIZED") else 1])
def test_no_refusal_over_a_grid_of_settings(options, chip, balance):
    for goal, loss in ((0.1, 0.3), (1, 1)):
        odds = strategy_odds(
            options, chip, balance, goal * balance, loss * balance, table_max=2000, history=[5, 17, 0, 30]
        )
        assert abs(sum(outcome_shares(odds)) - 100) < 1e-9


# --- The best chip ------------------------------------------------------------------------
CHIPS = (0.1, 0.5, 1, 2, 5, 10, 25, 100)


def test_best_chip_for_the_demos_mode_1():
    best, chance, chances = strategy_best_base_unit(MODE1, CHIPS, 500, 50, 200)
    assert [c for c, _ in chances] == list(CHIPS)
    assert chances[-1] == (100, None)  # 100 is above the goal
    assert all(odds == strategy_odds(MODE1, chip, 500, 50, 200) for chip, odds in chances[:-1])
    assert (best, round(chance, 1)) == (5, 74.7)
    assert round(chances[0][1].won, 1) == 5.6  # the chip that the model's best base unit picks


@pytest.mark.parametrize(
    "chips, amounts, kw, best, chance",
    [
        ([5, 1, 2], (1000, 100, 3), {"table_max": 0.5}, 5, 0.0),  # 5 is not eligible; 1 and 2 are above the limit
        ([2, 1], (100, 0, 50), {}, None, 0.0),  # goal 0: no chip is eligible, none is named
        ([1.0, 1, 2], (100, 2, 1), {}, 1.0, 100 * H1),  # equal chances: the first chip wins
        ([1, 1.0, 2], (100, 2, 1), {}, 1, 100 * H1),
        ([2, 1], (100, 2, 2), {"table_max": 1}, 1, None),  # 2 is above the table's limit: a tie
        ([float("nan"), 1], (100, 2, 1), {}, 1, 100 * H1),  # nan is no chip that the amounts allow
    ],
)
def test_best_chip_rules(chips, amounts, kw, best, chance):
    options = ["mode 1", "dozens", [1], "ftw", 0, 0]
    got_best, got_chance, chances = strategy_best_base_unit(options, chips, *amounts, **kw)
    if chance is None:
        chance = strategy_odds(options, best, *amounts, **kw).won
    assert (got_best, got_chance) == (best, pytest.approx(chance, rel=1e-12))
    assert type(got_best) is type(best)
    for chip, odds in chances:
        eligible = chip <= amounts[1] and chip <= amounts[0] and chip <= amounts[2]
        assert (odds is None) == (not eligible)


def test_best_chip_marks_a_chip_beyond_the_bound_and_answers_the_others():
    options = ["mode 2", [1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144], "ftw", 0, 0]
    best, chance, chances = strategy_best_base_unit(options, [0.1, 50, 100, 1000], 1000, 500, 800)
    beyond, fifty, hundred, too_large = (odds for _, odds in chances)
    assert isinstance(beyond, ChainTooLarge) and beyond.work > MAX_COST
    assert fifty == strategy_odds(options, 50, 1000, 500, 800)
    assert hundred == strategy_odds(options, 100, 1000, 500, 800)
    assert too_large is None  # above the goal: ineligible
    assert (best, chance) == max(((50, fifty.won), (100, hundred.won)), key=lambda c: c[1])
    # no chip with odds (each beyond the bound or ineligible): none is named
    assert strategy_best_base_unit(options, [0.1, 0.2], 1000, 500, 800)[:2] == (None, 0.0)
    assert strategy_best_base_unit(options, [0.1, 1000], 1000, 500, 800)[:2] == (None, 0.0)


@pytest.mark.parametrize(
    "chips, error, message",
    [
        ([], ValueError, "^chips must not be empty$"),
        ([1, 0], ValueError, r"^chips\[1\] must be greater than 0, got 0$"),
        (
            [1, 0.001],
            ValueError,
            "^options: from its start the play reaches a phase in which every stake rounds to 0.00",
        ),
    ],
)
def test_best_chip_bad_input(chips, error, message):
    with pytest.raises(error, match=message):
        strategy_best_base_unit(MODE2, chips, 5000, 400, 2000)


# --- Bad input ------------------------------------------------------------------------------
@pytest.mark.parametrize(
    "options, amounts, kw, error, message",
    [
        (MODE1, (0, 100, 20, 50), {}, ValueError, "^base_unit must be greater than 0, got 0$"),
        (MODE1, (-0.5, 100, 20, 50), {}, ValueError, "^base_unit must be greater than 0"),
        (MODE1, (float("nan"), 100, 20, 50), {}, ValueError, "^base_unit must be finite, got nan$"),
        (MODE1, (1, float("inf"), 20, 50), {}, ValueError, "^initial_balance must be finite, got inf$"),
        (MODE1, (1, 100, float("-inf"), 50), {}, ValueError, "^goal must be finite"),
        (MODE1, (1, 100, 20, float("nan")), {}, ValueError, "^max_loss must be finite"),
        (MODE1, (1, 1e13, 20, 50), {}, ValueError, "^initial_balance must be at most 1e"),
        (MODE1, (1, 100, 20, 50), {"table_max": float("nan")}, ValueError, "^table_max must be finite"),
        (MODE1, ("1", 100, 20, 50), {}, TypeError, "^base_unit must be a number, got str$"),
        (MODE1, (1, None, 20, 50), {}, TypeError, "^initial_balance must be a number, got NoneType$"),
        (MODE1, (1, 100, 20, 50), {"table_max": "5"}, TypeError, "^table_max must be a number or None"),
        (
            ["mode 2", [1, -2]],
            (1, 100, 20, 50),
            {},
            ValueError,
            r"^options: the stake 1 x -2.0 rounds to -2.00; a stake cannot be below 0.00$",
        ),
        (
            ["mode 1", "dozens", [1, float("inf")]],
            (1, 100, 20, 50),
            {},
            ValueError,
            "^options: the stake .* not a finite",
        ),
        (["mode 1", "dozens", []], (1, 100, 20, 50), {}, ValueError, "^options: the progression is empty$"),
        (["mode 1"], (1, 100, 20, 50), {}, ValueError, "^options: a mode 1 list needs its family at position 2$"),
        ([], (1, 100, 20, 50), {}, ValueError, "^options must be a non-empty option list, got \\[\\]$"),
        (0, (1, 100, 20, 50), {}, ValueError, "^options must be a non-empty option list, got 0$"),
        (["mode 1", "dozens", [1], "ftw", "two"], (1, 100, 20, 50), {}, ValueError, r"^options\[4\]: invalid literal"),
        (["mode 2", [1], "ftw", 0, None], (1, 100, 20, 50), {}, ValueError, r"^options\[4\]: int\(\) argument"),
        (["mode 2", [1], "ftw", float("inf")], (1, 100, 20, 50), {}, ValueError, r"^options\[3\]: cannot convert"),
    ],
)
def test_bad_input(options, amounts, kw, error, message):
    with pytest.raises(error, match=message):
        strategy_odds(options, *amounts, **kw)


@pytest.mark.parametrize(
    "options, amounts, kw",
    [
        (["mode 2", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0], (1, 100, 10, 40), {}),
        (["mode 2", [1, 1, 2, 3, 5, 8], "d2c3", 2, 6], (1, 100, 20, 60), {"table_max": 6, "history": [3, 14]}),
    ],
)
def test_the_sparse_solve_of_mode_2_takes_each_pair_of_phases_once(monkeypatch, options, amounts, kw):
    lumped = solved_by("sparse", options, amounts, **kw)
    # the same solve over every ordered pair of the two sides' phases
    monkeypatch.setattr(verrow_odds.chain, "_lump_sides", lambda chain, pm: (pm, np.zeros(pm.phases)))
    pairs = solved_by("sparse", options, amounts, **kw)
    assert lumped.states < pairs.states
    assert outcome_shares(lumped) == pytest.approx(outcome_shares(pairs), abs=1e-11)
    assert lumped.expected_spins == pytest.approx(pairs.expected_spins, rel=1e-11)
    assert lumped.final_balances == pytest.approx(pairs.final_balances, abs=1e-11)


def test_the_pages_mode_2_defaults_answer():
    # once refused (32,000 states over the ordered pairs of phases, a band of 8,128)
    options = ["mode 2", [1, 1, 2, 3, 5, 8, 13, 21], "ftw", 0, 0]
    odds = strategy_odds(options, 0.5, 500, 50, 200)
    assert abs(sum(outcome_shares(odds)) - 100) < 1e-9
    assert sum(odds.final_balances.values()) == pytest.approx(100, abs=1e-9)
    solution = strategy_solution(options, 0.5, 500, 50, 200)
    assert solution.odds == odds
    assert solution.at(500, (SidePhase(True, 0), SidePhase(True, 0))).chance == pytest.approx(odds.won, abs=1e-12)
    swapped = (solution.at(480.5, (SidePhase(True, a), SidePhase(True, b))) for a, b in ((2, 5), (5, 2)))
    assert next(swapped) == next(swapped)


# about 600 MB of the stretches' memory (their steps fit, the LU is beyond its bounds): refused
# below that budget (no chain of the grids measured has its steps within MAX_COST and its
# memory above MAX_MEMORY)
BEYOND_MEMORY = (["mode 2", [1, 2, 4, 8, 16, 32, 64], "ftw", 0, 6], (0.1, 10000, 10000, 10000))
SMALL_MEMORY = {"max_memory": 300e6}


@pytest.mark.parametrize(
    "options, amounts, budget, limit",
    [
        (["mode 2", [1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144], "ftw", 0, 0], (0.1, 1000, 50, 200), {}, "max_cost"),
        (["mode 1", "dozens", [1], "ftw", 10**9, 0], (1, 100, 5, 5), {}, "max_cost"),  # waiting for 10**9 misses
        (["mode 2", [1], "ftw", 10**30, 0], (1, 100, 5, 5), {}, "max_cost"),
        (*BEYOND_MEMORY, SMALL_MEMORY, "max_memory"),
    ],
)
def test_a_chain_above_the_limit_is_refused_before_any_work(options, amounts, budget, limit):
    with pytest.raises(ChainTooLarge, match="^base_unit, goal and max_loss: the chain of these settings has ") as e:
        strategy_odds(options, *amounts, **budget)
    refusal = e.value
    max_memory = budget.get("max_memory", MAX_MEMORY)
    assert isinstance(refusal, ValueError) and refusal.states > 0
    assert (refusal.limit, refusal.max_cost, refusal.max_memory) == (limit, MAX_COST, max_memory)
    if limit == "max_cost":
        assert refusal.work > MAX_COST
        assert f"more than the {MAX_COST:.1e} steps of max_cost" in str(refusal)
    else:
        assert refusal.work <= MAX_COST and max_memory < refusal.memory < MAX_MEMORY
        assert f"would keep about {refusal.memory / 1e6:,.1f} MB, more than the 300.0 MB of max_memory" in str(refusal)


def test_a_refusal_survives_pickling_into_a_process_pools_caller():
    import multiprocessing
    import pickle
    from concurrent.futures import ProcessPoolExecutor

    options, amounts = BEYOND_MEMORY
    with pytest.raises(ChainTooLarge) as e:
        strategy_odds(options, *amounts, **SMALL_MEMORY)
    figures = lambda r: (str(r), r.states, r.work, r.memory, r.limit, r.max_cost, r.max_memory)  # noqa: E731
    assert figures(pickle.loads(pickle.dumps(e.value))) == figures(e.value)
    with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        with pytest.raises(ChainTooLarge) as raised:
            pool.submit(strategy_odds, options, *amounts, **SMALL_MEMORY).result(timeout=60)
        assert figures(raised.value) == figures(e.value)
        assert pool.submit(strategy_odds, MODE1, *DEMO).result(timeout=60) == strategy_odds(MODE1, *DEMO)


@pytest.mark.parametrize(
    "options, amounts, solver, budget, limit",
    [
        (MODE1, DEMO, "lu", {"max_cost": 1e5}, "max_cost"),
        (
            ["mode 2", [1, 1, 2], "ftw", 5, 12],
            (0.1, 10**5, 10**4, 10**5),
            "stretches",
            {"max_memory": 1e6},
            "max_memory",
        ),
        # the LU's factors, as their fill is estimated (about 90 MB; the stretches beyond max_cost)
        (["mode 2", DOUBLING_TO_64, "ftw", 1, 0], (1, 800, 100, 400), "lu", {"max_memory": 5e7}, "max_memory"),
    ],
)
def test_the_budget_is_the_callers(options, amounts, solver, budget, limit):
    odds = strategy_odds(options, *amounts)
    assert odds.solver == solver
    with pytest.raises(ChainTooLarge) as e:
        strategy_odds(options, *amounts, **budget)
    assert e.value.limit == limit and {limit: getattr(e.value, limit)} == budget
    if limit == "max_memory":
        solver_name = "sparse LU" if solver == "lu" else "stretches"
        assert f"its {solver_name} would keep about {e.value.memory / 1e6:,.1f} MB" in str(e.value)
        assert e.value.memory > budget["max_memory"] and e.value.work <= MAX_COST
    # a budget larger than the one that refused solves the same chain, and the default answers the same
    larger = {k: 1e3 * v for k, v in budget.items()}
    assert strategy_odds(options, *amounts, **larger) == odds
    assert strategy_solution(options, *amounts, **larger).odds == odds
    assert isinstance(strategy_best_base_unit(options, [amounts[0]], *amounts[1:], **budget)[2][0][1], ChainTooLarge)


@pytest.mark.parametrize(
    "budget, error, message",
    [
        ({"max_cost": 0}, ValueError, "^max_cost must be greater than 0, got 0$"),
        ({"max_memory": float("nan")}, ValueError, "^max_memory must be greater than 0, got nan$"),
        ({"max_cost": "1e10"}, TypeError, "^max_cost must be a number or None, got str$"),
        ({"max_memory": True}, TypeError, "^max_memory must be a number or None, got bool$"),
    ],
)
def test_a_budget_that_is_no_budget_is_refused(budget, error, message):
    with pytest.raises(error, match=message):
        strategy_odds(MODE1, *DEMO, **budget)


def test_a_long_solve_stops_on_ctrl_c(fresh):
    # the chain of BEYOND_MEMORY: about a second of the stretches
    r = fresh(
        f"""
        import signal, traceback
        from verrow_odds import strategy_odds
        # The solver's own imports first: a slow build may still be importing scipy when the
        # timer fires, and an interrupt inside that import leaves the interpreter to end by the
        # signal at its exit, although the script caught it.
        import scipy.sparse, scipy.sparse.linalg
        signal.signal(signal.SIGALRM, signal.default_int_handler)  # Ctrl-C's handler
        options, amounts = {BEYOND_MEMORY!r}
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        try:
            odds = strategy_odds(options, *amounts, max_memory=1e9)
        except KeyboardInterrupt as e:
            frames = traceback.extract_tb(e.__traceback__)
            print("interrupted in", ", ".join(f.name for f in frames if "verrow_odds" in f.filename))
        else:
            print("answered", odds.won)
        """
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("interrupted in strategy_odds, _odds_of, _solve_stretches"), r.stdout


def test_odds_name_their_solver():
    assert strategy_odds(MODE1, *DEMO).solver == "lu"
    assert strategy_odds(MODE1, 1, 100, 5, 5).solver == "lu"
    assert strategy_odds(MODE1, 0.1, 100, 0, 50).solver == "none"  # the goal is reached before a spin
    long = strategy_odds(["mode 2", [1, 1, 2], "ftw", 5, 12], 0.1, 10**5, 10**4, 10**5)
    assert long.solver == "stretches"


def test_odds_are_frozen():
    odds = strategy_odds(MODE1, *DEMO)
    with pytest.raises(AttributeError):
        odds.won = 100.0  # type: ignore[misc]
    assert hash(odds) == hash(strategy_odds(MODE1, *DEMO))


def test_types_reach_the_type_checker(tmp_path):
    pytest.importorskip("mypy")
    script = tmp_path / "page.py"
    script.write_text(
        "from verrow_odds import strategy_odds, strategy_best_base_unit, StrategyOdds\n"
        "odds: StrategyOdds = strategy_odds(['mode 1', 'dozens', [1, 2], 'ftw', 0, 0], 0.5, 500, 50, 200)\n"
        "chance: float = odds.won\n"
        "best, best_chance, chances = strategy_best_base_unit(['mode 2'], [0.5, 1.0], 500, 50, 200)\n"
        "wrong: str = best\n"
        "shares: dict[float, float] = odds.final_balances\n"
    )
    report = mypy_report(script)
    assert 'page.py:5: error: Incompatible types in assignment (expression has type "float | None"' in report
    assert "Found 1 error" in report


# --- Against the real live play at the virtual table -------------------------------------------
SESSIONS = 400 if os.environ.get("VERROW_SANITIZED") else 3000
EARLIER = [9, 31, 2, 17, 22, 8, 35, 11, 0, 27, 19, 4, 33, 16, 25, 6, 12, 29, 21, 14]


class Wheel(random.Random):
    """The virtual table's wheel, with the results of the warm-up's two spins given."""

    first: list[int]

    def randint(self, a, b):
        return self.first.pop(0) if self.first else super().randint(a, b)


def play_sessions(verrow, options, amounts, max_bet, start, sessions):
    """Outcome words and spins of `sessions` plays of Verrow_Strategy at fresh virtual tables."""
    words, spins = [], []
    for seed in range(sessions):
        table = Wheelhand.open_table(
            "Virtual Casino",
            "Fidelity",
            seed=seed,
            balance_cents=round(amounts[1] * 100),
            max_bets=(100, 200, 300, 400, 600, max_bet, 2000),
        )
        if start:
            table.history = list(EARLIER)
            table.rng = Wheel(seed)
            table.rng.first = list(start)
        verrow.Verrow_Strategy("Virtual Casino", "Fidelity", "EUR", *amounts, options, "p@example.org", "v1", False)
        words.append(Wheelhand.saved_records[-1][7])
        spins.append(Wheelhand.saved_balances[-2][-1])
    return words, spins


@pytest.mark.parametrize(
    "options, amounts, max_bet, start",
    [
        (["mode 1", "dozens", [1, 2, 4], "ftw", 0, 0], (0.5, 20, 3, 6), 1000, None),
        (["mode 1", "columns", [1, 1, 2, 3], "second", 2, 2], (0.5, 20, 1, 3), 1000, (5, 3)),  # waiting 1 more
        (["mode 1", "dozens", [1, 2], "third", 3, 0], (0.5, 20, 2, 4), 1000, (5, 14)),  # waiting 1 more
        (["mode 1", "dozens", [1, 2, 4, 8], "first", 0, 0], (0.5, 20, 3, 10), 2, None),  # 4 is above the limit
        (["mode 1", "dozens", [1], "ftw", 0, 0], (0.1, 0.4, 0.1, 0.1), 1000, None),  # lost on a double
        (["mode 2", [1, 2, 3], "d2c3", 0, 0], (0.5, 20, 3, 8), 1000, None),
        (["mode 2", [1, 2], "d2c3", 2, 2], (0.5, 20, 2, 6), 1000, (3, 26)),  # the dozen stakes, the column waits
        (["mode 2", [1, 3], "ftw", 1, 0], (0.5, 20, 2, 6), 1, (7, 8)),  # 1.5 is above the limit
        (["mode 1", "dozens", [1, 0.04, 2], "ftw", 0, 0], (0.1, 5, 0.5, 1), 1000, None),  # a stake of 0.00
    ],
)
def test_agrees_with_the_live_play_at_the_virtual_table(
    verrow, table_out, monkeypatch, options, amounts, max_bet, start
):
    # The records are kept in memory only, and no mail is written: the sessions' files are not the point here.
    monkeypatch.setattr(Wheelhand, "save_data", Wheelhand.saved_records.append)
    monkeypatch.setattr(Wheelhand, "save_balance", Wheelhand.saved_balances.append)
    monkeypatch.setattr(Wheelhand, "send_email", lambda *args, **kwargs: None)
    # The play reads the 13 latest results after the warm-up's first spin, then the second.
    history = (EARLIER + [start[0]])[-13:] + [start[1]] if start else None
    odds = strategy_odds(options, *amounts, table_max=max_bet, history=history)
    words, spins = play_sessions(verrow, options, amounts, max_bet, start, SESSIONS)
    n = len(words)
    for word, exact in zip(("Won", "Lost", "Tied", "Table Limit"), outcome_shares(odds)):
        share, p = words.count(word) / n, exact / 100
        assert abs(share - p) <= 4 * math.sqrt(p * (1 - p) / n) + 1e-12, (word, share, p)
    mean = sum(spins) / n
    sd = math.sqrt(sum((s - mean) ** 2 for s in spins) / (n - 1))
    assert abs(mean - odds.expected_spins) <= 4 * sd / math.sqrt(n) + 1e-12, (mean, odds.expected_spins)


def test_overlapping_solves_keep_blas_on_one_thread_till_the_last_ends():
    """BLAS's thread count is the process's: a solve in a thread that outlasts the main
    thread's still runs BLAS on one thread, and solves that the main thread outlasts give the
    count back as it was. (The OpenBLAS here takes a count set in the main thread only.)"""
    import threading

    threadpoolctl = pytest.importorskip("threadpoolctl")
    from verrow_odds import stretches

    controller = threadpoolctl.ThreadpoolController()

    def blas_threads():
        return [lib.get_num_threads() for lib in controller.lib_controllers if lib.user_api == "blas"]

    found = blas_threads()
    if not found or max(found) == 1:
        pytest.skip("BLAS runs one thread here: nothing to give back")

    def in_a_thread(body):
        t = threading.Thread(target=body)
        t.start()
        return t

    try:
        # the main thread outlasts a thread's solve: the count comes back when it ends
        with stretches.one_blas_thread():
            with_thread = []
            t = in_a_thread(lambda: with_thread.append(_solve_in(stretches, blas_threads)))
            t.join(30)
        assert with_thread == [[1] * len(found)] and blas_threads() == found

        # a thread's solve outlasts the main thread's: it still runs on one BLAS thread
        second_in, first_out, inside = threading.Event(), threading.Event(), []

        def second():
            with stretches.one_blas_thread():
                second_in.set()
                first_out.wait(10)
                inside.append(blas_threads())

        with stretches.one_blas_thread():
            t = in_a_thread(second)
            second_in.wait(10)
        first_out.set()
        t.join(30)
        assert inside == [[1] * len(found)]
    finally:
        for lib, n in zip((lib for lib in controller.lib_controllers if lib.user_api == "blas"), found):
            lib.set_num_threads(n)


def _solve_in(stretches, blas_threads):
    with stretches.one_blas_thread():
        return blas_threads()
