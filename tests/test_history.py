"""The page server's history of plays (virtual_host/history/store.py): kept in SQLite in the output
folder, one transaction per change, cut-off plays marked, an unreadable database set aside
with its log, a play that cannot be read marked and the others kept, no link followed at any
open, totals and the CSV export."""

from __future__ import annotations

import csv
import datetime as _dt
import io
import json
import os
import re
import signal
import sqlite3
import subprocess
import sys
import time

import pytest

from support.interpreters import VIRTUAL_HOST

sys.path.insert(0, str(VIRTUAL_HOST))
from history import store
from host import out_folder

SETTINGS = {
    "casino": '=HYPERLINK("x")',
    "table": "Table 1",
    "currency": "EUR",
    "base_unit": 0.5,
    "initial_balance": 500.0,
    "goal": 50.0,
    "max_loss": 200.0,
}
MODE1 = ["mode 1", "dozens", [1.0, 1.0, 2.0, 3.0, 5.0, 8.0], "ftw", 0, 0]
MODE2 = ["mode 2", [1.0, 2.0], "d2c3", 1, 4]


def ended(outcome, net, chance=None):
    return {
        "state": "done",
        "outcome": outcome,
        "reason": "goal reached" if outcome == "Won" else "x",
        "final_balance": 500 + net,
        "net": net,
        "spins": 12,
        "table_time": "00:06:00",
        "chance_at_start": chance,
    }


def test_plays_totals_and_export(tmp_path):
    h = store.History(tmp_path)
    h.record_start(1, SETTINGS, MODE1, chance_at_start=74.72, expected_result=-4.08)
    h.record_end(1, ended("Won", 50.5), {"record": "records.csv", "chart": "Verrow_chart_1.png"})
    h.record_start(2, SETTINGS, MODE2, chance_at_start=40.0, expected_result=-10.0)
    h.record_end(2, ended("Table Limit", -120.25), {})
    h.record_start(3, SETTINGS, MODE1)
    plays = h.plays()
    assert [p["play"] for p in plays] == [1, 2, 3] and [p["state"] for p in plays] == ["done", "done", "playing"]
    assert plays[0]["configuration"] == (
        "base unit 0.5 EUR, starting balance 500, goal 50, loss limit 200; mode 1, "
        "dozens, ftw; progression 1, 1, 2, 3, 5, 8; wait 0; reset none"
    )
    assert plays[0]["files"] == {"record": "/plays/1/records.csv", "chart": "/plays/1/Verrow_chart_1.png"}
    assert plays[0]["record_page"] == "/plays/1/record" and "record_page" not in plays[1]
    assert h.totals() == {
        "plays": 3,
        "unreadable": 0,
        "ended": 2,
        "won": 1,
        "net": -69.75,
        "currency": "EUR",
        "with_odds": 2,
        "won_with_odds": 1,
        "net_with_odds": -69.75,
        "expected_won": pytest.approx(1.1472),
        "expected_net": -14.08,
    }
    data = store.export_answer(h)
    assert data.startswith("\ufeff".encode())  # a byte-order mark: a spreadsheet reads it as UTF-8
    rows = list(csv.reader(io.StringIO(data.decode("utf-8-sig"))))
    assert rows[0] == list(store.EXPORT_HEADINGS.values()) and len(rows) == 4
    assert rows[0][:3] == ["Play", "State", "Started (ISO 8601)"] and "Outcome (as the host recorded it)" in rows[0]
    first = dict(zip(store.EXPORT_COLUMNS, rows[1]))
    assert first["casino"] == '\'=HYPERLINK("x")'  # a formula is made text
    assert (first["base_unit"], first["net"], first["chance_at_start"], first["progression"]) == (
        "0.50",
        "50.50",
        "74.72",
        "1 1 2 3 5 8",
    )  # numbers stay numbers, money to the cent
    second = dict(zip(store.EXPORT_COLUMNS, rows[2]))
    assert (second["net"], second["final_balance"], second["expected_result"]) == ("-120.25", "379.75", "-10.00")
    assert second["outcome"] == "Table Limit"  # the host's word, as recorded
    assert _dt.datetime.fromisoformat(first["started"]).utcoffset() is not None  # ISO 8601, with its offset
    assert second["target"] == "d2c3" and dict(zip(store.EXPORT_COLUMNS, rows[3]))["outcome"] == ""


