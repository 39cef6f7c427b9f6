"""Verrow_Strategy against a scripted host: the sequences of host calls that a play makes.

Its length: every case replays the scripted host defined here and compares the whole sequence of
host calls; most are rows of parametrized tables."""

from __future__ import annotations

import datetime
import json

import pytest

from support.interpreters import run_with_host
from support.scripted_host import ScriptEnd

ARGS = dict(
    casino="C",
    table="T",
    currency="EUR",
    base_unit=1,
    initial_balance=100,
    goal=10,
    max_loss=50,
    number=["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "first", 0, 0],
    to_addr="me@example.org",
    version="v1",
    liveStats=False,
)
NO_WARM_UP = dict(closed=[False, False])  # play starts with an empty history


def play(verrow, **kw):
    return verrow.Verrow_Strategy(**{**ARGS, **kw})


def amounts(host):
    return [c[3] for c in host.of("find_best_combination")]


def with_recent(host_factory, recent, results=(), **script):
    """A host whose warm-up reads `recent` (13 entries, padded in front with zeros)."""
    shown = [0] * (13 - len(recent)) + list(recent)
    return host_factory(history=shown[:-1], results=[shown[-1], *results], closed=[True, False], **script)


def mode1(family="dozens", progression=(1, 1, 2, 3, 5, 8), play_="first", wait=0, reset=0):
    return ["mode 1", family, list(progression), play_, wait, reset]


# --- mode 1 ---------------------------------------------------------------------------
def test_progression_steps_and_win(verrow, host_factory):
    host = host_factory(results=[20] * 7 + [5], **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow, base_unit=0.5, initial_balance=100, goal=50, max_loss=50)
    assert amounts(host) == [0.5, 0.5, 1.0, 1.5, 2.5, 4.0, 4.0, 4.0, 0.5]
    assert {c[2] for c in host.of("click_on_twelve")} == {1}
    # the chip selection reports the balance before the stake is deducted
    balances = [c[4] for c in host.of("click_at_base_unit")]
    assert balances == [100, 99.5, 99.0, 98.0, 96.5, 94.0, 90.0, 86.0, 94.0]
    assert "save_data" not in host.names() and "send_email" not in host.names()


def test_stake_is_rounded(verrow, host_factory):
    host = host_factory(results=[20], **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow, base_unit=0.1, number=mode1(progression=[3]))
    assert amounts(host)[0] == 0.3 and repr(amounts(host)[0]) == "0.3"


def test_reset_after_consecutive_losses(verrow, host_factory):
    host = host_factory(results=[20] * 4, **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow, number=mode1(reset=3))
    assert amounts(host) == [1.0, 1.0, 2.0, 1.0, 1.0]


# With a wait, the reset after `reset` losses in a row returns to waiting, as a win does:
# two misses (dummy coins) before the progression starts again from its first stake (the
# last point is that of the spin whose result the script no longer has).
@pytest.mark.parametrize(
    "number, bets",
    [
        (mode1(progression=(1, 2, 4), wait=2, reset=2), [0.0, 0.0, 1.0, 2.0, 0.0, 0.0, 1.0, 2.0]),
        (["mode 2", [1, 2, 4], "d1c1", 2, 2], [0.0, 0.0, 2.0, 4.0, 0.0, 0.0, 2.0, 4.0]),
    ],
)
def test_reset_returns_to_waiting(verrow, host_factory, number, bets):
    host = host_factory(results=[20] * 7, **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow, number=number, liveStats=True)
    assert [u[3] for u in host.of("update_graph")[1:]] == bets
    assert host.names().count("click_on_black") == 4


def test_waiting_then_staking(verrow, host_factory):
    # warm-up shows 7 (dozen 1); then 5 keeps the streak at 0, 14 and 30 raise it to 2
    host = host_factory(results=[7, 5, 14, 30], closed=[False])
    with pytest.raises(ScriptEnd):
        play(verrow, number=mode1(wait=2))
    names = host.names()
    first_stake = names.index("find_best_combination")
    assert names[:first_stake].count("click_on_black") == 3
    assert host.history[-1] == 30 and len(host.results) == 0
    # the dummy coin: smallest chip, black, 0.1 s, undo
    assert host.of("click_at_base_unit")[0][3] == 0.1
    i = names.index("click_on_black")
    assert names[i + 1 : i + 3] == ["sleep", "click_at_undo"] and host.calls[i + 1][1] == 0.1


def test_win_returns_to_waiting(verrow, host_factory):
    # warm-up history [20]: one miss of dozen 1; the next 20 starts staking, the win (5)
    # sends the play back to waiting, and two more misses are needed before it stakes again
    host = host_factory(results=[20, 20, 5, 20, 20, 20], closed=[False])
    with pytest.raises(ScriptEnd):
        play(verrow, number=mode1(wait=2))
    assert amounts(host) == [1.0, 1.0, 1.0]
    names = host.names()
    stakes = [i for i, n in enumerate(names) if n == "find_best_combination"]
    dummies = [i for i, n in enumerate(names) if n == "click_on_black"]
    assert len(dummies) == 3 and dummies[0] < stakes[0] < dummies[1] < dummies[2] < stakes[1]


def test_zero_is_a_loss_and_a_miss(verrow, host_factory):
    host = host_factory(results=[0, 0], **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow, number=mode1())
    assert amounts(host) == [1.0, 1.0, 2.0]


@pytest.mark.parametrize(
    "recent, family, expected",
    [
        ([7, 20, 0, "x"], "dozens", 2),
        ([7, 20, 0], "columns", 2),
        ([0, "x"], "dozens", 1),
        ([], "dozens", 1),
    ],
)
def test_ftw_target_follows_newest_hit(verrow, host_factory, recent, family, expected):
    host = with_recent(host_factory, recent, results=[0])
    with pytest.raises(ScriptEnd):
        play(verrow, number=mode1(family=family, play_="ftw"))
    clicks = host.of("click_on_twelve" if family == "dozens" else "click_on_column")
    assert clicks[0][2] == expected


def test_unsettled_stake_stays_deducted(verrow, host_factory):
    # the read after the first stake sees no result: the next cycle stakes the same step
    host = host_factory(results=[20, 20], can_bet=[True, False], **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow)
    assert amounts(host) == [1.0, 1.0, 1.0]
    assert [c[4] for c in host.of("click_at_base_unit")] == [100, 99.0, 98.0]


def test_no_window_no_point_no_stake(verrow, host_factory):
    host = host_factory(results=[20, 20], can_bet=[False], **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow, liveStats=True)
    # the first cycle places nothing and records no point, but its result is read
    updates = host.of("update_graph")
    assert len(updates) == 3 and amounts(host) == [1.0, 1.0]
    assert updates[1][1] == [1, 2]


# --- stop rules and outcome ---------------------------------------------------------------
NAN = float("nan")


class NeverEqual(float):
    """A balance that is not equal to itself and that round() keeps as it is."""

    def __eq__(self, other):
        return False

    __hash__ = float.__hash__

    def __round__(self, ndigits=None):
        return self


@pytest.mark.parametrize(
    "kw, results, outcome, stakes",
    [
        # a balance that is not equal to itself never ties, even when nothing was staked
        (dict(initial_balance=NAN, base_unit=2.5, number=mode1(progression=[1])), [], "Table Limit", []),
        (dict(initial_balance=NeverEqual(100), base_unit=2.5, number=mode1(progression=[1])), [], "Table Limit", []),
        (dict(base_unit=NAN), [], "Tied", []),  # a NaN stake is never within the table limit
        (dict(goal=NAN, max_loss=1.5, number=mode1(progression=[1])), [20], "Table Limit", [1.0]),  # never won
        (dict(goal=0), [], "Won", []),
        (dict(base_unit=2.5, number=mode1(progression=[1])), [], "Tied", []),
        (dict(max_loss=3, number=mode1(progression=[1, 2, 4])), [20, 20], "Table Limit", [1.0, 2.0]),
        (dict(goal=3, max_loss=3, number=mode1(progression=[1, 2, 4])), [20, 5], "Won", [1.0, 2.0]),
        (dict(max_loss=2, number=mode1(progression=[3])), [], "Tied", []),
        (dict(goal=2), [5], "Won", [1.0]),
        (dict(max_loss=0.5, number=mode1(progression=[1])), [], "Tied", []),
        (dict(max_loss=1, goal=100, number=mode1(progression=[1, 0.5])), [20], "Table Limit", [1.0]),
        (dict(max_loss=-1), [], "Lost", []),
        # mode 2: both sides' stakes at once
        (dict(max_loss=2, number=["mode 2", [1], "d1c1"]), [20], "Table Limit", [1.0, 1.0]),  # down to the floor
        (dict(max_loss=1.99, number=["mode 2", [1], "d1c1"]), [], "Tied", []),
        (dict(goal=4, number=["mode 2", [1], "d1c1"]), [1], "Won", [1.0, 1.0]),  # exactly the target
        (dict(goal=4.01, max_loss=2, number=["mode 2", [1], "d1c1"]), [1, 20, 20, 20], "Table Limit", [1.0] * 8),
        (dict(max_loss=4, number=["mode 2", [2], "d1c1"]), [20], "Table Limit", [2.0, 2.0]),  # at the table limit
        (dict(number=["mode 2", [2.01], "d1c1"]), [], "Tied", []),
        (dict(goal=0, number=["mode 2", [1], "d1c1"]), [], "Won", []),
        # 13 loses the dozen and wins the column, 2 the other way round: the next stake 3 of that side
        # is above the limit 2
        (dict(number=["mode 2", [1, 3], "d1c1"]), [13], "Table Limit", [1.0, 1.0]),
        (dict(number=["mode 2", [1, 3], "d1c1"]), [2], "Table Limit", [1.0, 1.0]),
    ],
)
def test_stop_rules_and_outcome(verrow, host_factory, kw, results, outcome, stakes):
    host = host_factory(results=results, max_bet=2.0, **NO_WARM_UP)
    assert play(verrow, **kw) is None
    assert amounts(host) == stakes
    (mail,) = host.of("send_email")
    assert mail[3] == outcome


# A balance on the loss floor does not end a play at the closing check (only one below it
# does): a waiting play goes on there until it stakes, whose stake test ends it.
@pytest.mark.parametrize("number", [mode1(wait=2), ["mode 2", [1], "d1c1", 2, 0]])
def test_balance_on_the_floor_plays_on_until_a_stake(verrow, host_factory, number):
    host = host_factory(results=[20, 20], **NO_WARM_UP)
    play(verrow, number=number, max_loss=0)
    assert host.names().count("click_on_black") == 2 and amounts(host) == []
    assert host.of("send_email")[0][3] == "Tied"


# No stop test runs while waiting: a target reached before the first spin ends the play at the
# closing check of the first cycle, after its dummy coin.
@pytest.mark.parametrize("number", [mode1(wait=2), ["mode 2", [1], "d1c1", 2, 0]])
def test_waiting_play_ends_at_the_closing_check(verrow, host_factory, number):
    host = host_factory(results=[20], **NO_WARM_UP)
    play(verrow, number=number, goal=0)
    assert host.names().count("click_on_black") == 1 and amounts(host) == []
    assert host.of("send_email")[0][3] == "Won"


def test_wind_up_records_and_mail(verrow, host_factory):
    host = host_factory(results=[5], **NO_WARM_UP)
    host.clock_readings = [1000.0, 1059.9]
    play(verrow, base_unit=0.105, initial_balance=100.004, goal=0.2, max_loss=50.0)
    today = datetime.datetime.now().strftime("%d/%m/%Y")
    balance = 100.0 - 0.1 + 0.3  # stake round(0.105, 2) = 0.1 (ties on binary value), won
    (spins,), (balances,) = host.of("save_balance")
    assert spins == [0, 1] and balances == [100.0, round(balance, 2)]
    assert host.of("format_time") == [(59,)]
    (record,) = host.of("save_data")
    assert record == ([today, "C", "Verrow", 0.105, 100.0, 0.2, round(balance, 2), "Won", "T59"],)
    (mail,) = host.of("send_email")
    assert mail == (
        "C",
        "T",
        "me@example.org",
        "Won",
        "EUR",
        0.105,
        100.0,
        round(balance, 2),
        0.2,
        "T59",
        "Verrow",
        {"from_addr": "support@verrow.example"},
    )
    assert host.names()[-4:] == ["save_balance", "save_balance", "save_data", "send_email"]


def test_live_chart_gets_the_play_lists(verrow, host_factory):
    host = host_factory(results=[20, 5], **NO_WARM_UP)
    play(verrow, goal=1, liveStats=True)
    assert host.of("LiveGraph") == [("Live Stats", "Verrow", "assets/Wheelhand_logo.ico", 100)]
    updates = host.of("update_graph")
    assert updates[0] == ("Verrow", [0], [100], 0)
    xs, ys = updates[1][1], updates[1][2]
    assert all(u[1] is xs and u[2] is ys for u in updates[1:])
    (saved_x,), (saved_y,) = host.of("save_balance")
    assert saved_x is xs and saved_y is ys and xs == [0, 1, 2] and ys == [100, 99.0, 101.0]
    assert [u[3] for u in updates[1:]] == [1.0, 1.0, 0]
    assert host.names()[-1] == "run"


@pytest.mark.parametrize("truths", [[False, True], [False, False, False, True]], ids=["on-at-a-point", "on-at-the-end"])
def test_chart_switched_on_after_the_start_stays_unopened(truths):
    # liveStats is false when the chart would be opened and true at a later use
    r = run_with_host(f"""
        class Switch:
            def __init__(self, answers):
                self.answers = answers
            def __bool__(self):
                return self.answers.pop(0) if self.answers else True
        host = ScriptedHost(results=[5], closed=[False, False]).install(monkeypatch, Verrow)
        Verrow.Verrow_Strategy("C", "T", "EUR", 1, 100, 1, 50, ["mode 1", "dozens", [1], "first", 0, 0],
                               "a@b", "v", Switch({truths!r}))
        chart = {{"LiveGraph", "update_graph", "keep_alive", "run"}} & set(host.names())
        print(sorted(chart), host.of("send_email")[0][3], host.of("save_balance"))
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "[] Won [([0, 1],), ([100, 102.0],)]"


def test_without_live_stats_no_chart(verrow, host_factory):
    host = host_factory(results=[5], **NO_WARM_UP)
    play(verrow, goal=1, liveStats=0)
    assert not {"LiveGraph", "update_graph", "keep_alive", "run"} & set(host.names())


# --- set-up ---------------------------------------------------------------------------------
def test_is_light_wait(verrow, host_factory):
    host = host_factory(light=[True, True, True], closed=[False, False])
    play(verrow, goal=0)
    assert host.names()[:9] == [
        "is_light",
        "mute",
        "speak_message",
        "sleep",
        "speak_message",
        "is_light",
        "is_light",
        "is_light",
        "bet_time_closed",
    ]
    assert host.calls[3] == ("sleep", 7.0) and host.calls[2] == ("speak_message",)


@pytest.mark.parametrize("last, stakes_first", [(20, False), (21, True)])
def test_warm_up_13_or_14_entries(verrow, host_factory, last, stakes_first):
    # 13 misses of dozen 1 (wait 14 not reached) or 14 (reached): the first cycle waits or stakes
    host = host_factory(results=[20, last, 20])
    host.history = [20] * 12
    with pytest.raises(ScriptEnd):
        play(verrow, number=mode1(wait=14))
    ks = [c[2] for c in host.of("result_check")][:14]
    assert ks == list(range(13, 0, -1)) + [1]
    first = next(n for n in host.names() if n in ("find_best_combination", "click_on_black"))
    assert (first == "find_best_combination") == stakes_first


@pytest.mark.parametrize(
    "number, dozens, columns",
    [
        ([" MODE 2 "], True, True),
        ([2], True, True),
        (("mode2",), True, True),
        (["mode 3", "Columns"], False, True),  # anything else is mode 1
    ],
)
def test_mode_selection(verrow, host_factory, number, dozens, columns):
    host = host_factory(results=[], **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow, number=number)
    assert (bool(host.of("click_on_twelve")), bool(host.of("click_on_column"))) == (dozens, columns)


@pytest.mark.parametrize("number, error", [([], IndexError), (5, TypeError), (None, TypeError)])
def test_option_list_without_a_mode(verrow, host_factory, number, error):
    host_factory(**NO_WARM_UP)
    with pytest.raises(error):
        play(verrow, number=number)


@pytest.mark.parametrize(
    "options, stakes, clicks",
    [
        (["mode 1", "Columns"], [1.0, 1.0, 2.0, 3.0, 5.0, 8.0, 8.0], "click_on_column"),  # fallback 1, 1, 2, 3, 5, 8
        (["mode 1", "dozens", ["a", 2]], [1.0, 1.0, 2.0, 3.0, 5.0, 8.0, 8.0], "click_on_twelve"),
        (["mode 1", "dozens", (4, 2), "third", "-3", 0.9], [4.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0], "click_on_twelve"),
    ],
)
def test_option_lists_from_the_caller(verrow, host_factory, options, stakes, clicks):
    host = host_factory(results=[0] * 6, **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow, number=options)
    assert amounts(host) == stakes and host.of(clicks)


def test_options_from_the_form_file(verrow, host_factory, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    folder = tmp_path / "Norvale_Roulette"
    folder.mkdir()
    form = folder / "form_data.txt"
    form.write_text(
        json.dumps({"vr_mode": "mode 1", "vr_family": "columns", "vr_play": "second", "vr_progression": "2,4"})
    )
    host = host_factory(results=[20], **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow, number=0)
    assert form.read_text() == ""
    assert amounts(host) == [2.0, 2.0] and host.of("click_on_column")[0][2] == 2


def test_empty_form_file_waits_for_the_host(verrow, host_factory, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path / "new"))
    form = tmp_path / "new" / "Norvale_Roulette" / "form_data.txt"
    host = host_factory(results=[], **NO_WARM_UP)
    written = json.dumps({"vr_mode": "mode 2", "vr_pair": "d2c3"})

    def host_writes(seconds):
        if len(host.of("sleep")) == 5:
            form.write_text(written)

    host.on_sleep = host_writes
    with pytest.raises(FileNotFoundError):
        play(verrow, number=0.0)  # the folder is made, but the file must exist
    form.write_text("")
    with pytest.raises(ScriptEnd):
        play(verrow, number=False)
    assert host.of("sleep")[:5] == [(0.02,)] * 5
    assert host.of("click_on_twelve")[0][2] == 2 and host.of("click_on_column")[0][2] == 3
    # the form that ended the wait is consumed too: the next play waits for a form of its own
    assert form.read_text() == ""
    host = host_factory(results=[], **NO_WARM_UP)
    host.on_sleep = lambda seconds: len(host.of("sleep")) == 3 and form.write_text(json.dumps({"vr_play": "third"}))
    with pytest.raises(ScriptEnd):
        play(verrow, number=0)
    assert host.of("sleep")[:3] == [(0.02,)] * 3 and host.of("click_on_twelve")[0][2] == 3
    assert form.read_text() == ""


# --- mode 2 ---------------------------------------------------------------------------------
def test_mode2_both_sides(verrow, host_factory):
    host = host_factory(results=[1, 4, 2, 0], **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow, number=["mode 2", [1, 1, 2, 3, 5, 8], "d1c1", 0, 0], goal=100, liveStats=True)
    # 1 and 4 win both sides; 2 wins the dozen only; 0 loses both
    assert amounts(host) == [1.0, 1.0] * 4 + [1.0, 2.0]
    ys = host.of("update_graph")[1][2]
    assert ys == [100, 104.0, 108.0, 109.0, 107.0]
    assert [u[3] for u in host.of("update_graph")[1:]] == [2.0, 2.0, 2.0, 2.0, 3.0]


def test_mode2_waiting_sides(verrow, host_factory):
    # pair d1c3, history ending 20, 21: the dozen side has missed twice (staking), the column side
    # was just hit (waiting); 3 then wins the dozen, which waits again, and both wait
    host = with_recent(host_factory, [20, 21], results=[3, 20])
    with pytest.raises(ScriptEnd):
        play(verrow, number=["mode 2", [1], "d1c3", 2, 0], liveStats=True)
    assert [c[2] for c in host.of("click_on_twelve")] == [1] and not host.of("click_on_column")
    assert [u[3] for u in host.of("update_graph")[1:]] == [1.0, 0.0, 0.0]
    assert host.names().count("click_on_black") == 2


# Each side starts from its own miss streak in the history (wait 2, pair d1c3): after 20, 21 the
# dozen has missed twice and stakes while the column, just hit, waits; after 21, 1, 4 the other
# way round.
@pytest.mark.parametrize("recent, twelves, columns", [([20, 21], [1], []), ([21, 1, 4], [], [3])])
def test_mode2_sides_start_from_their_own_streaks(verrow, host_factory, recent, twelves, columns):
    host = with_recent(host_factory, recent)  # the first cycle's result is not shown
    with pytest.raises(ScriptEnd):
        play(verrow, number=["mode 2", [1], "d1c3", 2, 0])
    assert [c[2] for c in host.of("click_on_twelve")] == twelves
    assert [c[2] for c in host.of("click_on_column")] == columns


def test_mode2_stake_above_limit_stops_before_placing(verrow, host_factory):
    host = host_factory(results=[], max_bet=1.0, **NO_WARM_UP)
    play(verrow, number=["mode 2", [1], "d1c1"], base_unit=1.5)
    assert amounts(host) == [] and host.of("send_email")[0][3] == "Tied"
    # 2 wins the dozen and loses the column: the column's next stake 2.0 is above 1.5
    host = host_factory(results=[2], max_bet=1.5, **NO_WARM_UP)
    play(verrow, number=["mode 2", [1, 2], "d1c1"])
    assert amounts(host) == [1.0, 1.0]
    assert host.of("send_email")[0][3] == "Table Limit" and host.of("send_email")[0][7] == 101.0


# --- helpers and errors --------------------------------------------------------------------
def test_chips_of_a_stake(verrow, host_factory):
    host = host_factory(results=[20], **NO_WARM_UP)
    host.combination = {2: 1, 1: 1, 0.5: 1}
    with pytest.raises(ScriptEnd):
        play(verrow, number=mode1(progression=[3.5]))
    names = host.names()
    start = names.index("find_best_combination")
    assert names[start + 1 : start + 10] == ["click_at_base_unit", "click_on_twelve", "sleep"] * 3
    assert [c[3] for c in host.of("click_at_base_unit")[:3]] == [2, 1, 0.5]
    assert {c[1] for c in host.calls[start : start + 10] if c[0] == "sleep"} == {0.05}


@pytest.mark.parametrize("combination, error", [([(1, 1)], AttributeError), ({1: 1.5}, TypeError)])
def test_bad_combination_stops_the_play(verrow, host_factory, combination, error):
    host = host_factory(results=[20], **NO_WARM_UP)
    host.combination = combination
    with pytest.raises(error):
        play(verrow)
    assert "save_data" not in host.names()


@pytest.mark.parametrize(
    "service",
    ["can_I_bet", "max_bets", "click_on_twelve", "find_best_combination", "result_check", "format_time", "save_data"],
)
def test_host_errors_reach_the_caller(verrow, host_factory, service):
    host = host_factory(results=[5] * 5, **NO_WARM_UP)
    failure = RuntimeError(f"{service} broke")
    host.failures[service] = failure
    with pytest.raises(RuntimeError) as info:
        play(verrow, goal=1)
    assert info.value is failure
    assert "send_email" not in host.names()


@pytest.mark.parametrize("service", ["get_base_units", "click_on_black", "click_at_undo"])
def test_dummy_coin_swallows_its_errors(verrow, host_factory, service):
    host = host_factory(results=[20, 20, 5], **NO_WARM_UP)
    host.failures[service] = RuntimeError("no")
    play(verrow, number=mode1(wait=2), goal=1)
    assert host.of("send_email")[0][3] == "Won"
    if service == "click_on_black":
        assert "click_at_undo" not in host.names()


# --- verrow_odds reads an option list as the live play does ------------------------------
def model_stakes(o, cycles):
    """The stakes that a play of the option reading `o` places at base unit 1 when every result is
    zero (a miss of every target and a loss of every stake), far from every stop rule: per cycle,
    one stake per staking side (the dozen side first)."""
    sides = [{"staking": o.wait == 0, "misses": 0, "step": 0, "losses": 0} for _ in range(2 if o.mode2 else 1)]
    stakes = []
    for _ in range(cycles):
        placed = [s["staking"] for s in sides]
        stakes += [round(o.progression[min(s["step"], len(o.progression) - 1)], 2) for s in sides if s["staking"]]
        for s, was_placed in zip(sides, placed):
            if not s["staking"]:
                s["misses"] += 1
                if s["misses"] >= o.wait:
                    s.update(staking=True, step=0, losses=0)
            elif was_placed:
                s["step"] = min(s["step"] + 1, len(o.progression) - 1)
                s["losses"] += 1
                if o.reset > 0 and s["losses"] >= o.reset:
                    s.update(step=0, losses=0)
                    if o.wait > 0:
                        s.update(staking=False, misses=0)
    return stakes


@pytest.mark.parametrize(
    "options",
    [
        ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "first", 0, 0],
        [" MODE 1 ", "Columns", (2, "3"), "Second dozen", 2, 3],
        ["mode 1", "col", "1,2", "third", "1", 0],  # text is no progression: the six-value fallback
        ["mode 1", "dozens", ["a", 2], "ftw", 0.9, -2],
        ("mode 1", "dozens", [2.5], "first", 1, 1),
        ["mode 1", "xyz"],
        ["mode 3", "Columns", [5]],  # any other word plays mode 1
        ["mode 2"],
        ["Mode2", [3, 1], "d2c3", 1, 2],
        ["2", (1, 2, 4), "D3C1", 0, 1],
        ["mode 2", None, "dozen 1 column 2", 2, 0],
        ["mode 2", [1], "d4c1", "3", "2"],
        ["mode 1", "dozens", [1], "first", "x", 0],  # int() refuses the count: both fail
        ["mode 2", [1], "ftw", 0, 2**70],
        ["mode 1"],  # mode 1 needs its family
    ],
)
def test_odds_package_reads_option_lists_as_the_live_play(verrow, host_factory, options):
    from verrow_odds import settings

    try:
        o = settings.read_options(options)
    except ValueError:
        host_factory(results=[0] * 8, **NO_WARM_UP)
        with pytest.raises((TypeError, ValueError, IndexError)):
            play(verrow, number=options, initial_balance=1000, goal=1000, max_loss=900)
        return
    host = host_factory(results=[0] * 8, **NO_WARM_UP)
    with pytest.raises(ScriptEnd):
        play(verrow, number=options, initial_balance=1000, goal=1000, max_loss=900)
    assert amounts(host) in (model_stakes(o, 8), model_stakes(o, 9))
    twelves = {c[2] for c in host.of("click_on_twelve")}
    columns = {c[2] for c in host.of("click_on_column")}
    if o.mode2:
        dozen, column = settings.pair([], o.pair_key)
        assert (twelves, columns) == ({dozen}, {column})
    else:
        target = settings.target([], o)
        assert (twelves, columns) == (({target}, set()) if o.dozens else (set(), {target}))


@pytest.mark.parametrize("amount", ["base_unit", "initial_balance"])
def test_a_decimal_stake_or_balance_fails_at_the_first_stake(verrow, host_factory, amount):
    # float(multiple) times a Decimal unit, or a Decimal balance less a float stake: the interpreter's TypeError
    from decimal import Decimal

    host = host_factory(results=[20] * 3, **NO_WARM_UP)
    with pytest.raises(TypeError):
        play(verrow, **{amount: Decimal(ARGS[amount])})
    assert not host.of("find_best_combination")


@pytest.mark.parametrize(
    "kind, amounts_",
    [
        ("decimal", ["goal", "max_loss"]),
        ("fraction", ["base_unit", "initial_balance", "goal", "max_loss"]),
    ],
)
def test_other_number_types_that_the_live_play_takes(verrow, host_factory, kind, amounts_):
    from decimal import Decimal
    from fractions import Fraction

    make = Decimal if kind == "decimal" else Fraction
    stakes = []
    for kw in ({}, {a: make(ARGS[a]) for a in amounts_}):
        host = host_factory(results=[20] * 6 + [5], **NO_WARM_UP)
        with pytest.raises(ScriptEnd):
            play(verrow, **kw)
        stakes.append((amounts(host), [c[4] for c in host.of("click_at_base_unit")]))
    assert stakes[1] == stakes[0]
