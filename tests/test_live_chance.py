"""The live chance of a play: at every point of a real play at the virtual table the exact
chance from the state it is in, checked against an independent solve from that state, and
the page server's play view carrying it to the play's end."""

from __future__ import annotations

import types

import pytest

import Live_Graph
import Wheelhand
from plays.live_chance import LiveChance
from support.page_server import MODE1, TABLE, ended
from verrow_odds import SidePhase, strategy_odds, warm_up


def play_followed(verrow, monkeypatch, options, amounts, seed, table_max=1000):
    """A play of Verrow_Strategy with its chart's points fed to a LiveChance, as the page
    server feeds them: the LiveChance, the table, and (balance, phase, chance) at each point."""
    settings = dict(zip(("base_unit", "initial_balance", "goal", "max_loss"), amounts))
    live = LiveChance(settings, options)
    table = Wheelhand.open_table(
        "Virtual Casino",
        "Fidelity",
        seed=seed,
        balance_cents=round(amounts[1] * 100),
        max_bets=(100, 200, 300, 400, 600, table_max, 2000),
    )
    seen = []

    class Followed(Live_Graph.LiveGraph):
        def update_graph(self, name, xs, ys, bet):
            super().update_graph(name, xs, ys, bet)
            live.update(len(xs), ys[-1], table)
            seen.append((ys[-1], live.phase, live.chance_now()))

    monkeypatch.setattr(verrow, "Live_Graph", types.SimpleNamespace(LiveGraph=Followed))
    verrow.Verrow_Strategy("Virtual Casino", "Fidelity", "EUR", *amounts, options, "p@example.org", "v1", True)
    return live, table, seen


@pytest.mark.parametrize(
    "options, amounts, seed, hit, miss",
    [
        (["mode 1", "dozens", [1, 2, 3], "first", 2, 3], (0.5, 100, 20, 30), 4, 1, 13),
        (["mode 1", "columns", [1, 2], "third", 1, 0], (1, 100, 15, 20), 9, 3, 2),
    ],
)
def test_the_chance_at_each_point_is_the_chance_from_that_state(
    verrow, table_out, monkeypatch, options, amounts, seed, hit, miss
):
    live, table, seen = play_followed(verrow, monkeypatch, options, amounts, seed)
    cycles = len(table.ledger) - 2  # the warm-up spun twice
    shown = table.history[: len(table.history) - cycles]
    history = warm_up(shown[-14:-1], shown[-1])
    start = strategy_odds(options, *amounts, table_max=1000, history=history).won
    assert live.chance_at_start == pytest.approx(start, abs=1e-9) and seen[0][2] == live.chance_at_start
    points = seen[1:]  # the chart's opening call, then its points
    assert len(points) == len(Wheelhand.saved_balances[-2]) and len({c for _, _, c in points}) > 3
    target, floor = amounts[1] + amounts[2], amounts[1] - amounts[3]
    wait, checked = options[4], 0
    for balance, (side,), chance in points[:-1]:
        # Waiting after m misses, or staking after no loss, is where a play starts after a
        # history of a hit and m misses, or of `wait` misses: the odds of that play.
        if side.count == 0 or not side.staking:
            misses = wait if side.staking else side.count
            odds = strategy_odds(
                options,
                amounts[0],
                balance,
                target - balance,
                balance - floor,
                table_max=1000,
                history=[hit, *[miss] * misses],
            )
            assert chance == pytest.approx(odds.won, abs=1e-9), (balance, side)
            checked += 1
    assert checked > 5
    outcome = Wheelhand.saved_records[-1][7]
    won = 100.0 if outcome == "Won" else 0.0
    assert live.chance_now(outcome) == won and live.chance_now() == points[-1][2]
    n = len(points)
    assert live.chances(0, n, outcome) == [c for _, _, c in points[:-1]] + [won]
    assert live.chances(n - 3, n) == [c for _, _, c in points[-3:]]


