"""verrow_odds.strategy_simulation: the configured strategy played many times at a simulated
wheel, against the live play play by play, against the exact odds, and for its reproducibility
and its refusals."""

from __future__ import annotations

import dataclasses
import math
import os
import random
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import verrow_odds._simulation as native
from support.interpreters import CALLER_PATH, VIRTUAL_HOST
from support.scripted_host import ScriptedHost, ScriptEnd
from verrow_odds import ChainTooLarge, StrategySimulation, strategy_odds, strategy_simulation

# --- Play by play: the simulated play against the live play ------------------------------------
# The spin cycles are one template for both; what differs is the table: the live play's money
# in interpreter numbers, its targets read from the play's history list, its start read from the
# warm-up, against the simulation's cents and doubles, its targets followed result by result.
PROGRESSIONS = [
    [1, 1, 2, 3, 5, 8],
    [1, 2, 4, 8, 16],
    [1, 2, 3],
    [1],
    [2, 0.04, 1],  # 0.00 at base unit 0.1 or less
    [1, 1.5, 2.25, 3.375],
    "1,2,4",  # not a list: the live play's six-element fallback
]


def scripted_case(k: int) -> tuple:
    """Case k: options of either mode (every option), amounts, a table limit, the table's results
    before the play (or none) and the results of the play."""
    rng = random.Random(k)
    progression = rng.choice(PROGRESSIONS)
    wait, reset = rng.choice([0, 0, 1, 2, 3]), rng.choice([0, 0, 2, 3, 5])
    if k % 2:
        options = ["mode 2", progression, rng.choice(["ftw", "d1c1", "d2c3", "d3c2", "D1 C3", "x"]), wait, reset]
    else:
        family = rng.choice(["dozens", "columns", "Col"])
        options = ["mode 1", family, progression, rng.choice(["first", "second", "third", "ftw"]), wait, reset]
    base_unit = rng.choice([0.1, 0.25, 0.5, 1, 0.01, 0.07])
    initial, goal = rng.choice([37.37, 50, 100.5]), rng.choice([5, 12.3, 40])
    max_loss, table_max = rng.choice([5, 20, 60, 99.99]), rng.choice([None, None, 5, 20])
    if k % 8 == 3:  # the edges: ties on the doubles, starts outside the limits, a table limit below a stake
        base_unit, initial, goal, max_loss, table_max = rng.choice(
            [
                (0.1, 0.4, 0.1, 0.1, None),
                (base_unit, 50, 0, 20, None),
                (base_unit, 50, 10, -1, None),
                (base_unit, 50, 10, 20, 0.5),
                (0.1, 0.4, 0.1, 0.1, 0.1),
            ]
        )
    shown = None if k % 7 == 0 else [rng.randrange(37) for _ in range(12)]
    results = [rng.randrange(37) for _ in range(rng.choice([20, 60, 150]))]
    return options, (base_unit, initial, goal, max_loss), table_max, shown, results


def live_trace(monkeypatch, verrow, options, amounts, table_max, shown, results):
    """The live play at a scripted table: its history after the warm-up, chart points (balance, bet),
    stakes (amount, kind, target) and, if it ended, its outcome word and final balance."""
    if shown is None:  # no result shown at either warm-up read: no history
        host = ScriptedHost(results=results, closed=[False, False], max_bet=10**15 if table_max is None else table_max)
        history = []
    else:
        host = ScriptedHost(results=results, history=shown, max_bet=10**15 if table_max is None else table_max)
        first, newest = results[0], results[1]
        history = (shown + [first])[-13:] + ([newest] if newest != first else [])
    host.install(monkeypatch, verrow)
    ended = True
    try:
        verrow.Verrow_Strategy("c", "t", "EUR", *amounts, options, "to@x", "v", True)
    except ScriptEnd:
        ended = False
    updates = [c for c in host.calls if c[0] == "update_graph"][1:]  # after the chart's opening point
    balances = updates[-1][3] if updates else []  # the play's own list, every point
    points = [(b, u[4]) for b, u in zip(balances, updates)]
    stakes, amount = [], None
    for call in host.calls:
        if call[0] == "find_best_combination":
            amount = call[4]
        elif call[0] in ("click_on_twelve", "click_on_column"):
            stakes.append((amount, "dozen" if call[0] == "click_on_twelve" else "column", call[3]))
    outcome = None
    if ended:
        record = host.of("save_data")[0][0]
        outcome = (record[7], record[6])
    return history, points, stakes, outcome


