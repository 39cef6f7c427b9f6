"""The page server's one check of the settings, called directly: each limit is accepted where
it holds exactly and refused one step beyond (the refusals through the server are in
test_page_server.py)."""

from __future__ import annotations

import pytest

import play_settings
from page_server import MODE1, TABLE
from play_settings import BadSettings


NAMES = ("casino", "table", "currency")
CHECKED_TABLE = {"casino": "Virtual Casino", "table": "Table 1", "currency": "EUR", "base_unit": 0.5,
                 "initial_balance": 500.0, "goal": 50.0, "max_loss": 200.0}


@pytest.mark.parametrize("values", [
    {"initial_balance": "1000000000", "max_loss": "1000000000"},   # the largest amount
    {"max_loss": "500"},                                           # a loss limit equal to the balance
    {"goal": "0.01", "max_loss": "0.01"},                          # the smallest goal and loss limit
    {"base_unit": "0.1"},                                          # the smallest chip
    {"casino": " Casino "},                                        # names are stripped
])
def test_settings_on_a_limit_are_accepted(values):
    settings = play_settings.table_settings({**TABLE, **values})
    assert settings == {**CHECKED_TABLE, **{k: v.strip() if k in NAMES else float(v) for k, v in values.items()}}


@pytest.mark.parametrize("values, message", [
    ({"initial_balance": "1000000000.01", "max_loss": "100"}, "starting balance: must not be more than 1000000000"),
    ({"max_loss": "500.01"}, "loss limit: must not be more than the starting balance"),
    ({"goal": "0.004"}, "goal: must be greater than 0"),
    ({"base_unit": "0"}, "base unit: must be greater than 0"),
    ({"base_unit": "-0.5"}, "base unit: must be greater than 0"),
    ({"goal": "inf"}, "goal: must be a finite number"),
    ({"max_loss": "nan"}, "loss limit: must be a finite number"),
    ({"casino": "   "}, "casino: must not be empty"),
    ({"currency": "EU\u2029R"}, "currency: must not hold control characters or line breaks (found U+2029)"),
])
def test_settings_beyond_a_limit_are_refused(values, message):
    with pytest.raises(BadSettings) as refused:
        play_settings.table_settings({**TABLE, **values})
    assert str(refused.value) == message


@pytest.mark.parametrize("values, message", [
    ({"wait": "20"}, None),                                          # the longest wait
    ({"wait": "21"}, "wait: must not be more than 20 spins"),
    ({"strategy": "Oxbell"}, "strategy: the virtual table plays only Verrow; choose Verrow in the list"),
    ({"vr_progression": "1,2000"}, None),                            # a stake above the table's limit: the play's
    ({"vr_progression": "1,0.004"}, "progression: the stake for 0.004 is 0.00; every stake must be greater "
                                    "than 0.00"),
])
def test_play_settings_limits(verrow, values, message):
    form = {**TABLE, **MODE1, **values}
    if message is None:
        settings, options = play_settings.play_settings(verrow, form)
        assert options == verrow.process_verrow_data(form) and settings == play_settings.table_settings(form)
    else:
        with pytest.raises(BadSettings) as refused:
            play_settings.play_settings(verrow, form)
        assert str(refused.value) == message
