"""The page server's history of plays: an SQLite database in the output folder, kept across
restarts of the server on the same folder, from which the page's history, its totals and the
one CSV export of every play are read.

Each change is one transaction (a play's start, its end, a clear), so a server killed while
it writes loses nothing that was committed and leaves no half-written play.  A play that was
still running when its server ended shows as cut off once the next server opens the history.
The database is opened as every file of the output folder is (out_folder): no symbolic link
followed, a file of another name (a hard link) refused, at every open.  A database that cannot
be read is never deleted: it is renamed beside itself, named in one line on the console, and a
new one is started.  The plays' own files (record, chart, mail,
balances) stay in their folders as the host wrote them; the history names them.

The handlers at the end answer the page's requests from the request's data alone (GET
/history, GET /history/export.csv, POST /history/clear); the server checks each request as
it checks every other before it calls them.
"""

from __future__ import annotations

import contextlib
import datetime as _dt
import json
import os
import sqlite3
from collections.abc import Callable, Iterator, Mapping
from pathlib import Path
from typing import Any

import csv_rules
import out_folder
import play_pages

FILE_NAME = "history.sqlite3"
# The files SQLite keeps beside the database while it writes (the rollback journal, and the
# write-ahead log and its index of a database in WAL mode): they go where the database goes.
COMPANIONS = ("-journal", "-wal", "-shm")
# What a call of the history raises when it cannot do its work: the database's faults, the
# system's, and a database or companion that is a link or not a regular file (refused).
ERRORS = (sqlite3.Error, OSError, out_folder.NotAFolder)
SCHEMA = """
CREATE TABLE IF NOT EXISTS plays (
    number INTEGER PRIMARY KEY,
    state TEXT NOT NULL,               -- playing, stopping, done, failed, cut_off
    started TEXT NOT NULL,             -- the server's clock at the start, ISO 8601
    settings TEXT NOT NULL,            -- the table's checked settings, JSON
    options TEXT NOT NULL,             -- the option list as the strategy read it, JSON
    chance_at_start REAL,              -- percent, exact, or NULL where there are no exact odds
    expected_result REAL,              -- money, exact, from the start, or NULL
    outcome TEXT, reason TEXT, final_balance REAL, net REAL, spins INTEGER, table_time TEXT, error TEXT,
    files TEXT NOT NULL DEFAULT '{}'   -- kind -> file name in the play's folder, JSON
);
CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
"""
RUNNING = ("playing", "stopping")
# The export's columns: one row per play, numbers as numbers.
EXPORT_COLUMNS = [
    "play",
    "state",
    "started",
    "casino",
    "table",
    "currency",
    "base_unit",
    "initial_balance",
    "goal",
    "max_loss",
    "mode",
    "target",
    "progression",
    "wait",
    "reset",
    "outcome",
    "reason",
    "final_balance",
    "net",
    "spins",
    "table_time",
    "chance_at_start",
    "expected_result",
]


