"""The page server's one check of the settings, called directly: each limit is accepted where
it holds exactly and refused one step beyond (the refusals through the server are in
test_page_server_faults.py)."""

from __future__ import annotations

import pytest

from plays import settings as play_settings
from plays.settings import BadSettings
from support.page_server import CHECKED_TABLE, MODE1, TABLE

NAMES = ("casino", "table", "currency")


@pytest.mark.parametrize(
    "values",
    [
        {"initial_balance": "1000000000", "max_loss": "1000000000"},  # the largest amount
        {"max_loss": "500"},  # a loss limit equal to the balance
        {"base_unit": "0.1", "goal": "0.1", "max_loss": "0.1"},  # the smallest goal and loss limit at the smallest chip
        {"base_unit": "0.1"},  # the smallest chip
        {"initial_balance": "999999999.99", "goal": "0.5", "max_loss": "100.10"},  # cents, however large
        {"casino": " Casino "},  # names are stripped
    ],
)
def test_settings_on_a_limit_are_accepted(values):
    settings = play_settings.table_settings({**TABLE, **values})
    assert settings == {**CHECKED_TABLE, **{k: v.strip() if k in NAMES else float(v) for k, v in values.items()}}


@pytest.mark.parametrize(
    "values, message",
    [
        (
            {"initial_balance": "1000000000.01", "max_loss": "100"},
            "starting balance: must not be more than 1,000,000,000",
        ),
        ({"max_loss": "500.01"}, "loss limit: must not be more than the starting balance"),
        ({"goal": "0.00"}, "goal: must be greater than 0"),
        ({"base_unit": "0"}, "base unit: must be greater than 0"),
        ({"base_unit": "-0.5"}, "base unit: must be greater than 0"),
        ({"goal": "inf"}, 'goal: "inf" is not a number; type an amount, such as 50'),
        ({"max_loss": "nan"}, 'loss limit: "nan" is not a number; type an amount, such as 200'),
        ({"goal": float("inf")}, "goal: must be a finite number"),  # a number from another client than the page
        ({"goal": 0.004}, "goal: 0.004 is not a whole number of cents; enter at most two decimals"),
        ({"casino": "   "}, "casino: must not be empty"),
        ({"currency": "EU\u2029R"}, "currency: must not hold control characters or line breaks (found U+2029)"),
        # the play rounds its amounts to cents: what it would play is not what was typed
        (
            {"initial_balance": "500.004"},
            "starting balance: 500.004 is not a whole number of cents; enter at most two decimals",
        ),
        ({"goal": "0.005"}, "goal: 0.005 is not a whole number of cents; enter at most two decimals"),
        ({"max_loss": "199.999"}, "loss limit: 199.999 is not a whole number of cents; enter at most two decimals"),
        (
            {"base_unit": "0.10000001"},
            "base unit: 0.10000001 is not a whole number of cents; enter at most two decimals",
        ),
    ],
)
def test_settings_beyond_a_limit_are_refused(values, message):
    with pytest.raises(BadSettings) as refused:
        play_settings.table_settings({**TABLE, **values})
    assert str(refused.value) == message


@pytest.mark.parametrize(
    "values, message",
    [
        ({"wait": "20"}, None),  # the longest wait
        ({"wait": "21"}, "wait: must not be more than 20 spins"),
        ({"strategy": "Oxbell"}, "strategy: the virtual table plays only Verrow; choose Verrow in the list"),
        ({"vr_progression": "1,2000"}, None),  # a stake above the table's limit: the play's
        ({"vr_progression": ",".join(["1"] * 100)}, None),  # the longest progression
        ({"vr_progression": ",".join(["1"] * 101)}, "progression: must not have more than 100 stakes"),
        ({"vr_progression": ",".join(["1"] * 9000)}, "progression: must not have more than 100 stakes"),
        (
            {"vr_progression": "1 2 3"},
            'progression: "1 2 3" holds 3 numbers; separate them with commas, as in 1, 2, 3',
        ),
        (
            {"vr_progression": "1 x"},
            'progression: "1 x" is not a number; type numbers parted by commas, as in 1, 1, 2, 3',
        ),
        # a list from another client than the page: the option reader reads it
        ({"vr_progression": [1, "x"]}, "progression: could not convert '[1' to a number"),
        (
            {"vr_progression": "1,0.004"},
            "progression: the stake for 0.004 is 0.00; every stake must be greater than 0.00",
        ),
    ],
)
def test_play_settings_limits(verrow, values, message):
    form = {**TABLE, **MODE1, **values}
    if message is None:
        settings, options = play_settings.play_settings(verrow, form)
        assert options == verrow.process_verrow_data(form) and settings == play_settings.table_settings(form)
    else:
        with pytest.raises(BadSettings) as refused:
            play_settings.play_settings(verrow, form)
        assert str(refused.value) == message