CASES = 320


def test_the_simulated_play_is_the_live_play_result_by_result(monkeypatch, verrow):
    ended = set()
    for k in range(CASES):
        options, amounts, table_max, shown, results = scripted_case(k)
        with monkeypatch.context() as m:
            history, points, stakes, outcome = live_trace(m, verrow, options, amounts, table_max, shown, results)
        played = results if shown is None else results[2:]  # the warm-up reads the first two
        sim = native.play_script(options, *amounts, table_max, history, played)
        context = f"case {k}: {options} {amounts} table_max={table_max} history={history}"
        assert sim["points"] == points, context
        assert [s for s in sim["stakes"] if s[0] > 0] == stakes, context  # a 0.00 stake puts no chip down
        assert (sim.get("word"), sim.get("final")) == (outcome or (None, None)), context
        ended.add(outcome[0] if outcome else "running")
    assert ended == {"Won", "Lost", "Tied", "Table Limit", "running"}


# --- Against the exact odds ------------------------------------------------------------------
FIB = [1, 1, 2, 3, 5, 8]
DOUBLING = [1, 2, 4, 8, 16]
AGAINST_EXACT = [
    # (options, amounts, keywords): both modes, waits, resets, ftw and pairs, table maxima,
    # histories, zero stakes, ties on the doubles, starts outside the limits
    (["mode 1", "dozens", FIB, "ftw", 0, 0], (1, 100, 20, 50), {}),
    (["mode 1", "columns", FIB, "second", 0, 0], (1, 100, 20, 50), {}),
    (["mode 1", "dozens", DOUBLING, "ftw", 0, 0], (1, 100, 30, 60), {}),
    (["mode 1", "dozens", DOUBLING, "first", 0, 3], (1, 100, 30, 60), {}),
    (["mode 1", "dozens", FIB, "ftw", 2, 0], (1, 60, 10, 30), {}),
    (["mode 1", "columns", FIB, "third", 1, 4], (0.5, 50, 10, 30), {}),
    (["mode 1", "dozens", DOUBLING, "ftw", 0, 0], (1, 100, 30, 60), {"table_max": 4}),
    (["mode 1", "dozens", FIB, "first", 3, 0], (1, 60, 10, 30), {"history": [5, 17, 0, 30]}),
    (["mode 1", "dozens", FIB, "first", 3, 0], (1, 60, 10, 30), {"history": [17, 0, 30, 20]}),
    (["mode 1", "dozens", [1, 0.4, 2], "ftw", 0, 0], (0.01, 2, 0.5, 1), {}),
    (["mode 1", "dozens", [1], "ftw", 0, 0], (0.1, 0.4, 0.1, 0.1), {}),  # the floor 0.30000000000000004
    (["mode 1", "dozens", FIB, "ftw", 0, 0], (1, 100, 0, 50), {}),  # goal 0: won at once
    (["mode 1", "dozens", [1, 2, 3], "ftw", 1, 2], (0.1, 20, 3, 10), {}),
    (["mode 1", "columns", [3, 1, 2], "ftw", 0, 2], (0.25, 30, 5, 15), {"table_max": 0.5}),
    (["mode 1", "dozens", "2,4", "first", 0, 0], (1, 80, 15, 40), {}),  # the six-element fallback
    (["mode 2", FIB, "ftw", 0, 0], (1, 100, 20, 50), {}),
    (["mode 2", FIB, "d2c3", 1, 4], (1, 100, 20, 60), {}),
    (["mode 2", DOUBLING, "d1c1", 0, 0], (1, 100, 30, 60), {}),
    (["mode 2", DOUBLING, "ftw", 0, 3], (1, 100, 30, 60), {}),
    (["mode 2", FIB, "ftw", 2, 0], (1, 60, 10, 30), {}),
    (["mode 2", FIB, "d3c2", 2, 3], (0.5, 40, 8, 25), {}),
    (["mode 2", DOUBLING, "ftw", 0, 0], (1, 100, 30, 60), {"table_max": 4}),
    (["mode 2", FIB, "d1c2", 2, 0], (1, 60, 10, 30), {"history": [1, 13, 0, 25]}),
    (["mode 2", FIB, "ftw", 3, 4], (1, 60, 10, 30), {"history": [2, 2, 26, 14, 0]}),
    (["mode 2", [1, 2, 0], "d2c2", 0, 2], (1, 40, 10, 20), {}),  # the reset comes before the 0.00
    (["mode 1", "columns", [2, 0.04, 1], "first", 0, 0], (0.1, 10, 2, 5), {}),  # 0.00 placed and settled
    (["mode 2", [1, 2, 3], "ftw", 1, 2], (0.1, 20, 3, 10), {}),
    (["mode 2", FIB, "ftw", 0, 0], (1, 100, 20, 50), {"table_max": 3}),
    (["mode 2", [1], "x", 0, 0], (0.1, 0.4, 0.1, 0.1), {}),
    (["mode 2", FIB, "ftw", 0, 0], (1, 100, 20, -1), {}),  # a loss limit below 0: lost at once
    (["mode 2", [1, 1, 1, 2, 2, 4], "d3c3", 0, 5], (0.25, 25, 5, 12), {"table_max": 1}),
    (["mode 2", FIB, "ftw", 1, 0], (1, 100, 20, 50), {"history": []}),
    # ends inside the limits by the room and by the table's limit, a few percent of each or more
    (["mode 1", "dozens", [1, 2, 4, 8, 16, 32], "ftw", 0, 0], (0.5, 30, 30, 25), {"table_max": 8}),
    (["mode 2", [1, 2, 4, 8, 16, 32], "ftw", 0, 0], (1, 100, 50, 40), {"table_max": 10}),
    (["mode 2", [1, 2, 4, 8, 16, 32, 64], "d2c3", 0, 0], (0.1, 30, 30, 10), {"table_max": 3}),
    (["mode 1", "dozens", FIB, "ftw", 0, 0], (np.float32(0.1), np.int64(20), np.float64(4), 10), {}),  # numpy's
]
PLAYS = 20000


