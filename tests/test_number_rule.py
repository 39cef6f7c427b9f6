"""One rule for what counts as a number, in verrow_odds and the virtual table: a bool (numpy's
too) is refused with a TypeError that names the argument, numpy's integers and floats count as
the ints and floats they stand for, and the type checker takes them too.  The Verrow_* functions
keep the interpreter's own arithmetic, bool included, as their stubs say."""

from __future__ import annotations

import random
import re

import numpy as np
import pytest

import Wheelhand
from support.interpreters import mypy_report
from verrow_odds import (
    exact_chance,
    exact_optimal_base_unit,
    strategy_best_base_unit,
    strategy_odds,
    strategy_solution,
    strategy_sweeps,
)

MODE1 = ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0]
AMOUNTS = (0.5, 500, 50, 200)  # base unit, balance, goal, loss limit
LIMITS = ("initial_balance", "goal", "max_loss")


def with_value(values, k, value):
    return (*values[:k], value, *values[k + 1 :])


# Each function's amount arguments by name: (name, call with that argument set to `value`).
def calls():
    for k, name in enumerate(("base_unit", *LIMITS)):
        yield "exact_chance", name, lambda v, k=k: exact_chance(*with_value(AMOUNTS, k, v))
        yield "strategy_odds", name, lambda v, k=k: strategy_odds(MODE1, *with_value(AMOUNTS, k, v))
        yield "strategy_solution", name, lambda v, k=k: strategy_solution(MODE1, *with_value(AMOUNTS, k, v)).odds
        yield (
            "strategy_sweeps",
            name,
            lambda v, k=k: strategy_sweeps(
                MODE1, *with_value(AMOUNTS, k, v)[:1], [0.5], *with_value(AMOUNTS, k, v)[1:]
            ),
        )
    for k, name in enumerate(LIMITS):
        yield (
            "exact_optimal_base_unit",
            name,
            lambda v, k=k: exact_optimal_base_unit([0.5], *with_value(AMOUNTS[1:], k, v)),
        )
        yield (
            "strategy_best_base_unit",
            name,
            lambda v, k=k: strategy_best_base_unit(MODE1, [0.5], *with_value(AMOUNTS[1:], k, v)),
        )
    yield "exact_optimal_base_unit", "chips[1]", lambda v: exact_optimal_base_unit([0.5, v], *AMOUNTS[1:])
    yield "strategy_best_base_unit", "chips[1]", lambda v: strategy_best_base_unit(MODE1, [0.5, v], *AMOUNTS[1:])
    yield "strategy_sweeps", "chips[1]", lambda v: strategy_sweeps(MODE1, 0.5, [0.5, v], *AMOUNTS[1:])
    yield "strategy_odds", "table_max", lambda v: strategy_odds(MODE1, *AMOUNTS, table_max=v)
    yield "strategy_sweeps", "table_max", lambda v: strategy_sweeps(MODE1, 0.5, [0.5], *AMOUNTS[1:], table_max=v)


CALLS = list(calls())
IDS = [f"{fn}-{name}" for fn, name, _ in CALLS]


NOT_NUMBERS = [(True, "bool"), (np.True_, "bool"), (None, "NoneType"), ("1", "str")]


@pytest.mark.parametrize(
    "name, call, value, kind",
    [
        pytest.param(name, call, value, kind, id=f"{fn}-{name}-{kind}")
        for fn, name, call in CALLS
        for value, kind in NOT_NUMBERS
        if not (name == "table_max" and value is None)  # None: no table limit
    ],
)
def test_what_is_no_number_is_refused_by_its_name(name, call, value, kind):
    with pytest.raises(TypeError, match=rf"^{re.escape(name)} must be a number( or None)?, got {kind}$"):
        call(value)


@pytest.mark.parametrize("fn, name, call", CALLS, ids=IDS)
def test_numpy_numbers_are_the_numbers_they_stand_for(fn, name, call):
    plain = {"base_unit": 0.5, "chips[1]": 1, "table_max": 1000}.get(name, dict(zip(LIMITS, AMOUNTS[1:])).get(name))
    kinds = [np.float64, np.float32] if isinstance(plain, float) else [np.int64, np.int32, np.float64, np.float32]
    expected = call(plain)
    for kind in kinds:
        assert call(kind(plain)) == expected, kind


def test_the_virtual_tables_amounts_follow_the_rule():
    for value in (True, np.True_):
        with pytest.raises(TypeError, match="must be a number"):
            Wheelhand.cents(value)
    assert Wheelhand.cents(np.int64(5)) == Wheelhand.cents(np.float32(5)) == Wheelhand.cents(5) == 500


def test_the_live_functions_keep_the_interpreters_arithmetic(verrow):
    figures = []
    for base_unit in (1, True, np.int64(1), np.float64(1.0)):
        random.seed(7)
        figures.append(verrow.Verrow_Percentage(base_unit, 100, 20, 50, "test", True))
    assert len(set(figures)) == 1, figures


def test_the_type_checker_takes_numpys_numbers(tmp_path):
    pytest.importorskip("mypy")
    script = tmp_path / "host.py"
    script.write_text(
        "import numpy as np\n"
        "import Verrow\n"
        "from verrow_odds import exact_chance, exact_optimal_base_unit, strategy_best_base_unit, strategy_odds\n"
        "unit, balance, goal, loss = np.float64(0.5), np.int64(500), np.int32(50), np.float32(200)\n"
        "mode1 = ['mode 1', 'dozens', [1, 2], 'ftw', 0, 0]\n"
        "a: float = exact_chance(unit, balance, goal, loss)\n"
        "b: float = strategy_odds(mode1, unit, balance, goal, loss, table_max=np.int64(1000)).won\n"
        "chip, c = exact_optimal_base_unit([np.int64(1), np.int64(2)], balance, goal, loss)\n"
        "best, d, _ = strategy_best_base_unit(mode1, [np.float64(0.5)], balance, goal, loss)\n"
        "e: float = Verrow.Verrow_Percentage(unit, balance, goal, loss, 'u', True)\n"
        "wrong: float = exact_chance(unit, balance, goal, 'x')\n"
    )
    report = mypy_report(script)
    assert 'host.py:11: error: Argument 4 to "exact_chance" has incompatible type "str"' in report, report
    assert "Found 1 error" in report, report
