"""The phase of a running play read from the virtual table's ledger, against plays of the real
Verrow_Strategy whose states are known: hand-worked scripts of results, and every stake of
long plays, which shows whether a side stakes and after how many losses."""

from __future__ import annotations

import pytest

import Wheelhand
from test_strategy_odds import EARLIER, Wheel
from verrow_odds import PhaseReader, SidePhase, Spin, play_phase, warm_up


def W(misses):
    return SidePhase(False, misses)


def S(losses):
    return SidePhase(True, losses)


def play_at_table(verrow, options, amounts, results, seed=0):
    """A play of Verrow_Strategy at a virtual table whose wheel first gives `results` (the
    warm-up's two spins, then the cycles'); the table's ledger and the play's warm-up."""
    table = Wheelhand.open_table("Virtual Casino", "Fidelity", seed=seed, balance_cents=round(amounts[1] * 100))
    table.history = list(EARLIER)
    table.rng = Wheel(seed)
    table.rng.first = list(results)
    verrow.Verrow_Strategy("Virtual Casino", "Fidelity", "EUR", *amounts, options, "p@example.org", "v1", False)
    spins = [Spin(*entry) for entry in table.ledger]
    history = warm_up((EARLIER + [spins[0].result])[-13:], spins[1].result)
    return spins[2:], history


@pytest.mark.parametrize(
    "options, warm, results, phases",
    [
        # dozen 1, wait 2, reset 3: the warm-up ends on a miss; a reset and a win send it back to waiting
        (
            ["mode 1", "dozens", [1, 2, 4], "first", 2, 3],
            (5, 14),
            (30, 20, 0, 25, 7, 13, 5, 13, 13, 12, 20),
            [W(1), S(0), S(1), S(2), W(0), W(0), W(1), W(0), W(1), S(0), W(0), W(1)],
        ),
        # columns, ftw, no wait, no reset: the loss count stays on the progression's last element
        (
            ["mode 1", "columns", [1, 2], "ftw", 0, 0],
            (1, 2),
            (4, 5, 0, 8, 3),  # the target follows the newest result: 2, 1, 2, 2, 2
            [S(0), S(1), S(1), S(1), S(0), S(1)],
        ),
        # dozen 2 and column 3, wait 1, reset 2: each side on its own; zero loses both
        (
            ["mode 2", [1, 2], "d2c3", 1, 2],
            (3, 14),
            (5, 15, 0, 0, 16, 24, 1),
            [
                (W(0), S(0)),
                (S(0), S(1)),
                (W(0), W(0)),
                (S(0), S(0)),
                (S(1), S(1)),
                (W(0), W(0)),
                (W(0), W(0)),
                (S(0), S(0)),
            ],
        ),
        # ftw pairs, no wait: the pair follows the newest result of each family
        (
            ["mode 2", [1, 2, 4], "ftw", 0, 0],
            (7, 7),  # the same number twice: the warm-up keeps it once
            (8, 8, 0, 36, 33),
            [(S(0), S(0)), (S(0), S(1)), (S(0), S(0)), (S(1), S(1)), (S(2), S(2)), (S(0), S(0))],
        ),
    ],
)
def test_hand_worked_plays(verrow, table_out, options, warm, results, phases):
    spins, history = play_at_table(verrow, options, (1, 200, 100, 100), (*warm, *results))
    assert [s.result for s in spins[: len(results)]] == list(results)
    reader = PhaseReader(options, history)
    read = [reader.phase] + [reader.read(s) for s in spins[: len(results)]]
    assert read == [p if isinstance(p, tuple) else (p,) for p in phases]
    assert play_phase(options, spins[:3], history) == read[3]


@pytest.mark.parametrize(
    "options",
    [
        ["mode 1", "dozens", [1, 2, 3, 5], "second", 3, 0],
        ["mode 1", "columns", [1, 2, 4], "ftw", 1, 2],
        ["mode 1", "dozens", [1, 3], "third", 0, 3],
        ["mode 2", [1, 2, 4, 8], "ftw", 2, 0],
        ["mode 2", [1, 3, 5], "d1c2", 0, 2],
        ["mode 2", [2, 1, 3], "d3c1", 1, 3],
    ],
)
@pytest.mark.parametrize("seed", [3, 11])
def test_the_phase_says_what_the_play_stakes_next(verrow, table_out, options, seed):
    amounts = (0.5, 300, 150, 250)
    spins, history = play_at_table(verrow, options, amounts, (), seed)
    progression = options[1] if options[0] == "mode 2" else options[2]
    reader = PhaseReader(options, history)
    waited = staked = 0
    for spin in spins:
        placed = (
            (spin.dozens, spin.columns)
            if options[0] == "mode 2"
            else ((spin.dozens if options[1] == "dozens" else spin.columns),)
        )
        for side, stake in zip(reader.phase, placed):
            due = round(amounts[0] * progression[min(side.count, len(progression) - 1)], 2) if side.staking else 0
            assert stake == due, (reader.phase, spin)
            waited, staked = waited + (not side.staking), staked + side.staking
        reader.read(spin)
    assert len(spins) > 20 and staked and (waited or options[-2] == 0)


def test_warm_up_and_refusals():
    assert warm_up(range(20), 19) == list(range(7, 20))  # the newest repeats the last shown
    assert warm_up(range(20), "x") == list(range(7, 20)) + [-1]  # unreadable: -1
    assert warm_up([], None) == [] and warm_up([], 5) == [5]
    reader = PhaseReader(["mode 1", "dozens", [1], "first", 2, 0], [13, 1])
    with pytest.raises(ValueError, match="a stake from a side that waits"):
        reader.read(Spin(1.0, 0.0, 5))
    assert reader.read(Spin(0.0, 3.0, 5)) == (W(0),)  # the columns are not this play's side
    assert reader.read(Spin(0.0, 0.0, None)) == (W(1),)  # a round without a number is a miss
    # a cycle that could not stake (the betting window missed) settles nothing
    reader = PhaseReader(["mode 2", [1, 2], "d1c1", 0, 0])
    assert [reader.read(spin) for spin in (Spin(1.0, 1.0, 13), Spin(0.0, 0.0, 1), Spin(2.0, 2.0, 1))] == [
        (S(1), S(0)),
        (S(1), S(0)),
        (S(0), S(0)),
    ]