@pytest.mark.parametrize("options, amounts, kw", AGAINST_EXACT)
def test_the_simulation_agrees_with_the_exact_odds(options, amounts, kw):
    exact = strategy_odds(options, *amounts, **kw)
    sim = strategy_simulation(options, *amounts, plays=PLAYS, seed=7, **kw)
    assert sim.plays == PLAYS and sim.capped == 0.0

    def close(simulated: float, share: float) -> bool:
        p = share / 100
        return abs(simulated - share) <= max(4 * 100 * math.sqrt(p * (1 - p) / PLAYS), 1e-9)

    for word in ("won", "lost", "tied", "table_limit", "loss"):
        assert close(getattr(sim, word), getattr(exact, word)), word
    # the causes, the room and the table's limit told apart where both end plays inside the limits
    assert math.isclose(sum(exact.ended_by.values()), 100)
    for cause, share in exact.ended_by.items():
        assert close(sim.ended_by[cause], share), cause
    for name in ("expected_final_balance", "expected_spins"):
        se = getattr(sim, name + "_se")
        assert abs(getattr(sim, name) - getattr(exact, name)) <= max(4 * se, 1e-9), name
    # every final balance simulated is one that the exact odds give
    assert set(sim.final_balances) <= set(exact.final_balances)


# --- Reproducible --------------------------------------------------------------------------------
REPRODUCED = (["mode 2", DOUBLING, "ftw", 1, 4], 0.5, 100, 30, 80)


def test_the_figures_are_the_same_for_every_number_of_threads():
    figures = [strategy_simulation(*REPRODUCED, plays=3000, seed=11, threads=t) for t in (1, 2, 8)]
    assert figures[0] == figures[1] == figures[2]
    other_seed = strategy_simulation(*REPRODUCED, plays=3000, seed=12, threads=2)
    assert other_seed != figures[0]


def test_a_run_stopped_by_its_time_gives_the_figures_of_its_plays():
    # plays of some 85,000 results, longer than a play goes between two looks at the stop: the
    # threads stop in the middle of their plays, and the plays after the first one stopped are
    # not counted even where they completed
    options, amounts = ["mode 2", [1, 2, 4, 8, 16, 32, 64], "ftw", 0, 0], (1, 100000, 10000, 50000)
    stopped = strategy_simulation(options, *amounts, plays=1_000_000, seconds=0.3, threads=3)
    assert stopped.timed_out and 0 < stopped.plays < 1_000_000
    again = strategy_simulation(options, *amounts, plays=stopped.plays, threads=3)
    assert not again.timed_out
    assert dataclasses.replace(again, timed_out=True) == stopped