def _sql(value):
    """`value` as JSON in an SQL string literal."""
    return "'" + json.dumps(value).replace("'", "''") + "'"


# Stored values that the history cannot read, and the part of the play that each spoils.
SPOILT = [
    ("options", "'not JSON'", "stored options: JSONDecodeError"),
    ("options", "'[]'", "stored options: ValueError: not an option list"),
    ("options", """'["mode 3", "dozens", [1], "ftw", 0, 0]'""", "stored options: ValueError: not an option list"),
    ("options", """'["mode 1", "dozens", ["x"], "ftw", 0, 0]'""", "stored options: ValueError: could not convert"),
    ("settings", """'{"casino": "c"}'""", "stored settings: KeyError: 'table'"),
    ("settings", "'[1, 2]'", "stored settings: TypeError: not an object"),
    ("files", "'{\"record\": 5}'", "stored files: TypeError: not an object of names"),
    ("net", "'lots'", "stored net: TypeError: not a number"),
    ("started", "x'ff00'", "stored started: TypeError: not text"),
    ("outcome", "CAST(x'c328' AS TEXT)", "stored outcome: TypeError: not text"),
    # numbers that no play stores: beyond any float, not finite, or past the largest amount
    ("settings", _sql({**SETTINGS, "base_unit": 10**400}), "stored settings: NotStorable: an integer is not a finite"),
    ("settings", _sql({**SETTINGS, "goal": float("inf")}), "stored settings: NotStorable: Infinity is not a finite"),
    ("options", """'["mode 1", "dozens", [1e400], "ftw", 0, 0]'""", "stored options: NotStorable: inf is not a finite"),
    ("final_balance", "9e999", "stored final_balance: NotStorable: inf is not a finite number"),
    ("net", "-1e300", "stored net: NotStorable: -1e+300 is not a finite number"),
    ("spins", str(2**62), "stored spins: NotStorable: an integer is not a finite number"),
    # file names that climb out of the play's folder
    ("files", _sql({"record": "../../../x.csv"}), "stored files: ValueError: '../../../x.csv' is not a name below"),
    ("files", _sql({"record": "/etc/hostname"}), "stored files: ValueError: '/etc/hostname' is not a name below"),
]


@pytest.mark.parametrize("column, value, fault", SPOILT, ids=[f"{c}={v}" for c, v, _ in SPOILT])
def test_a_play_that_cannot_be_read_is_marked_and_the_others_kept(tmp_path, column, value, fault):
    h = store.History(tmp_path)
    for number, net in ((1, 50.0), (2, -20.0), (3, 10.0)):
        h.record_start(number, SETTINGS, MODE1, chance_at_start=50.0, expected_result=1.0)
        h.record_end(number, ended("Won" if net > 0 else "Table Limit", net), {"record": "records.csv"})
    with sqlite3.connect(tmp_path / store.FILE_NAME) as db:
        db.execute(f"UPDATE plays SET {column} = {value} WHERE number = 2")
    db.close()
    answer = store.history_answer(h)
    json.dumps(answer, allow_nan=False)  # the page's JSON
    plays = answer["plays"][::-1]  # the page's are newest first
    assert [(p["play"], p["state"]) for p in plays] == [(1, "done"), (2, "unreadable"), (3, "done")]
    assert plays[1]["unreadable"].startswith(fault) and "unreadable" not in plays[0]
    assert plays[1]["configuration"] is None and plays[1]["net"] is None
    assert plays[1]["files"] == ({} if column == "files" else {"record": "/plays/2/records.csv"})
    assert plays[2]["configuration"] == plays[0]["configuration"]
    totals = h.totals()
    assert (totals["plays"], totals["unreadable"], totals["ended"], totals["net"]) == (3, 1, 2, 60.0)
    rows = list(csv.reader(io.StringIO(store.export_answer(h).decode("utf-8-sig"))))
    assert rows[0] == list(store.EXPORT_HEADINGS.values()) and rows[0][-1] == "Cannot be read"
    assert [row[:2] for row in rows[1:]] == [["1", "done"], ["2", "unreadable"], ["3", "done"]]
    assert rows[2][-1].startswith(fault) and rows[1][-1] == rows[3][-1] == ""
    assert rows[2][3:-1] == [""] * (len(rows[0]) - 4)  # nothing of it but its number, mark and start
    third = dict(zip(store.EXPORT_COLUMNS, rows[3]))
    assert (third["net"], third["progression"], third["casino"]) == ("10.00", "1 1 2 3 5 8", '\'=HYPERLINK("x")')
    assert h.files_of(2) == ({} if column == "files" else {"record": "records.csv"})