MODE2 = {"strategy": "Verrow", "vr_mode": "mode 2", "vr_pair": "d1c1", "vr_progression": "1,2,3", "vr_reset": ""}
PAIRS = "d1c1, d1c2, d1c3, d2c1, d2c2, d2c3, d3c1, d3c2, d3c3, ftw"


@pytest.mark.parametrize(
    "form, message",
    [
        # options that are none of the page's choices are refused, not played as another
        ({**MODE2, "vr_pair": "d9c9"}, f"dozen and column: choose one of the page's choices ({PAIRS})"),
        ({**MODE2, "vr_pair": "d1c2 please"}, f"dozen and column: choose one of the page's choices ({PAIRS})"),
        ({**MODE1, "vr_family": "nonsense"}, "bet on: choose one of the page's choices (dozens, columns)"),
        ({**MODE1, "vr_play": "fourth"}, "which one: choose one of the page's choices (first, second, third, ftw)"),
        ({**MODE1, "vr_play": 2}, "which one: choose one of the page's choices (first, second, third, ftw)"),
        # a list at its prompt: refused, not played as the option reader's default
        (
            {**MODE2, "vr_pair": ""},
            "dozen and column: not chosen yet; choose a dozen and a column, or F.T.W in its list",
        ),
        ({**MODE1, "vr_play": ""}, "which one: not chosen yet; choose First, Second, Third or F.T.W in its list"),
        *(
            ({**MODE1, "wait": w}, f'wait: "{w}" is not a whole number of spins, 0 or more')
            for w in ("-1", "abc", "1.5", "inf")
        ),
        *(({**MODE1, "wait": w}, "wait: must be a whole number of spins, 0 or more") for w in (1.5, -1, True)),
        *(
            ({**MODE2, "vr_reset": r}, f'reset: "{r}" is not a whole number of losses, 0 or more')
            for r in ("abc", "-1", "2.5")
        ),
        # the table's amounts: each blamed on its own field, quoted back as typed
        ({**MODE1, "initial_balance": "-5", "max_loss": "1"}, "starting balance: must be greater than 0"),
        (
            {**MODE1, "base_unit": "100.01", "goal": "200"},
            "base unit: the table's chips (0.1, 0.5, 1, 2, 5, 10, 25, 100) cannot make 100.01",
        ),
        ({**MODE1, "base_unit": ""}, "base unit: empty; type an amount, such as 0.5"),
        ({**MODE1, "goal": " "}, "goal: empty; type an amount, such as 50"),
        # the field's own choices pass, and the counts' defaults, as the option reader reads them
        ({**MODE2, "vr_pair": "D2C3"}, None),
        ({**MODE1, "vr_family": "Columns"}, None),
        ({**MODE1, "wait": " 3 "}, None),
        ({**MODE1, "wait": 4}, None),
        ({**MODE2, "vr_reset": ""}, None),
        # what the option reader takes, and the page's rule does not
        ({**MODE1, "vr_progression": "2;4;6"}, "progression: separate the numbers with commas, as in 2, 4, 6"),
    ],
)
def test_strategy_options_are_the_pages_choices(verrow, form, message):
    values = {**TABLE, **form}
    if message is None:
        settings, options = play_settings.play_settings(verrow, values)
        assert options == verrow.process_verrow_data(values)
    else:
        with pytest.raises(BadSettings) as refused:
            play_settings.play_settings(verrow, values)
        assert str(refused.value) == message


def test_the_chip_check_is_bounded_whatever_the_amount():
    """The amounts that no chips make are refused without a search over every cent, and the
    fewest chips of a chip set where the largest-first choice fails agree with an exhaustive
    search well past the bound where the largest chip takes over."""
    import functools
    import tracemalloc

    import Wheelhand

    tracemalloc.start()
    for amount, shown in (
        ("100000.01", "100,000.01"),
        ("1000000.01", "1,000,000.01"),
        ("999999999.99", "999,999,999.99"),
    ):
        with pytest.raises(BadSettings, match=f"cannot make {shown}$"):
            play_settings.table_settings(
                {**TABLE, "base_unit": amount, "initial_balance": "1000000000", "goal": amount, "max_loss": amount}
            )
    assert play_settings.chips_make(999_999_999.9)
    assert tracemalloc.get_traced_memory()[1] < 5_000_000
    tracemalloc.stop()

    odd = Wheelhand.VirtualTable("", "", chips=(0.1, 0.3, 0.4, 2.5))

    @functools.cache
    def fewest(n):
        if n == 0:
            return 0
        options = [fewest(n - v) for v in (10, 30, 40, 250) if v <= n]
        options = [k for k in options if k is not None]
        return min(options) + 1 if options else None

    for n in range(1, 3000, 7):
        try:
            found = odd.best_combination(n / 100)
        except ValueError:
            found = None
        assert (sum(found.values()) if found else None) == fewest(n), n
        assert found is None or round(sum(chip * k for chip, k in found.items()), 2) == n / 100
