"""The settings' one rule, in the page (ui/app/rules.js, run in Chromium) and in its server
(plays.settings): one table of forms as the page sends them, each refused by both at the same
field with the same words, or accepted by both; what only the server can check (the table's
chips) is refused by the server alone, after everything the page checks."""

from __future__ import annotations

import pytest

import Verrow
from plays.settings import BadSettings, form_settings, play_settings
from support.browser import make_driver, open_fresh
from support.interpreters import patched_ui
from support.page_server import MODE1, MODE2, TABLE

ACCEPTED = None
# (what the case changes of TABLE + MODE1, a play's form (Start) or an estimate's, the refusal
# {field: words} of both, or "server" and its words for a refusal of the server alone)
CASES = [
    ({}, True, ACCEPTED),
    (MODE2, True, ACCEPTED),
    ({"vr_progression": " 1, 2 ,3 ", "wait": " 20 ", "vr_reset": "0"}, True, ACCEPTED),
    ({"vr_progression": "", "wait": ""}, True, ACCEPTED),  # the defaults
    ({"base_unit": "50", "goal": "50"}, True, ACCEPTED),
    ({"initial_balance": "1000000000", "max_loss": "1000000000", "goal": "12.500"}, True, ACCEPTED),
    ({"vr_mode": " Mode 2", "vr_pair": "D1C2"}, True, ACCEPTED),
    ({"strategy": "", "vr_mode": "", "vr_progression": "x"}, False, ACCEPTED),  # an estimate of the model alone
    # numbers that the interpreter's float() reads but the rule does not
    (
        {"base_unit": "1e9"},
        True,
        ("base unit", '"1e9" is not read here: write it in plain digits, without an exponent'),
    ),
    ({"goal": "5e2"}, False, ("goal", '"5e2" is not read here: write it in plain digits, without an exponent')),
    ({"goal": "+1"}, True, ("goal", '"+1" is not read here: write it without the "+", as in 1')),
    ({"base_unit": ".5"}, True, ("base unit", '".5" is not read here: write a 0 before the point, as in 0.5')),
    ({"goal": "5."}, True, ("goal", '"5." is not read here: write it without the point at its end, as in 5')),
    ({"max_loss": "1_000"}, True, ("loss limit", '"1_000" is not read here: write it without "_", as in 1000')),
    ({"goal": "\uff11\uff10"}, True, ("goal", '"\uff11\uff10" is not read here: write it with the digits 0 to 9')),
    ({"goal": "\u0661\u0660"}, True, ("goal", '"\u0661\u0660" is not read here: write it with the digits 0 to 9')),
    ({"goal": "0x10"}, True, ("goal", '"0x10" is not read here: write it in decimal digits, not hexadecimal')),
    ({"goal": "inf"}, True, ("goal", '"inf" is not a number; type an amount, such as 50')),
    ({"goal": " "}, True, ("goal", "empty; type an amount, such as 50")),
    ({"base_unit": "0,5"}, True, ("base unit", '"0,5" is not read here: write the decimal point as ".", as in 0.5')),
    (
        {"initial_balance": "1,000"},
        True,
        (
            "starting balance",
            '"1,000" is not read here: write it without a thousands separator, as in 1000, or with "." as '
            "the decimal point, as in 1.000",
        ),
    ),
    ({"initial_balance": "1000000000.01"}, True, ("starting balance", "must not be more than 1,000,000,000")),
    (
        {"initial_balance": "1234567.125"},
        True,
        ("starting balance", "1,234,567.125 is not a whole number of cents; enter at most two decimals"),
    ),
    # amounts against one another
    ({"base_unit": "0"}, True, ("base unit", "must be greater than 0")),
    ({"goal": "-5"}, False, ("goal", "must be greater than 0")),
    ({"max_loss": "500.01"}, False, ("loss limit", "must not be more than the starting balance")),
    (
        {"base_unit": "2000", "initial_balance": "1500"},
        False,
        ("base unit", "must not be more than the starting balance (1,500)"),
    ),
    ({"base_unit": "100", "goal": "50"}, True, ("base unit", "must not be more than the goal (50)")),
    ({"base_unit": "25", "max_loss": "20"}, True, ("base unit", "must not be more than the loss limit (20)")),
    ({"casino": "  "}, True, ("casino", "must not be empty")),
    ({"table": "Table\u20281"}, True, ("table", "must not hold control characters or line breaks (found U+2028)")),
    # the strategy's fields
    ({"strategy": "Tessel"}, True, ("strategy", "the virtual table plays only Verrow; choose Verrow in the list")),
    ({"vr_mode": ""}, True, ("mode", "choose mode 1 or mode 2")),
    ({"vr_mode": ""}, False, ("mode", "choose mode 1 or mode 2")),  # Verrow chosen: its fields are checked
    ({"vr_play": "fourth"}, True, ("which one", "choose one of the page's choices (first, second, third, ftw)")),
    # a list left at its prompt is refused, not played as a default that the page does not show
    ({"vr_family": ""}, True, ("bet on", "not chosen yet; choose Dozens or Columns in its list")),
    ({"vr_play": " "}, False, ("which one", "not chosen yet; choose First, Second, Third or F.T.W in its list")),
    (
        {**MODE2, "vr_pair": ""},
        True,
        ("dozen and column", "not chosen yet; choose a dozen and a column, or F.T.W in its list"),
    ),
    ({"wait": "21"}, True, ("wait", "must not be more than 20 spins")),
    ({"wait": "1.5"}, False, ("wait", '"1.5" is not a whole number of spins, 0 or more')),
    ({"wait": "1e1"}, True, ("wait", '"1e1" is not read here: write it in plain digits, without an exponent')),
    ({"vr_reset": "-1"}, True, ("reset", '"-1" is not a whole number of losses, 0 or more')),
    ({"vr_reset": "1.5"}, False, ("reset", '"1.5" is not a whole number of losses, 0 or more')),
    (
        {"vr_progression": "1, 2, ,3"},
        True,
        ("progression", "item 3 of 4 is empty; write one number between each two commas, as in 1, 1, 2, 3"),
    ),
    (
        {"vr_progression": ",,,,"},
        False,
        ("progression", "item 1 of 5 is empty; write one number between each two commas, as in 1, 1, 2, 3"),
    ),
    ({"vr_progression": "1;2;3"}, True, ("progression", "separate the numbers with commas, as in 1, 2, 3")),
    (
        {"vr_progression": "1, 2 3"},
        True,
        ("progression", '"2 3" holds 2 numbers; separate them with commas, as in 2, 3'),
    ),
    (
        {"vr_progression": "1,2,x"},
        False,
        ("progression", '"x" is not a number; type numbers parted by commas, as in 1, 1, 2, 3'),
    ),
    (
        {"vr_progression": "[1, 2]"},
        True,
        ("progression", '"[1" is not a number; type numbers parted by commas, as in 1, 1, 2, 3'),
    ),
    (
        {"vr_progression": "1,2e1"},
        True,
        ("progression", '"2e1" is not read here: write it in plain digits, without an exponent'),
    ),
    ({"vr_progression": ",".join(["1"] * 101)}, True, ("progression", "must not have more than 100 stakes")),
    # what only the server knows: the table's chips, after every rule above
    (
        {"base_unit": "0.15", "vr_mode": ""},
        True,
        ("mode", "choose mode 1 or mode 2"),
    ),
    (
        {"base_unit": "0.15"},
        False,
        ("server", "base unit: the table's chips (0.1, 0.5, 1, 2, 5, 10, 25, 100) cannot make 0.15"),
    ),
    (
        {"vr_progression": "1,1.5"},
        True,
        (
            "server",
            "progression: the stake 0.75 (base unit times 1.5) cannot be made from the table's chips "
            "(0.1, 0.5, 1, 2, 5, 10, 25, 100)",
        ),
    ),
    (
        {"vr_progression": "1,0"},
        False,
        ("server", "progression: the stake for 0 is 0.00; every stake must be greater than 0.00"),
    ),
]