def test_every_amount_is_shown_with_its_digits(tmp_path):
    """What the play played, in the configuration and the export: no digit rounded away."""
    h = store.History(tmp_path)
    settings = {**SETTINGS, "initial_balance": 12345.67, "goal": 1234.56, "max_loss": 12345.67}
    h.record_start(1, settings, ["mode 1", "dozens", [1.0, 2.25, 1234567.0], "ftw", 0, 0])
    assert h.plays()[0]["configuration"] == (
        "base unit 0.5 EUR, starting balance 12,345.67, goal 1,234.56, loss limit 12,345.67; mode 1, "
        "dozens, ftw; progression 1, 2.25, 1,234,567; wait 0; reset none"
    )
    row = dict(
        zip(store.EXPORT_COLUMNS, list(csv.reader(io.StringIO(store.export_answer(h).decode())))[1], strict=True)
    )
    assert row["progression"] == "1 2.25 1234567" and row["initial_balance"] == "12345.67"


def test_a_restart_keeps_the_plays_and_marks_a_cut_off_one(tmp_path):
    h = store.History(tmp_path)
    h.record_start(1, SETTINGS, MODE1)
    h.record_end(1, ended("Won", 50), {})
    h.record_start(2, SETTINGS, MODE1)  # the server ends while play 2 runs
    again = store.History(tmp_path)
    assert [(p["play"], p["state"]) for p in again.plays()] == [(1, "done"), (2, "cut_off")]
    assert again.last_number() == 2
    again.clear()
    assert again.plays() == [] and again.totals()["plays"] == 0
    assert store.History(tmp_path).last_number() == 2  # numbers are never given twice


def test_a_clear_keeps_the_play_that_runs(tmp_path):
    """The play under way when the history is cleared is the player's next entry: its end is
    recorded, and counted."""
    h = store.History(tmp_path)
    h.record_start(1, SETTINGS, MODE1)
    h.record_end(1, ended("Won", 50), {})
    h.record_start(2, SETTINGS, MODE2)
    h.clear()
    h.record_end(2, ended("Table Limit", -20), {})
    assert [(p["play"], p["state"], p["net"]) for p in h.plays()] == [(2, "done", -20)]
    assert (h.totals()["plays"], h.totals()["net"]) == (1, -20)


def test_an_unreadable_database_is_set_aside_never_deleted(tmp_path):
    (tmp_path / store.FILE_NAME).write_bytes(b"not a database, but a player's file " * 100)
    said = []
    h = store.History(tmp_path, say=said.append)
    aside = [p for p in tmp_path.iterdir() if p.name.startswith(store.FILE_NAME + ".unreadable-")]
    assert len(aside) == 1 and aside[0].read_bytes() == b"not a database, but a player's file " * 100
    assert len(said) == 1 and str(aside[0]) in said[0] and "could not be read" in said[0]
    h.record_start(1, SETTINGS, MODE1)
    assert [p["play"] for p in store.History(tmp_path).plays()] == [1]