def test_capped_plays_are_a_share_of_their_own():
    options, amounts = ["mode 1", "dozens", FIB, "ftw", 2, 0], (1, 60, 10, 30)
    whole = strategy_simulation(options, *amounts, plays=2000)
    capped = strategy_simulation(options, *amounts, plays=2000, max_spins=20)
    assert capped.capped > 10 and capped.ended_by["play_bound"] == capped.capped
    shares = [capped.won, capped.lost, capped.tied, capped.table_limit, capped.capped]
    assert math.isclose(sum(shares), 100)
    assert capped.won < whole.won and capped.expected_spins <= 20 < whole.spins_quantiles[0.95]
    # a bound that no play reaches changes nothing
    assert strategy_simulation(options, *amounts, plays=2000, max_spins=10**9) == whole


# --- What the figures say --------------------------------------------------------------------------
def test_the_figures_describe_the_plays():
    options, amounts = ["mode 2", DOUBLING, "d2c3", 0, 0], (1, 100, 30, 60)
    sim = strategy_simulation(options, *amounts, plays=5000, table_max=8)
    assert isinstance(sim, StrategySimulation)
    with pytest.raises(dataclasses.FrozenInstanceError):
        sim.won = 0  # type: ignore[misc]
    assert math.isclose(sum(sim.ended_by.values()), 100) and math.isclose(sum(sim.final_balances.values()), 100)
    # the words and the causes: the goal is "Won", no room or the table's limit end inside the limits
    assert sim.ended_by["goal"] == sim.won and sim.ended_by["closing_check"] == sim.lost
    assert math.isclose(sim.ended_by["room"] + sim.ended_by["table_limit"], sim.tied + sim.table_limit)
    assert sim.ended_by["table_limit"] > 0  # doubling to 16 on two sides: 16 is above 8
    assert sim.loss == pytest.approx(sum(p for b, p in sim.final_balances.items() if b < 100))
    lo, hi = sim.intervals["won"]
    assert lo < sim.won < hi and hi - lo < 3
    # the lowest balance between spins: the stake test keeps it at or above the floor
    assert 40 <= sim.lowest_balance[0.05] <= sim.lowest_balance[0.95] <= 100
    assert sim.below[40.0] <= sim.below[55.0] <= sim.below[70.0] <= sim.below[85.0]
    # both sides stake at least 1 at every result read
    assert sim.mean_wagered >= 2 * sim.expected_spins
    assert sim.band_spins[0] == 0 and all(b[0] == 100 for b in sim.bands.values())
    assert all(sim.bands[5][i] <= sim.bands[50][i] <= sim.bands[95][i] for i in range(len(sim.band_spins)))
    assert len(sim.sample_paths) == 5 and all(path[-1][0] >= path[0][0] for path in sim.sample_paths)
    # at most a tenth of the plays, replaying at most a tenth of the results (at least 10 plays)
    assert 10 <= sim.band_plays <= 500 and len(sim.band_spins) <= 101


def test_the_final_balances_are_binned_beyond_ten_thousand():
    # long plays cut at 3,000 results, on stakes whose cents have no common divisor
    progression = [1.01, 1.03, 2.07, 3.11, 5.13, 8.17, 13.19, 21.23, 34.29]
    options, amounts = ["mode 1", "dozens", progression, "ftw", 0, 0], (1, 10**6, 10**5, 10**6)
    sim = strategy_simulation(options, *amounts, plays=20000, max_spins=3000)
    assert len(sim.final_balances) <= 10_000
    assert math.isclose(sum(sim.final_balances.values()), 100)
    mean = sum(b * p for b, p in sim.final_balances.items()) / 100
    assert mean == pytest.approx(sim.expected_final_balance, abs=0.01)


def test_a_setting_beyond_the_exact_bound_is_answered():
    options, amounts = ["mode 2", [1, 2, 4, 8, 16, 32, 64, 128, 256, 512], "ftw", 0, 0], (1, 10000, 1000, 5000)
    with pytest.raises(ChainTooLarge):
        strategy_odds(options, *amounts)
    sim = strategy_simulation(options, *amounts, plays=1000)
    assert sim.plays == 1000 and sim.capped == 0
    # doubling to 512 on two sides: the goal of 1000 units is reached most often, a run of ten
    # losses a side (2,046 units) ends some plays at the room above the floor
    assert 60 < sim.won < 95 and sim.expected_spins > 100 and sim.ended_by["room"] > 5


# --- Refusals ----------------------------------------------------------------------------------------
GOOD = (["mode 1", "dozens", FIB, "ftw", 0, 0], 1, 100, 20, 50)