def form(case):
    return {**TABLE, **MODE1, **case}


def server_refusal(values, play):
    try:
        play_settings(Verrow, values) if play else form_settings(Verrow, values)
    except BadSettings as e:
        return {"error": str(e), "field": e.field}
    return None


@pytest.fixture(scope="module")
def page_refusals(tmp_path_factory):
    """The page's rule for every case, from one load of the page in Chromium."""
    d = make_driver()
    try:
        open_fresh(d, (patched_ui(tmp_path_factory.mktemp("rule") / "ui") / "index.html").as_uri())
        return d.execute_async_script(
            """
            var done = arguments[arguments.length - 1], cases = arguments[0];
            import('./app/rules.js').then(function (rules) {
                done(cases.map(function (c) { return rules.settingsRefusal(c[0], c[1]); }));
            }, function (e) { done(String(e)); });""",
            [[form(values), play] for values, play, _ in CASES],
        )
    finally:
        d.quit()


def expected_refusal(case):
    """The refusal of `case` as the server answers it: {error, field}, or None."""
    expected = case[2]
    if expected is ACCEPTED:
        return None
    field, words = expected
    if field == "server":
        return {"error": words, "field": words.split(":", 1)[0]}
    return {"error": f"{field}: {words}", "field": field}


IDS = [str(c[0])[:60] for c in CASES]


@pytest.mark.parametrize("k", range(len(CASES)), ids=IDS)
def test_the_server_refuses_by_the_rule(k):
    values, play, _ = CASES[k]
    assert server_refusal(form(values), play) == expected_refusal(CASES[k])


@pytest.mark.browser
@pytest.mark.parametrize("k", range(len(CASES)), ids=IDS)
def test_the_page_refuses_as_its_server(page_refusals, k):
    values, play, expected = CASES[k]
    page = page_refusals[k]
    if expected is not ACCEPTED and expected[0] == "server":
        assert page is None  # the table's chips: the server's alone
    else:
        assert page == expected_refusal(CASES[k]) == server_refusal(form(values), play)