def test_an_unreadable_database_is_set_aside_with_its_log_and_index(tmp_path):
    """A database in WAL mode whose main file cannot be read: its write-ahead log and index go
    with it, so the new history neither takes up the old log nor deletes it (SQLite removes the
    log beside a database without pages)."""
    theirs = tmp_path / "wal"
    theirs.mkdir()
    writer = sqlite3.connect(theirs / "x.sqlite3")
    writer.execute("PRAGMA journal_mode=WAL")
    writer.execute("PRAGMA wal_autocheckpoint=0")
    writer.execute("CREATE TABLE t (x)")
    writer.executemany("INSERT INTO t VALUES (?)", [("a row of the old database",)] * 50)
    writer.commit()
    writer.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    writer.execute("UPDATE t SET x = ?", ("a row committed to the log",))  # the log holds its page, not page 1
    writer.commit()
    out = tmp_path / "out"
    out.mkdir()
    companions = {}
    for suffix in ("-wal", "-shm"):  # copied while the writer holds them, as a server killed mid-play leaves them
        companions[suffix] = (theirs / f"x.sqlite3{suffix}").read_bytes()
        (out / f"{store.FILE_NAME}{suffix}").write_bytes(companions[suffix])
    writer.close()
    (out / store.FILE_NAME).write_bytes(b"not a database " * 100)
    said = []
    h = store.History(out, say=said.append)
    aside = sorted(p.name for p in out.iterdir() if p.name.startswith(store.FILE_NAME + ".unreadable-"))
    main = out / aside[0]
    assert aside == [main.name, main.name + "-shm", main.name + "-wal"] and str(main) in said[0]
    assert main.read_bytes() == b"not a database " * 100
    assert (out / (main.name + "-wal")).read_bytes() == companions["-wal"]  # the index is SQLite's to rewrite
    h.record_start(1, SETTINGS, MODE1)
    assert [p["play"] for p in store.History(out).plays()] == [1]
    assert not os.path.lexists(out / f"{store.FILE_NAME}-wal") or (
        (out / f"{store.FILE_NAME}-wal").read_bytes() != companions["-wal"]
    )