class History:
    """The plays of one output folder.  Every call opens the database, does its work in one
    transaction and closes it again, so any thread may call."""

    busy_seconds = 10.0  # how long a call waits for another writer of the database

    def __init__(self, out: Path, say: Callable[[str], None] = print) -> None:
        out.mkdir(parents=True, exist_ok=True)
        self.out = out
        self.path = out / FILE_NAME
        try:
            self._open()
        except sqlite3.DatabaseError as e:
            # nothing there to set aside, or a database that is busy or cannot be opened (locked, no
            # access): a fault of the folder or of the moment, not a database that cannot be read
            if not os.path.lexists(self.path) or isinstance(e, sqlite3.OperationalError):
                raise
            aside = self._set_aside()
            say(f"history: {self.path} could not be read ({e}); it is kept as {aside} and a new history is started")
            self._open()

    def _open(self) -> None:
        with self._transaction() as db:
            # Until the database is known to be readable, its close leaves its write-ahead log
            # and index alone (SQLite removes both as the last connection closes, even from a
            # database it could not read): they are set aside with it.
            db.setconfig(sqlite3.SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, True)
            check = db.execute("PRAGMA quick_check").fetchone()
            if check is None or check[0] != "ok":
                raise sqlite3.DatabaseError(f"integrity check: {check[0] if check else 'no answer'}")
            db.setconfig(sqlite3.SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, False)
            db.executescript(SCHEMA)
            # a play whose server ended while it ran was cut off: it has no end
            db.execute(f"UPDATE plays SET state = 'cut_off' WHERE state IN {RUNNING}")

    def _set_aside(self) -> Path:
        """Rename the unreadable database and its companions (its journal, write-ahead log and
        index) to the first name beside it that none of them takes; each name is renamed as it
        is, a link as a link.  The companions go first: a server ended halfway leaves the
        database beside none of them, never a new database beside the old one's log."""
        stamp = _dt.datetime.now().strftime("%Y%m%d-%H%M%S")
        n = 0
        while True:
            aside = self.path.with_name(f"{self.path.name}.unreadable-{stamp}" + (f"-{n}" if n else ""))
            if not any(os.path.lexists(f"{aside}{suffix}") for suffix in ("", *COMPANIONS)):
                break
            n += 1
        for suffix in COMPANIONS:
            companion = self.path.with_name(self.path.name + suffix)
            if os.path.lexists(companion):
                companion.rename(aside.with_name(aside.name + suffix))
        self.path.rename(aside)
        return aside

    def _connect(self) -> sqlite3.Connection:
        """A connection to the database, opened as every file of the output folder is: the
        database (made where missing) and each of its companions that is there must be a
        regular file of a single name reached through no symbolic link (NotAFolder).  SQLite
        opens the database by its name, so the name is checked again once it is open: it
        must still be the file checked before, which is held open meanwhile."""
        for suffix in COMPANIONS:
            out_folder.check_below(self.out, FILE_NAME + suffix)
        fd = out_folder.open_below(self.out, FILE_NAME, os.O_RDONLY | os.O_CREAT)
        try:
            db = sqlite3.connect(self.path, timeout=self.busy_seconds)
            try:
                now = os.stat(self.path, follow_symlinks=False)
            except OSError:
                now = None
            if now is None or not os.path.samestat(os.fstat(fd), now):
                db.close()
                raise out_folder.NotAFolder(f"{self.path} is not a file of this run's (it was replaced as it opened)")
        finally:
            os.close(fd)
        return db

    @contextlib.contextmanager
    def _transaction(self) -> Iterator[sqlite3.Connection]:
        db = self._connect()
        try:
            with db:  # one transaction: committed whole at the end, rolled back on an error
                yield db
        finally:
            db.close()

    # --- a play's start and end ----------------------------------------------------------------
    def last_number(self) -> int:
        """The highest play number ever recorded here, cleared plays included."""
        with self._transaction() as db:
            row = db.execute("SELECT MAX(number) FROM plays").fetchone()
            kept = db.execute("SELECT value FROM counters WHERE name = 'last_play'").fetchone()
        return max(row[0] or 0, kept[0] if kept else 0)

    def record_start(
        self,
        number: int,
        settings: Mapping[str, Any],
        options: list[Any],
        chance_at_start: float | None = None,
        expected_result: float | None = None,
    ) -> None:
        with self._transaction() as db:
            db.execute(
                "INSERT OR REPLACE INTO plays (number, state, started, settings, options, chance_at_start, "
                "expected_result) VALUES (?, 'playing', ?, ?, ?, ?, ?)",
                (
                    number,
                    _dt.datetime.now().isoformat(timespec="seconds"),
                    json.dumps(settings),
                    json.dumps(options),
                    chance_at_start,
                    expected_result,
                ),
            )
            db.execute(
                "INSERT INTO counters VALUES ('last_play', ?) ON CONFLICT(name) DO UPDATE SET "
                "value = MAX(value, excluded.value)",
                (number,),
            )

    def record_end(
        self, number: int, view: dict[str, Any], files: dict[str, str], expected_result: float | None = None
    ) -> None:
        """The end of play `number` as its view says it (state, outcome, reason, final balance,
        net, spins, table time, error, the chance at its start), the files its wind-up wrote in
        its folder, and the exact expected result from its start where that is known."""
        with self._transaction() as db:
            db.execute(
                "UPDATE plays SET state = ?, outcome = ?, reason = ?, final_balance = ?, net = ?, spins = ?, "
                "table_time = ?, error = ?, files = ?, chance_at_start = COALESCE(chance_at_start, ?), "
                "expected_result = COALESCE(expected_result, ?) WHERE number = ?",
                (
                    view["state"],
                    view.get("outcome"),
                    view.get("reason"),
                    view.get("final_balance"),
                    view.get("net"),
                    view.get("spins"),
                    view.get("table_time"),
                    view.get("error"),
                    json.dumps(files),
                    view.get("chance_at_start"),
                    expected_result,
                    number,
                ),
            )

    def clear(self) -> None:
        """Forget every play (their folders stay; a later play is numbered after the last one)."""
        with self._transaction() as db:
            db.execute(
                "INSERT INTO counters SELECT 'last_play', COALESCE(MAX(number), 0) FROM plays WHERE true "
                "ON CONFLICT(name) DO UPDATE SET value = MAX(value, excluded.value)"
            )
            db.execute("DELETE FROM plays")

    # --- what the page reads -------------------------------------------------------------------
    def _rows(self) -> list[sqlite3.Row]:
        with self._transaction() as db:
            db.row_factory = sqlite3.Row
            return db.execute("SELECT * FROM plays ORDER BY number").fetchall()

    def plays(self) -> list[dict[str, Any]]:
        """Every play, as the page's history shows it."""
        return [_play(row) for row in self._rows()]

    def files_of(self, number: int) -> dict[str, str] | None:
        """The files that play `number`'s wind-up wrote (kind -> name in its folder), or None
        when the history holds no such play."""
        with self._transaction() as db:
            row = db.execute("SELECT files FROM plays WHERE number = ?", (number,)).fetchone()
        return None if row is None else dict(json.loads(row[0]))

    def totals(self) -> dict[str, Any]:
        """Plays, won, net; and what the exact odds at each start expected (over the plays that had them)."""
        plays = self.plays()
        ended = [p for p in plays if p["state"] == "done"]
        with_odds = [p for p in ended if p["chance_at_start"] is not None]
        expected = [p["expected_result"] for p in with_odds if p["expected_result"] is not None]
        currencies = sorted({str(p["settings"]["currency"]) for p in ended})
        one_currency = len(currencies) <= 1  # money of several currencies is not added up
        return {
            "plays": len(plays),
            "ended": len(ended),
            "won": sum(1 for p in ended if p["outcome"] == "Won"),
            "net": round(sum(p["net"] or 0 for p in ended), 2) if one_currency else None,
            "currency": currencies[0] if len(currencies) == 1 else None,
            "with_odds": len(with_odds),
            "won_with_odds": sum(1 for p in with_odds if p["outcome"] == "Won"),
            "net_with_odds": round(sum(p["net"] or 0 for p in with_odds), 2) if one_currency else None,
            "expected_won": sum(p["chance_at_start"] for p in with_odds) / 100,
            "expected_net": round(sum(expected), 2)
            if one_currency and len(expected) == len(with_odds) and expected
            else None,
        }

    def export_rows(self) -> list[list[Any]]:
        rows: list[list[Any]] = [EXPORT_COLUMNS]
        for p in self.plays():
            s, options = p["settings"], p["options"]
            mode1 = options[0] == "mode 1"
            rows.append(
                [
                    p["play"],
                    p["state"],
                    p["started"],
                    s["casino"],
                    s["table"],
                    s["currency"],
                    s["base_unit"],
                    s["initial_balance"],
                    s["goal"],
                    s["max_loss"],
                    options[0],
                    f"{options[1]} {options[3]}" if mode1 else options[2],
                    " ".join(f"{float(e):g}" for e in (options[2] if mode1 else options[1])),
                    options[-2],
                    options[-1],
                    p["outcome"],
                    p["reason"],
                    p["final_balance"],
                    p["net"],
                    p["spins"],
                    p["table_time"],
                    p["chance_at_start"],
                    p["expected_result"],
                ]
            )
        return rows


