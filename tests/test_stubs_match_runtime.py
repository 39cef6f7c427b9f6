"""The installed stub packages describe both modules as they are at run time."""

from __future__ import annotations

import pytest

from support.interpreters import VIRTUAL_HOST, fresh_ui, mypy_report

pytest.importorskip("mypy")


def test_stubtest_finds_no_difference(fresh, tmp_path):
    ui = fresh_ui(tmp_path / "ui")
    r = fresh(
        f"""
        import sys
        sys._MEIPASS = {str(ui)!r}      # Verrowpatch patches this copy when stubtest imports it
        from mypy import stubtest
        sys.exit(stubtest.test_stubs(stubtest.parse_options(["Verrow", "Verrowpatch"])))
    """,
        env={"MYPYPATH": str(VIRTUAL_HOST)},
        cwd=str(tmp_path),
    )
    assert r.returncode == 0, r.stdout + r.stderr
    assert "Success: no issues found in 2 modules" in r.stdout


def test_stubs_type_check_a_host_call(tmp_path):
    script = tmp_path / "host.py"
    script.write_text(
        "import Verrow\n"
        "from typing import Literal\n"
        "unit, chance = Verrow.Verrow_Optimal_Base_Unit('C', 'T', 'EUR', 100, 10, 50, 'me')\n"
        "p: float = Verrow.Verrow_Percentage(1, 100, 10, 50, 'me', True)\n"
        "answer: Literal['yes', 'no'] = Verrow.Verrow_Simulator(1, 100, 10, 50)\n"
        "bad: int = Verrow.Verrow_Simulator(1, 100, 10, 50)\n"
    )
    report = mypy_report(script)
    assert (
        "host.py:6: error: Incompatible types in assignment (expression has type \"Literal['yes', 'no']\"" in report
    ), report
    assert "Found 1 error" in report


def test_stubs_take_the_numbers_that_each_function_takes(tmp_path):
    # the simulator and the percentage keep Decimal and Fraction amounts; the live play's stakes
    # and the table's chips are floats, which do not mix with Decimal
    script = tmp_path / "amounts.py"
    script.write_text(
        "from decimal import Decimal\n"
        "from fractions import Fraction\n"
        "import Verrow\n"
        "p: float = Verrow.Verrow_Percentage(Decimal('0.1'), Decimal(100), 10, Decimal(50), 'me', True)\n"
        "a = Verrow.Verrow_Simulator(Fraction(1, 10), 100.0, Fraction(10), 50)\n"
        "u, q = Verrow.Verrow_Optimal_Base_Unit('C', 'T', 'EUR', 100, Fraction(10), 50.0, 'me')\n"
        "chip: float = u\n"
        "Verrow.Verrow_Strategy('C', 'T', 'EUR', 0.1, 100, 10, 50, 0, 'me@example.org', 'v', False)\n"
        "Verrow.Verrow_Strategy('C', 'T', 'EUR', Decimal('0.1'), 100, 10, 50, 0, 'me@example.org', 'v', False)\n"
        "Verrow.Verrow_Optimal_Base_Unit('C', 'T', 'EUR', Decimal(100), 10, 50, 'me')\n"
    )
    report = mypy_report(script)
    assert 'amounts.py:9: error: Argument 4 to "Verrow_Strategy" has incompatible type "Decimal"' in report, report
    assert 'amounts.py:10: error: Argument 4 to "Verrow_Optimal_Base_Unit" has incompatible type "Decimal"' in report, (
        report
    )
    assert "Found 2 errors" in report, report


@pytest.mark.parametrize(
    "name, signature",
    [
        ("read_data_from_file", "(file_path, /)"),
        ("process_verrow_data", "(data, /)"),
    ],
)
def test_one_argument_functions_show_their_parameter(verrow, name, signature):
    # what stubtest compares with the stubs; Python 3.13 would make up (self, object, /)
    import inspect

    assert str(inspect.signature(getattr(verrow, name))) == signature
