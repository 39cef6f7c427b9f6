"""Plays at the virtual table: the strategy's balance against the table's own chip ledger."""

from __future__ import annotations

import email
import json
from pathlib import Path

import pytest

import Live_Graph
import virtual_clock
import Wheelhand


@pytest.fixture
def table_out(tmp_path, monkeypatch, verrow):
    monkeypatch.setattr(Wheelhand, "OUTPUT_DIR", str(tmp_path))
    monkeypatch.setattr(Live_Graph, "OUTPUT_DIR", str(tmp_path))
    monkeypatch.setattr(verrow, "time", virtual_clock)
    for name in ("saved_balances", "saved_records", "sent_mails"):
        monkeypatch.setattr(Wheelhand, name, [])
    return tmp_path


OPTIONS = [
    ["mode 1", "dozens", [1, 1, 2, 3, 5, 8], "ftw", 0, 0],
    ["mode 1", "columns", [1, 2, 3], "second", 2, 4],
    ["mode 1", "dozens", [1, 1, 2, 3, 5, 8, 13, 21], "third", 0, 3],
    ["mode 2", [1, 1, 2, 3, 5, 8], "ftw", 0, 0],
    ["mode 2", [1, 2, 4], "d2c3", 1, 2],
    ["mode 2", [0.2, 1, 1.4], "d1c1", 0, 0],
]


@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: "-".join(map(str, o[:1] + o[2:4] if o[0] == "mode 2" else o[:2] + o[3:4])))
@pytest.mark.parametrize("seed", [1, 7, 2026])
def test_final_balance_equals_the_ledger(verrow, table_out, options, seed):
    table = Wheelhand.open_table("Virtual Casino", "Table 1", seed=seed, balance_cents=50_000)
    verrow.Verrow_Strategy("Virtual Casino", "Table 1", "EUR", 0.5, 500, 40, 200, options, "player@example.org",
                           "v1", True)
    record = Wheelhand.saved_records[-1]
    final = record[6]
    assert round(final, 2) == table.balance_cents / 100
    assert table.layout == []                     # nothing left on the table
    outcome = record[7]
    assert outcome in ("Won", "Lost", "Tied", "Table Limit")
    if outcome == "Won":
        assert final >= 540
    assert table.spins_played > 0

    spins, balances = Wheelhand.saved_balances[-2:]
    assert len(spins) == len(balances) and balances[-1] == final
    mail = email.message_from_bytes(Path(Wheelhand.sent_mails[-1]).read_bytes())
    assert mail["To"] == "player@example.org" and mail["From"] == "support@verrow.example"
    assert outcome in mail["Subject"]
    chart = Live_Graph.last_graph.output_path
    assert chart and Path(chart).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    lines = (table_out / "balances.jsonl").read_text().splitlines()
    assert json.loads(lines[-1])[-1] == pytest.approx(final)


def test_table_rejects_what_a_real_table_would(verrow, table_out):
    table = Wheelhand.open_table("C", "T", seed=3, max_bets=(1, 1, 1, 1, 1, 2, 5))
    Wheelhand.click_at_base_unit("C", "T", "EUR", 1, 0, 0, "v")
    Wheelhand.click_on_twelve("C", "T", 1)
    Wheelhand.click_on_twelve("C", "T", 1)
    with pytest.raises(ValueError, match="maximum"):
        Wheelhand.click_on_twelve("C", "T", 1)
    with pytest.raises(ValueError):
        Wheelhand.click_at_base_unit("C", "T", "EUR", 3, 0, 0, "v")
    assert Wheelhand.find_best_combination("C", "T", "EUR", 3.7, "v") == {2: 1, 1: 1, 0.5: 1, 0.1: 2}
    with pytest.raises(ValueError):
        Wheelhand.find_best_combination("C", "T", "EUR", 0.05, "v")
    Wheelhand.click_at_undo("C", "T", 0, 0)
    assert table.balance_cents == 100_000 - 100


def test_fewest_chips_when_largest_first_is_not_best():
    table = Wheelhand.open_table("C", "T2", chips=(1, 3, 4))
    assert table.best_combination(6) == {3: 2}
