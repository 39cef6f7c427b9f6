"""No crash from any object that a host can hand over: odd objects at every call site."""

from __future__ import annotations

import ast
import os
from pathlib import Path

import pytest

from support.interpreters import run_fresh
from support.odd_objects import CONTROLS, SITES

EXAMPLES = 40 if os.environ.get("VERROW_SANITIZED") else 150


@pytest.mark.parametrize("site", list(SITES))
def test_odd_objects_give_a_result_or_an_exception(tmp_path, site):
    run_seed = int.from_bytes(os.urandom(4), "little")
    r = run_fresh(
        f"""
        import sys
        sys.path.insert(0, {str(Path(__file__).parent / "support")!r})
        import odd_objects
        odd_objects.main({site!r}, {EXAMPLES}, {run_seed})
    """,
        cwd=str(tmp_path),
        env={"APPDATA": str(tmp_path)},
    )
    assert r.returncode == 0, f"seed {run_seed}, exit {r.returncode}:\n{r.stderr[-4000:]}"
    summary = r.stdout.splitlines()[-1] if r.stdout else ""
    head, _, counts = summary.partition(" examples: ")
    counts, _, answer = counts.partition(" control: ")
    assert head == site, r.stdout
    assert answer == CONTROLS[site][1]  # the site answers an ordinary call in this harness
    outcomes = ast.literal_eval(counts)
    assert outcomes["result"] + outcomes["exception"] == EXAMPLES