@pytest.mark.parametrize(
    "args, kw",
    [
        (("mode 1",) + GOOD[1:], {}),
        (([],) + GOOD[1:], {}),
        ((["mode 1"],) + GOOD[1:], {}),
        ((["mode 1", "dozens", FIB, "ftw", "x", 0],) + GOOD[1:], {}),
        ((["mode 2", FIB, "ftw", 0, [1]],) + GOOD[1:], {}),
        ((["mode 1", "dozens", [-1], "ftw", 0, 0],) + GOOD[1:], {}),
        ((["mode 1", "dozens", [], "ftw", 0, 0],) + GOOD[1:], {}),
        ((["mode 2", [0.001], "ftw", 0, 0],) + GOOD[1:], {}),  # every stake 0.00: it never ends
        ((GOOD[0], 0) + GOOD[2:], {}),
        ((GOOD[0], -0.5) + GOOD[2:], {}),
        ((GOOD[0], math.nan) + GOOD[2:], {}),
        ((GOOD[0], "1") + GOOD[2:], {}),
        ((GOOD[0], True) + GOOD[2:], {}),
        ((GOOD[0], 1, math.inf, 20, 50), {}),
        ((GOOD[0], 1, 100, 1e13, 50), {}),
        ((GOOD[0], 1, 100, 20, "50"), {}),
        (GOOD, {"table_max": "5"}),
        (GOOD, {"table_max": math.nan}),
        ((GOOD[0], 1e300) + GOOD[2:], {}),
    ],
)
def test_bad_settings_are_refused_as_the_exact_odds_refuse_them(args, kw):
    with pytest.raises((TypeError, ValueError)) as exact:
        strategy_odds(*args, **kw)
    with pytest.raises(exact.type) as simulated:
        strategy_simulation(*args, plays=10, **kw)
    assert str(simulated.value) == str(exact.value)


@pytest.mark.parametrize(
    "kw, error",
    [
        ({"plays": 0}, ValueError),
        ({"plays": 10**8}, ValueError),
        ({"plays": 10.0}, TypeError),
        ({"seed": -1}, ValueError),
        ({"seed": 2**64}, ValueError),
        ({"threads": 0}, ValueError),
        ({"threads": True}, TypeError),
        ({"max_spins": 0}, ValueError),
        ({"seconds": 0}, ValueError),
        ({"seconds": math.inf}, ValueError),
        ({"seconds": "1"}, TypeError),
    ],
)
def test_bad_run_settings_are_refused(kw, error):
    with pytest.raises(error, match=next(iter(kw))):
        strategy_simulation(*GOOD, **kw)


def test_a_history_is_read_once_and_its_errors_raised_as_the_exact_odds_raise_them():
    def history():
        yield 5
        raise LookupError("the table's history")

    options = ["mode 1", "dozens", FIB, "first", 2, 0]
    for solve in (strategy_odds, strategy_simulation):
        with pytest.raises(LookupError, match="the table's history"):
            solve(options, *GOOD[1:], history=history())
    once = iter([17, 0, 30])  # two misses of dozen 1: staking from the start
    assert strategy_simulation(options, *GOOD[1:], history=once, plays=500) == strategy_simulation(
        options, *GOOD[1:], history=[17, 0, 30], plays=500
    )


def test_ctrl_c_stops_a_run():
    code = textwrap.dedent(
        """
        import sys
        from verrow_odds import strategy_simulation
        print("running", flush=True)
        try:
            strategy_simulation(["mode 2", [1, 2, 4, 8, 16, 32, 64, 128, 256, 512], "ftw", 3, 8],
                                0.1, 100000, 1000, 50000, plays=10**6, threads=2)
        except KeyboardInterrupt:
            print("stopped", flush=True)
        """
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(VIRTUAL_HOST), *CALLER_PATH]))
    env.pop("COVERAGE_PROCESS_CONFIG", None)  # as support.interpreters.run_fresh
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True, env=env)
    assert proc.stdout is not None
    assert proc.stdout.readline().strip() == "running"
    time.sleep(0.5)
    proc.send_signal(signal.SIGINT)
    try:
        # the run without Ctrl-C would take hours; the wait only bounds a loaded machine's delay
        out, _ = proc.communicate(timeout=60)
    finally:
        proc.kill()  # never left running for the tests after it
        proc.wait()
    assert out.strip() == "stopped" and proc.returncode == 0