@pytest.mark.skipif(os.name == "nt", reason="symbolic links need rights on Windows")
def test_a_name_taken_by_a_dangling_link_is_not_taken_for_the_set_aside_database(tmp_path, monkeypatch):
    import datetime

    class Clock(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return cls(2026, 12, 26, 7, 0, 0)

    monkeypatch.setattr(store._dt, "datetime", Clock)
    taken = tmp_path / f"{store.FILE_NAME}.unreadable-20261226-070000-wal"
    taken.symlink_to(tmp_path / "nowhere")
    (tmp_path / store.FILE_NAME).write_bytes(b"not a database " * 100)
    store.History(tmp_path, say=lambda line: None)
    assert (tmp_path / f"{store.FILE_NAME}.unreadable-20261226-070000-1").read_bytes() == b"not a database " * 100
    assert taken.is_symlink() and not (tmp_path / f"{store.FILE_NAME}.unreadable-20261226-070000").exists()


WRITER = """
import sys
sys.path.insert(0, sys.argv[2])
from history import store
from host import out_folder
h = store.History(__import__("pathlib").Path(sys.argv[1]))
settings = {"casino": "c" * 5000, "table": "t", "currency": "EUR", "base_unit": 0.5, "initial_balance": 500.0,
            "goal": 50.0, "max_loss": 200.0}
n = h.last_number()
print("ready", flush=True)
while True:
    n += 1
    h.record_start(n, settings, ["mode 1", "dozens", [1.0] * 200, "ftw", 0, 0], 50.0, -1.0)
    h.record_end(n, {"state": "done", "outcome": "Won", "reason": "goal reached", "final_balance": 550.0,
                     "net": 50.0, "spins": n, "table_time": "00:01:00"}, {"record": "records.csv"})
"""


@pytest.mark.skipif(not hasattr(signal, "SIGKILL"), reason="needs SIGKILL")
def test_a_busy_database_is_not_set_aside(tmp_path, monkeypatch):
    h = store.History(tmp_path)
    h.record_start(1, SETTINGS, MODE1)
    monkeypatch.setattr(store.History, "busy_seconds", 0.1)
    other = sqlite3.connect(tmp_path / store.FILE_NAME)
    other.execute("BEGIN EXCLUSIVE")  # another writer holds it: busy, not unreadable
    try:
        with pytest.raises(sqlite3.OperationalError, match="locked"):
            store.History(tmp_path, say=pytest.fail)
    finally:
        other.rollback()
        other.close()
    assert [p.name for p in tmp_path.iterdir() if ".unreadable-" in p.name] == []
    assert [p["play"] for p in store.History(tmp_path).plays()] == [1]


def test_a_kill_mid_write_loses_and_tears_nothing(tmp_path):
    """A writer killed at some moment of its writes: every play it recorded is whole, the last
    one either ended or cut off, and the database opens."""
    for delay in (0.15, 0.4, 0.7):
        out = tmp_path / str(delay)
        out.mkdir()
        proc = subprocess.Popen(
            [sys.executable, "-c", WRITER, str(out), str(VIRTUAL_HOST)], stdout=subprocess.PIPE, text=True
        )
        assert proc.stdout.readline() == "ready\n"
        time.sleep(delay)
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
        proc.stdout.close()
        plays = store.History(out).plays()
        assert plays and [p["play"] for p in plays] == list(range(1, len(plays) + 1))
        for p in plays[:-1]:
            assert p["state"] == "done" and p["spins"] == p["play"] and len(p["settings"]["casino"]) == 5000
        assert plays[-1]["state"] in ("done", "cut_off")
        assert plays[-1]["state"] == "cut_off" or plays[-1]["spins"] == plays[-1]["play"]


def _another_database(path):
    """A database of someone else's that the history would take for its own."""
    other = store.History(path.parent)
    other.record_start(7, SETTINGS, MODE1)
    (path.parent / store.FILE_NAME).rename(path)
    return path.read_bytes()


def _plant(out, name, kind, target):
    path = out / name
    if os.path.lexists(path):
        path.unlink()
    if kind == "symbolic":
        path.symlink_to(target)
    else:
        os.link(target, path)


@pytest.mark.skipif(os.name == "nt", reason="links need rights on Windows")
@pytest.mark.parametrize("name", [store.FILE_NAME, store.FILE_NAME + "-journal", store.FILE_NAME + "-wal"])
@pytest.mark.parametrize("kind", ["symbolic", "hard"])
def test_a_link_planted_in_the_historys_place_is_refused_at_every_open(tmp_path, name, kind):
    """The database and its journals, turned into links while the server runs: every later
    call is refused and the linked file is left as it was."""
    (tmp_path / "elsewhere").mkdir()
    target = tmp_path / "elsewhere" / "theirs.sqlite3"
    kept = _another_database(target)
    out = tmp_path / "out"
    h = store.History(out)
    h.record_start(1, SETTINGS, MODE1)
    _plant(out, name, kind, target)
    for call in (h.plays, h.last_number, lambda: h.record_start(2, SETTINGS, MODE1), h.clear):
        with pytest.raises(out_folder.NotAFolder, match=f"{name}(: Too many levels of symbolic links| is not a file)"):
            call()
    assert target.read_bytes() == kept
    (out / name).unlink()
    if name == store.FILE_NAME:
        return
    assert [p["play"] for p in h.plays()] == [1]  # the history itself was not touched


@pytest.mark.skipif(os.name == "nt", reason="links need rights on Windows")
@pytest.mark.parametrize("kind", ["symbolic", "hard"])
def test_a_linked_history_is_refused_at_start_and_not_set_aside(tmp_path, kind):
    target = tmp_path / "theirs.sqlite3"
    kept = _another_database(target)
    out = tmp_path / "out"
    out.mkdir()
    _plant(out, store.FILE_NAME, kind, target)
    with pytest.raises(
        out_folder.NotAFolder, match="history.sqlite3(: Too many levels of symbolic links| is not a file)"
    ):
        store.History(out, say=pytest.fail)
    assert sorted(p.name for p in out.iterdir()) == [store.FILE_NAME] and target.read_bytes() == kept


@pytest.mark.skipif(os.name == "nt", reason="links need rights on Windows")
def test_a_history_replaced_by_a_link_as_it_opens_is_refused(tmp_path, monkeypatch):
    """The name swapped for a link after its check, before SQLite opens it."""
    target = tmp_path / "theirs.sqlite3"
    kept = _another_database(target)
    out = tmp_path / "out"
    h = store.History(out)
    real = sqlite3.connect

    def swapped_first(path, *args, **kwargs):
        (out / store.FILE_NAME).rename(out / "moved.sqlite3")
        (out / store.FILE_NAME).symlink_to(target)
        return real(path, *args, **kwargs)

    monkeypatch.setattr(sqlite3, "connect", swapped_first)
    with pytest.raises(out_folder.NotAFolder, match="is not a file of this run's .it was replaced as it opened"):
        h.record_start(1, SETTINGS, MODE1)
    assert target.read_bytes() == kept


@pytest.mark.parametrize(
    "call",
    [
        lambda h: h.record_start(1, {**SETTINGS, "goal": float("nan")}, MODE1),
        lambda h: h.record_start(1, SETTINGS, ["mode 1", "dozens", [float("inf")], "ftw", 0, 0]),
        lambda h: h.record_start(1, SETTINGS, MODE1, chance_at_start=50.0, expected_result=float("-inf")),
        lambda h: h.record_end(1, ended("Won", 10**400), {}),
    ],
    ids=["settings", "options", "expected_result", "net"],
)
def test_a_number_that_no_play_has_is_refused_at_write(tmp_path, call):
    h = store.History(tmp_path)
    h.record_start(1, SETTINGS, MODE1)
    with pytest.raises(store.NotStorable, match="is not a finite number"):
        call(h)
    assert issubclass(store.NotStorable, store.ERRORS)  # the table's start and end say so, as any fault of the history
    assert [(p["play"], p["state"]) for p in h.plays()] == [(1, "playing")]


def test_an_end_the_database_refuses_is_kept_shown_and_written_later(tmp_path, monkeypatch):
    """Another writer holds the database as a play ends: the end is refused, kept beside the
    database, shown as it is, and written by the next call once the database is free, or by
    the next history's start on the folder."""
    monkeypatch.setattr(store.History, "busy_seconds", 0.1)
    for later in ("the next call", "the next start"):
        out = tmp_path / later.replace(" ", "_")
        h = store.History(out)
        h.record_start(1, SETTINGS, MODE1, chance_at_start=50.0)
        other = sqlite3.connect(out / store.FILE_NAME)
        other.execute("BEGIN IMMEDIATE")  # holds the write lock; readers go on
        try:
            with pytest.raises(sqlite3.OperationalError, match="locked"):
                h.record_end(1, ended("Won", 50.0), {"record": "records.csv"}, expected_result=-4.0)
            shown = h.plays()[0]
            assert (shown["state"], shown["net"], shown["chance_at_start"], shown["expected_result"]) == (
                "done",
                50.0,
                50.0,
                -4.0,
            )
            assert h.files_of(1) == {"record": "records.csv"}
            assert (out / store.PENDING).exists()
        finally:
            other.rollback()
            other.close()
        if later == "the next call":
            assert h.last_number() == 1 and not h.pending
        else:
            said = []
            h = store.History(out, say=said.append)
            assert said == ["history: writing the ends of plays 1, which the database refused before"]
        with sqlite3.connect(out / store.FILE_NAME) as db:
            stored = db.execute("SELECT state, net, chance_at_start, expected_result FROM plays").fetchall()
        db.close()
        assert stored == [("done", 50.0, 50.0, -4.0)] and not (out / store.PENDING).exists()


# --- the database's form, its counter, paged reads, the export as it is read ----------------------
# The history's form before it was numbered: its database as a server of then left it.
VERSION_0 = """
CREATE TABLE plays (number INTEGER PRIMARY KEY, state TEXT NOT NULL, started TEXT NOT NULL, settings TEXT NOT NULL,
    options TEXT NOT NULL, chance_at_start REAL, expected_result REAL, outcome TEXT, reason TEXT, final_balance REAL,
    net REAL, spins INTEGER, table_time TEXT, error TEXT, files TEXT NOT NULL DEFAULT '{}');
CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
"""


def _version_0(out, plays=1):
    out.mkdir(exist_ok=True)
    with sqlite3.connect(out / store.FILE_NAME) as db:
        db.executescript(VERSION_0)
        for n in range(1, plays + 1):
            db.execute(
                "INSERT INTO plays (number, state, started, settings, options, outcome, net, spins, files) "
                "VALUES (?, 'done', '2026-12-01T10:00:00', ?, ?, 'Won', 5.0, 3, '{\"record\": \"records.csv\"}')",
                (n, json.dumps(SETTINGS), json.dumps(MODE1)),
            )
        db.execute("INSERT INTO counters VALUES ('last_play', ?)", (plays + 4,))
    db.close()


def test_an_older_history_is_brought_to_this_form_and_kept_as_it_was(tmp_path):
    _version_0(tmp_path, plays=2)
    said = []
    h = store.History(tmp_path, say=said.append)
    backup = tmp_path / store.BACKUP.format(version=0)
    assert said == [
        f"history: {tmp_path / store.FILE_NAME} was of an earlier form (version 0); it is kept as {backup}, "
        f"and the history is now of version {store.VERSION}"
    ]
    for path, version, tables in ((backup, 0, 2), (tmp_path / store.FILE_NAME, store.VERSION, 3)):
        with sqlite3.connect(path) as db:
            assert db.execute("PRAGMA user_version").fetchone()[0] == version
            assert db.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'").fetchone()[0] == tables
            assert db.execute("SELECT COUNT(*) FROM plays").fetchone()[0] == 2
        db.close()
    assert [(p["play"], p["net"]) for p in h.plays()] == [(1, 5.0), (2, 5.0)] and h.last_number() == 6
    h.clear()  # the new form's own: a cleared play's files stay served
    assert h.files_of(2) == {"record": "records.csv"}
    store.History(tmp_path, say=pytest.fail)  # brought over once
    assert sorted(p.name for p in tmp_path.iterdir() if "backup" in p.name) == [backup.name]


def test_plays_cleared_before_version_1_get_their_files_from_the_folders_list(tmp_path):
    """A clear of version 0 deleted its plays' rows, file names and all; the folder's list of
    the files the server wrote still names them, so the migration keeps them as cleared plays'."""
    _version_0(tmp_path, plays=3)
    with sqlite3.connect(tmp_path / store.FILE_NAME) as db:
        db.execute("DELETE FROM plays WHERE number IN (1, 2)")  # cleared then
    db.close()
    listed = [
        "ui/index.html",
        "plays/1/records.csv",
        "plays/1/Verrow_chart_1.png",
        "plays/1/Verrow_chart_2.png.partial",  # set aside after a cut: not a file of the play
        "plays/1/mail/Verrow_1.eml",
        "plays/1/Verrow_chart_2.png",  # of two charts, the later one (the play's wind-up keeps the last)
        "plays/3/Verrow_chart_1.png",  # play 3 is still in the history: its own names stay
    ]
    (tmp_path / "ui_server_files.jsonl").write_text("".join(json.dumps({"file": f}) + "\n" for f in listed))
    said = []
    h = store.History(tmp_path, say=said.append)
    assert said[1:] == [
        "history: the files of plays 1, cleared before version 1, are taken from ui_server_files.jsonl; "
        "their links answer again"
    ]
    assert h.files_of(1) == {"record": "records.csv", "chart": "Verrow_chart_2.png", "mail": "mail/Verrow_1.eml"}
    assert h.files_of(2) is None and h.files_of(3) == {"record": "records.csv"}
    assert [p["play"] for p in h.plays()] == [3]  # cleared: still out of the list
    store.History(tmp_path, say=pytest.fail)  # taken once, with the migration


@pytest.mark.parametrize(
    "script, fault",
    [
        (
            "CREATE TABLE plays (number INTEGER PRIMARY KEY, state TEXT); CREATE TABLE counters (name, value);",
            "its table 'plays' has no column 'chance_at_start', 'error', 'expected_result', 'files'",
        ),
        ("CREATE TABLE recipes (name TEXT);", "it has no table 'plays'"),
        (VERSION_0 + "PRAGMA user_version = 7;", "is a history of a later version of this server (version 7; this one"),
    ],
    ids=["columns", "tables", "later"],
)
def test_a_database_that_is_not_a_history_of_this_form_is_refused_naming_why(tmp_path, script, fault):
    with sqlite3.connect(tmp_path / store.FILE_NAME) as db:
        db.executescript(script)
    db.close()
    before = (tmp_path / store.FILE_NAME).read_bytes()
    with pytest.raises(store.WrongSchema, match=re.escape(fault)):
        store.History(tmp_path, say=pytest.fail)
    assert issubclass(store.WrongSchema, store.ERRORS)
    assert (tmp_path / store.FILE_NAME).read_bytes() == before and sorted(os.listdir(tmp_path)) == [store.FILE_NAME]


@pytest.mark.parametrize("damage", ["'lots'", "1.5", "x'00'", "-3", str(2**62)])
def test_a_damaged_counter_of_play_numbers_is_set_again_from_the_plays(tmp_path, damage):
    h = store.History(tmp_path)
    for n in (1, 2, 3):
        h.record_start(n, SETTINGS, MODE1)
        h.record_end(n, ended("Won", 5.0), {"record": "records.csv"})
    h.clear()  # only the cleared plays' files know play 3 now
    with sqlite3.connect(tmp_path / store.FILE_NAME) as db:
        db.execute(f"UPDATE counters SET value = {damage}")
    db.close()
    said = []
    again = store.History(tmp_path, say=said.append)
    assert len(said) == 1 and "is not a count; it is set again from the plays recorded here (3)" in said[0]
    assert again.last_number() == 3


def test_a_cut_off_play_keeps_its_course_up_to_its_last_recorded_spin(tmp_path):
    h = store.History(tmp_path)
    h.record_start(1, SETTINGS, MODE1)
    h.record_progress(1, 184, 480.5, -19.5)
    h.record_progress(1, 185, 479.5, -20.5)
    play = store.History(tmp_path).plays()[0]
    assert (play["state"], play["spins"], play["final_balance"], play["net"]) == ("cut_off", 185, 479.5, -20.5)
    again = store.History(tmp_path)
    again.record_progress(1, 999, 1.0, -499.0)  # an ended (or cut-off) play's course is not changed
    assert again.plays()[0]["spins"] == 185


def test_a_clear_says_how_many_it_forgot_and_their_files_stay_served(tmp_path):
    h = store.History(tmp_path)
    for n in (1, 2):
        h.record_start(n, SETTINGS, MODE1)
        h.record_end(n, ended("Won", 5.0), {"record": "records.csv"} if n == 1 else {})
    h.record_start(3, SETTINGS, MODE1)
    answer = store.clear_answer(h, {})
    assert answer["cleared"] == 2 and [p["play"] for p in answer["plays"]] == [3]
    assert h.files_of(1) == {"record": "records.csv"} and h.files_of(2) is None and h.files_of(4) is None


def test_the_history_is_read_a_page_at_a_time_newest_first_in_one_read(tmp_path, monkeypatch):
    h = store.History(tmp_path)
    other = {**SETTINGS, "goal": 60.0}
    for n in range(1, 121):
        h.record_start(n, other if n % 3 == 0 else SETTINGS, MODE1, chance_at_start=50.0, expected_result=-1.0)
        h.record_end(n, ended("Won" if n % 2 else "Table Limit", 10.0 if n % 2 else -20.0), {})
    h.record_start(121, SETTINGS, MODE2)
    connections = []
    real = store.History._connect
    monkeypatch.setattr(store.History, "_connect", lambda self: connections.append(1) or real(self))
    first = store.history_answer(h)
    assert len(connections) == 1  # plays, count, totals and groups from one read
    assert [p["play"] for p in first["plays"]] == list(range(121, 71, -1))
    assert first["page"] == {"number": 1, "pages": 3, "size": 50, "count": 121, "first": 1, "last": 50}
    third = store.history_answer(h, 3)
    assert [p["play"] for p in third["plays"]] == list(range(21, 0, -1)) and third["page"]["first"] == 101
    assert store.history_answer(h, 9)["page"]["number"] == 3  # past the last: the last
    assert first["totals"]["plays"] == 121 and first["totals"]["ended"] == 120
    groups = {g["group"]: g for g in first["groups"]}
    assert [g["group"] for g in first["groups"]] == [3, 2, 1]  # newest first, numbered by their first play
    assert (groups[1]["plays"], groups[1]["ended"], groups[1]["won"], groups[1]["net"]) == (80, 80, 40, -400.0)
    assert (groups[2]["plays"], groups[2]["won"], groups[2]["net"]) == (40, 20, -200.0)
    assert "goal 60" in groups[2]["configuration"] and groups[3]["plays"] == 1 and groups[3]["ended"] == 0
    assert {p["play"]: p["group"] for p in first["plays"][:3]} == {121: 3, 120: 2, 119: 1}


def test_the_export_is_read_a_batch_at_a_time_and_holds_no_read_open(tmp_path, monkeypatch):
    h = store.History(tmp_path)
    for n in range(1, 6):
        h.record_start(n, SETTINGS, MODE1)
        h.record_end(n, ended("Won", 5.0), {})
    whole = store.export_answer(h)
    chunks = h.export_chunks(batch=2)
    parts = [next(chunks), next(chunks)]
    monkeypatch.setattr(store.History, "busy_seconds", 0.1)
    h.record_start(6, SETTINGS, MODE1)  # a write between two batches is not kept waiting
    parts.extend(chunks)
    assert len(parts) == 4  # the columns, then three batches of at most two
    rows = list(csv.reader(io.StringIO(b"".join(parts).decode("utf-8-sig"))))
    assert [row[0] for row in rows[1:]] == ["1", "2", "3", "4", "5", "6"]
    assert b"".join(parts).startswith(whole)