class Table:
    """The virtual table after a warm-up's two spins (14, 30), as it records them."""

    def __init__(self) -> None:
        self.history = [5, 14, 30]
        self.ledger = [(0.0, 0.0, 14), (0.0, 0.0, 30)]
        self.max_bets = (100, 200, 300, 400, 600, 1000, 2000)


def test_no_chance_where_no_odds_exist():
    options = ["mode 1", "dozens", [1, 2], "first", 2, 0]
    live = LiveChance({"base_unit": 1, "initial_balance": 10**13, "goal": 10, "max_loss": 10}, options)
    assert live.fields() == {"chance_now": None, "chance_at_start": None, "chance_note": None}
    table = Table()
    live.update(1, 10**13, table)
    assert live.phase == (SidePhase(True, 0),)  # 14 and 30 missed dozen 1
    table.ledger.append((1.0, 0.0, 20))
    table.history.append(20)
    live.update(1, 10**13 - 1, table)
    assert live.phase == (SidePhase(True, 1),)  # and 20 lost
    assert live.chance_at_start is None and live.chance_now() is None and "initial_balance" in live.note
    assert live.fields("Lost") == {"chance_now": 0.0, "chance_at_start": None, "chance_note": live.note}
    assert live.chances(0, 1, "Won") == [100.0] and live.chances(0, 2) == [None, None]


def test_a_ledger_that_is_not_the_plays_ends_its_chance_not_the_play():
    live = LiveChance(
        {"base_unit": 1, "initial_balance": 100, "goal": 10, "max_loss": 10},
        ["mode 1", "dozens", [1, 2], "first", 2, 0],
    )
    table = Table()
    live.update(1, 100, table)
    table.ledger.append((1.0, 0.0, 20))  # lost
    live.update(1, 99, table)
    first = live.chance_now()
    assert 0 < live.chance_at_start < 100 and 0 < first < 100
    table.ledger += [(2.0, 0.0, 1), (1.0, 0.0, 5)]  # a win sends the play back to waiting: then no stake is due
    live.update(2, 102, table)
    assert live.chance_now() is None and "a stake from a side that waits" in live.note
    assert live.expected_result_at_start is not None  # the start's figures stand
    table.ledger.append((0.0, 0.0, 13))
    live.update(3, 102, table)
    assert live.chances(0, 3) == [first, None, None]


def test_the_play_view_carries_the_chance_to_the_end(slow_server):
    s = slow_server
    assert s.post("/form", {**TABLE, **MODE1, "goal": "30", "max_loss": "60"})[0] == 202
    chances, view = set(), s.play_view()
    while not ended(view):
        chances.add(view["chance_now"])
        view = s.play_view()
    assert len(chances - {None}) > 2 and all(c is None or 0 <= c <= 100 for c in chances)
    view = s.get_json("/play?since=0")
    start = view["chance_at_start"]
    assert 0 < start < 100 and view["points"][0][2] == pytest.approx(start, abs=1e-9)
    won = 100.0 if view["outcome"] == "Won" else 0.0
    assert view["chance_now"] == view["points"][-1][2] == won
    assert all(0 <= c <= 100 for _, _, c in view["points"]) and len({c for _, _, c in view["points"]}) > 3
    assert s.get_json("/play?since=3")["points"] == view["points"][3:]


def test_an_ended_play_gives_its_solution_back_and_keeps_what_it_shows(verrow, table_out, monkeypatch):
    live, _, seen = play_followed(
        verrow, monkeypatch, ["mode 1", "dozens", [1, 2, 3], "first", 2, 3], (0.5, 100, 20, 30), 4
    )
    n = len(seen)
    before = (live.expected_result_at_start, live.chance_at_start, live.chances(0, n, "Won"), live.fields("Won"))
    assert live._solution is not None and before[0] is not None
    live.finish()
    assert live._solution is None and live._reader is None
    assert (
        live.expected_result_at_start,
        live.chance_at_start,
        live.chances(0, n, "Won"),
        live.fields("Won"),
    ) == before