def _play(row: sqlite3.Row) -> dict[str, Any]:
    settings, options = json.loads(row["settings"]), json.loads(row["options"])
    number, files = row["number"], json.loads(row["files"])
    play = {
        "play": number,
        "state": row["state"],
        "started": row["started"],
        "settings": settings,
        "options": options,
        "description": play_pages.describe(options),
        "configuration": play_pages.configuration(settings, options),
        "chance_at_start": row["chance_at_start"],
        "expected_result": row["expected_result"],
        "outcome": row["outcome"],
        "reason": row["reason"],
        "final_balance": row["final_balance"],
        "net": row["net"],
        "spins": row["spins"] or 0,
        "table_time": row["table_time"],
        "error": row["error"],
        "files": {kind: f"/plays/{number}/{name}" for kind, name in files.items()},
    }
    if "record" in files:
        play["record_page"] = f"/plays/{number}/record"
    return play


# --- the page's requests ------------------------------------------------------------------------------
def history_answer(history: History) -> dict[str, Any]:
    """GET /history: every play and the totals."""
    return {"plays": history.plays(), "totals": history.totals()}


def export_answer(history: History) -> bytes:
    """GET /history/export.csv: one CSV of every play, by the CSV rules of the page server."""
    return csv_rules.rows_text(history.export_rows()).encode("utf-8")


EXPORT_HEADERS = {"Content-Type": "text/csv; charset=utf-8", "Content-Disposition": 'attachment; filename="plays.csv"'}


def clear_answer(history: History, values: dict[str, Any]) -> dict[str, Any]:
    """POST /history/clear (its body, one JSON object, asks for nothing more): the history, now empty."""
    del values
    history.clear()
    return history_answer(history)
