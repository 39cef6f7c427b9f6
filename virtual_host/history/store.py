"""The page server's history of plays: an SQLite database in the output folder, kept across
restarts of the server on the same folder, from which the page's history, its totals and the
one CSV export of every play are read.

Each change is one transaction (a play's start, its end, a clear), so a server killed while
it writes loses nothing that was committed and leaves no half-written play.  A play that was
still running when its server ended shows as cut off once the next server opens the history.
The database is opened as every file of the output folder is (out_folder): no symbolic link
followed, a file of another name (a hard link) refused, at every open.  A database that cannot
be read is never deleted: it is renamed beside itself with its journal, write-ahead log and
index, named in one line on the console, and a new one is started.  The plays' own files
(record, chart, mail, balances) stay in their folders as the host wrote them; the history
names them.

A play whose stored values cannot be read is kept apart, never dropped: the page's history and
the export give its number, the state "unreadable" and which value cannot be read, and the
totals leave it out; every other play reads as it was stored.

The handlers at the end answer the page's requests from the request's data alone (GET
/history, GET /history/export.csv, POST /history/clear); the server checks each request as
it checks every other before it calls them.

Its length: one database and its rules: the schema, each transaction, the ends kept while the
database refuses them, the reads and the export all go through the same opening and guards,
which a split would have to share.
"""

from __future__ import annotations

import contextlib
import datetime as _dt
import decimal
import json
import math
import os
import sqlite3
import threading
from collections.abc import Callable, Iterator, Mapping
from pathlib import Path
from typing import Any, TypeVar

from host import csv_rules, out_folder
from plays import words
from Wheelhand import amount_text

FILE_NAME = "history.sqlite3"
# The files SQLite keeps beside the database while it writes (the rollback journal, and the
# write-ahead log and its index of a database in WAL mode): they go where the database goes.
COMPANIONS = ("-journal", "-wal", "-shm")
# The ends of plays that the database refused (locked, a full disk), kept beside it until they
# are written: {"N": {column: value}}; a name of the history's own (it starts with FILE_NAME).
PENDING = FILE_NAME + ".ends.json"
END_COLUMNS = (
    "state",
    "outcome",
    "reason",
    "final_balance",
    "net",
    "spins",
    "table_time",
    "error",
    "files",
    "chance_at_start",
    "expected_result",
)
KEPT_IF_SET = ("chance_at_start", "expected_result")  # an end's value fills these only where the start left none


class NotStorable(ValueError):
    """A value that the history does not store: a number that is not finite, or beyond LARGEST."""


# The database's form, numbered in its user_version: 0 is the form before it was numbered (the
# same two tables, no cleared plays' files); a database of an earlier form is brought to this one
# at open, a copy of it kept beside it first (BACKUP).
VERSION = 1
SCHEMA = f"""
CREATE TABLE plays (
    number INTEGER PRIMARY KEY,
    state TEXT NOT NULL,               -- playing, stopping, done, failed, cut_off
    started TEXT NOT NULL,             -- the server's clock at the start, ISO 8601
    settings TEXT NOT NULL,            -- the table's checked settings, JSON
    options TEXT NOT NULL,             -- the option list as the strategy read it, JSON
    chance_at_start REAL,              -- percent, exact, or NULL where there are no exact odds
    expected_result REAL,              -- money, exact, from the start, or NULL
    outcome TEXT, reason TEXT,
    final_balance REAL, net REAL, spins INTEGER,  -- while it plays: as of its last recorded spin
    table_time TEXT, error TEXT,
    files TEXT NOT NULL DEFAULT '{{}}'   -- kind -> file name in the play's folder, JSON
);
CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE cleared_files (number INTEGER PRIMARY KEY, files TEXT NOT NULL);  -- a cleared play's files stay served
PRAGMA user_version = {VERSION};
"""
# Each earlier form's steps to the next one (run in one transaction, the version set last).
MIGRATIONS = {
    0: "CREATE TABLE cleared_files (number INTEGER PRIMARY KEY, files TEXT NOT NULL);",
}
# The columns each table of the history must have (an earlier form's, too).
COLUMNS = {
    "plays": {"number", "started", "settings", "options", *END_COLUMNS},  # a play's start, then its end
    "counters": {"name", "value"},
    "cleared_files": {"number", "files"},
}
BACKUP = FILE_NAME + ".version-{version}-backup"  # the copy of a database of an earlier form, before its migration


class WrongSchema(ValueError):
    """A database by the history's name that is not a history this server reads; the message says why."""


# What a call of the history raises when it cannot do its work: the database's faults, the
# system's, a database that is not a history this server reads, and a database or companion
# that is a link or not a regular file (refused).
ERRORS = (sqlite3.Error, OSError, out_folder.NotAFolder, NotStorable, WrongSchema)
RUNNING = ("playing", "stopping")
PAGE_SIZE = 50  # plays on a page of the history
EXPORT_BATCH = 200  # plays of the export read at a time
# The export's columns (one row per play, numbers as numbers), each with its heading in words.
# Money is given to the cent and percentages to two places; the start is an ISO 8601 date and
# time (with its offset from UTC for plays recorded since it was stored so); `outcome` holds the
# word the host recorded, as records.csv does.
EXPORT_HEADINGS = {
    "play": "Play",
    "state": "State",
    "started": "Started (ISO 8601)",
    "casino": "Casino",
    "table": "Table",
    "currency": "Currency",
    "base_unit": "Base unit",
    "initial_balance": "Starting balance",
    "goal": "Goal",
    "max_loss": "Loss limit",
    "mode": "Mode",
    "target": "Target",
    "progression": "Progression (multiples of the base unit)",
    "wait": "Wait (misses before a stake)",
    "reset": "Reset after (losses in a row)",
    "outcome": "Outcome (as the host recorded it)",
    "reason": "Why it ended",
    "final_balance": "Final balance",
    "net": "Net",
    "spins": "Spins",
    "table_time": "Table time (h:mm:ss)",
    "chance_at_start": "Chance to reach the goal at the start (%, exact)",
    "expected_result": "Expected result at the start (exact)",
    "unreadable": "Cannot be read",  # empty, or what of a play's stored values cannot be read
}
EXPORT_COLUMNS = list(EXPORT_HEADINGS)
MONEY_COLUMNS = ("base_unit", "initial_balance", "goal", "max_loss", "final_balance", "net", "expected_result")
PERCENT_COLUMNS = ("chance_at_start",)
BOM = "\ufeff"  # the export's first character: a spreadsheet then reads it as UTF-8


Row = sqlite3.Row | dict[str, Any]  # a stored play, or one with its kept end


class History:
    """The plays of one output folder.  Every call opens the database, does its work in one
    transaction and closes it again, so any thread may call."""

    busy_seconds = 10.0  # how long a call waits for another writer of the database

    def __init__(self, out: Path, say: Callable[[str], None] = print) -> None:
        out.mkdir(parents=True, exist_ok=True)
        self.out = out
        self.path = out / FILE_NAME
        self.pending: dict[int, dict[str, Any]] = {}  # play -> its end's columns, not yet written
        self.pending_lock = threading.Lock()  # guards `pending` (held for no wait on the database)
        self.write_lock = threading.Lock()  # one writer of the kept ends at a time (any thread calls)
        try:
            self._open(say)
        except sqlite3.DatabaseError as e:
            # nothing there to set aside, or a database that is busy or cannot be opened (locked, no
            # access): a fault of the folder or of the moment, not a database that cannot be read
            if not os.path.lexists(self.path) or isinstance(e, sqlite3.OperationalError):
                raise
            aside = self._set_aside()
            say(f"history: {self.path} could not be read ({e}); it is kept as {aside} and a new history is started")
            self._open(say)
        self.pending = self._kept_ends(say)
        self._write_pending()

    def _open(self, say: Callable[[str], None]) -> None:
        with self._transaction() as db:
            # Until the database is known to be readable, its close leaves its write-ahead log
            # and index alone (SQLite removes both as the last connection closes, even from a
            # database it could not read): they are set aside with it.
            db.setconfig(sqlite3.SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, True)
            check = db.execute("PRAGMA quick_check").fetchone()
            if check is None or check[0] != "ok":
                raise sqlite3.DatabaseError(f"integrity check: {check[0] if check else 'no answer'}")
            db.setconfig(sqlite3.SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, False)
            version = self._form(db)
            if version is None:
                db.executescript(f"BEGIN IMMEDIATE;\n{SCHEMA}\nCOMMIT;")
            elif version < VERSION:
                backup = self._back_up(db, version)
                db.executescript(  # committed with the rest of this transaction
                    "BEGIN IMMEDIATE;\n"
                    + "\n".join(MIGRATIONS[v] for v in range(version, VERSION))
                    + f"\nPRAGMA user_version = {VERSION};"
                )
                found = self._files_cleared_before_version_1(db) if version < 1 else []
                say(
                    f"history: {self.path} was of an earlier form (version {version}); it is kept as "
                    f"{backup}, and the history is now of version {VERSION}"
                )
                if found:
                    say(
                        f"history: the files of plays {', '.join(map(str, found))}, cleared before version 1, "
                        f"are taken from {out_folder.MANIFEST}; their links answer again"
                    )
            # a play whose server ended while it ran was cut off: it has no end
            db.execute(f"UPDATE plays SET state = 'cut_off' WHERE state IN {RUNNING}")
            self._mend_counter(db, say)

    def _files_cleared_before_version_1(self, db: sqlite3.Connection) -> list[int]:
        """A clear of version 0 kept no file names: those of each play folder that the history no
        longer has, from the folder's list of the files the server wrote; the plays found."""
        known = {row[0] for row in db.execute("SELECT number FROM plays")}
        found = {n: files for n, files in out_folder.listed_play_files(self.out).items() if n not in known}
        db.executemany(
            "INSERT OR IGNORE INTO cleared_files VALUES (?, ?)",
            [(n, json.dumps(files)) for n, files in sorted(found.items())],
        )
        return sorted(found)

    def _form(self, db: sqlite3.Connection) -> int | None:
        """The database's version (None for a new, empty one); WrongSchema, naming what is wrong,
        where it is not a history of a form that this server reads."""
        version: int = db.execute("PRAGMA user_version").fetchone()[0]
        tables = {name for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        if version == 0 and not tables:
            return None
        if version > VERSION:
            raise WrongSchema(
                f"{self.path} is a history of a later version of this server (version {version}; this one "
                f"reads up to {VERSION}); start that version on it, or choose another folder"
            )
        for table, columns in COLUMNS.items():
            if table == "cleared_files" and version < 1:
                continue
            if table not in tables:
                raise WrongSchema(f"{self.path} is not a play history of this server's: it has no table {table!r}")
            have = {row[1] for row in db.execute(f"PRAGMA table_info({table})")}
            missing = sorted(columns - have)
            if missing:
                raise WrongSchema(
                    f"{self.path} is not a play history of this server's: its table {table!r} has no column "
                    + ", ".join(map(repr, missing))
                )
        return version

    def _back_up(self, db: sqlite3.Connection, version: int) -> Path:
        """A copy of the database as it is, beside it under a name that nothing takes yet."""
        n = 0
        while os.path.lexists(self.out / (name := BACKUP.format(version=version) + (f"-{n}" if n else ""))):
            n += 1
        os.close(out_folder.open_below(self.out, name, os.O_RDONLY | os.O_CREAT | os.O_EXCL))
        copy = sqlite3.connect(self.out / name)
        try:
            db.backup(copy)
        finally:
            copy.close()
        return self.out / name

    def _mend_counter(self, db: sqlite3.Connection, say: Callable[[str], None]) -> None:
        """The counter of play numbers set again from the plays where it is not a count."""
        row = db.execute("SELECT value FROM counters WHERE name = 'last_play'").fetchone()
        if row is None or _is_count(row[0]):
            return
        highest = self._highest(db)
        db.execute("UPDATE counters SET value = ? WHERE name = 'last_play'", (highest,))
        say(
            f"history: the stored last play number ({row[0]!r}) is not a count; it is set again from the "
            f"plays recorded here ({highest})"
        )

    @staticmethod
    def _highest(db: sqlite3.Connection) -> int:
        """The highest play number of the plays and of the cleared plays' files."""
        row = db.execute(
            "SELECT MAX(n) FROM (SELECT MAX(number) AS n FROM plays UNION ALL SELECT MAX(number) FROM cleared_files)"
        ).fetchone()
        return row[0] or 0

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
        if self.pending:
            self._write_pending()
        with self._transaction() as db:
            kept = db.execute("SELECT value FROM counters WHERE name = 'last_play'").fetchone()
            highest = self._highest(db)
        return max(highest, kept[0] if kept and _is_count(kept[0]) else 0)

    def record_start(
        self,
        number: int,
        settings: Mapping[str, Any],
        options: list[Any],
        chance_at_start: float | None = None,
        expected_result: float | None = None,
    ) -> None:
        if self.pending:
            self._write_pending()
        with self._transaction() as db:
            db.execute(
                "INSERT OR REPLACE INTO plays (number, state, started, settings, options, chance_at_start, "
                "expected_result) VALUES (?, 'playing', ?, ?, ?, ?, ?)",
                (
                    number,
                    _dt.datetime.now().astimezone().isoformat(timespec="seconds"),
                    _dumps(settings),
                    _dumps(options),
                    _storable(chance_at_start),
                    _storable(expected_result),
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
        its folder, and the exact expected result from its start where that is known.  An end
        that the database refuses raises as any call does, and is kept: the history shows it
        all the same, every later call writes it first, and so does the next start of a history
        on this folder (it is kept in PENDING meanwhile)."""
        self.keep_end(number, view, files, expected_result)
        self._write_pending(raising=True)

    def keep_end(
        self, number: int, view: dict[str, Any], files: dict[str, str], expected_result: float | None = None
    ) -> None:
        """The end of play `number` (as record_end takes it) kept in memory only, where every read
        of the history shows it, until write_ends (or any later call) writes it: no wait on the
        database.  NotStorable where it holds a number the history does not store."""
        values = [
            *(_storable(view.get(key)) for key in END_COLUMNS[:8]),
            _dumps(files),
            _storable(view.get("chance_at_start")),
            _storable(expected_result),
        ]
        with self.pending_lock:
            self.pending[number] = dict(zip(END_COLUMNS, values, strict=True))

    def write_ends(self) -> None:
        """Write the ends kept so far; the first that the database refuses raises (all stay kept)."""
        self._write_pending(raising=True)

    def _write_pending(self, raising: bool = False) -> None:
        """Write the ends kept so far, oldest first; those the database refuses stay kept (and
        the first refusal is raised where `raising`).  One writer at a time; the kept ends
        themselves are changed only under pending_lock, which no wait on the database holds."""
        with self.write_lock:
            try:
                with self.pending_lock:
                    kept = sorted(self.pending.items())
                for number, end in kept:
                    with self._transaction() as db:
                        db.execute(
                            "UPDATE plays SET "
                            + ", ".join(
                                f"{key} = COALESCE({key}, ?)" if key in KEPT_IF_SET else f"{key} = ?"
                                for key in END_COLUMNS
                            )
                            + " WHERE number = ?",
                            (*end.values(), number),
                        )
                    with self.pending_lock:
                        if self.pending.get(number) is end:  # not kept anew meanwhile
                            del self.pending[number]
            except ERRORS:
                if raising:
                    raise
            finally:
                self._keep_ends()

    def record_progress(self, number: int, spins: int, balance: float, net: float) -> None:
        """Play `number`'s spins, balance and net as of its latest recorded spin, while it plays:
        what a play cut off (the server killed) keeps of its course."""
        values = (_storable(spins), _storable(balance), _storable(net), number)
        with self._transaction() as db:
            db.execute(
                f"UPDATE plays SET spins = ?, final_balance = ?, net = ? WHERE number = ? AND state IN {RUNNING}",
                values,
            )

    def _keep_ends(self) -> None:
        """PENDING as the kept ends are: written anew (through a temporary file), or gone when none
        is left.  Where it cannot be written they are kept in memory only."""
        target = self.out / PENDING
        with self.pending_lock:
            kept = {str(n): end for n, end in self.pending.items()}
        try:
            if not kept:
                if os.path.lexists(target):
                    os.unlink(target)
                return
            temporary = f"{PENDING}.tmp"
            fd = out_folder.open_below(self.out, temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump(kept, f, allow_nan=False)
            os.replace(self.out / temporary, target)
        except (OSError, out_folder.NotAFolder):
            pass

    def _kept_ends(self, say: Callable[[str], None]) -> dict[int, dict[str, Any]]:
        """The ends an earlier history on this folder kept (PENDING); none where it cannot be read."""
        try:
            fd = out_folder.open_below(self.out, PENDING, os.O_RDONLY)
        except out_folder.NotThere:
            return {}
        except out_folder.NotAFolder as e:
            say(f"history: the kept ends of plays cannot be read ({e}); they are left as they are")
            return {}
        try:
            with os.fdopen(fd, encoding="utf-8") as f:
                kept = _loads(f.read())
            ends = {int(n): {key: end[key] for key in END_COLUMNS} for n, end in kept.items()}
        except (*READ_FAULTS, OSError) as e:
            say(f"history: the kept ends of plays in {self.out / PENDING} cannot be read ({type(e).__name__}: {e})")
            return {}
        say(
            f"history: writing the ends of plays {', '.join(map(str, sorted(ends)))}, which the database refused before"
        )
        return ends

    def clear(self) -> int:
        """Forget every play that has ended: gone from the list, the totals and the export (their
        folders and files stay, and so do their links; a later play is numbered after the last
        one); the play under way stays, so that its end is recorded.  How many were forgotten."""
        if self.pending:
            self._write_pending()
        with self._transaction() as db:
            db.execute(
                "INSERT INTO counters SELECT 'last_play', COALESCE(MAX(number), 0) FROM plays WHERE true "
                "ON CONFLICT(name) DO UPDATE SET value = MAX(value, excluded.value)"
            )
            db.execute(
                f"INSERT OR REPLACE INTO cleared_files SELECT number, files FROM plays WHERE state NOT IN {RUNNING} "
                "AND files != '{}'"
            )
            return db.execute(f"DELETE FROM plays WHERE state NOT IN {RUNNING}").rowcount

    # --- what the page reads -------------------------------------------------------------------
    def _rows(self, db: sqlite3.Connection, query: str, *values: Any) -> list[Row]:
        """The stored plays that `query` selects, each with its kept end where the database has
        not taken it yet."""
        db.row_factory = sqlite3.Row
        db.text_factory = _text  # a text that is not UTF-8 spoils its own play, not the whole read
        return [self._with_kept_end(row) for row in db.execute(query, values).fetchall()]

    def _read_transaction(self) -> contextlib.AbstractContextManager[sqlite3.Connection]:
        if self.pending:
            self._write_pending()
        return self._transaction()

    def _with_kept_end(self, row: sqlite3.Row) -> Row:
        end = self.pending.get(row["number"])
        if end is None:
            return row
        values = {key: row[key] for key in row.keys()}
        for key, value in end.items():
            if key in values:  # of the columns read
                values[key] = values[key] if key in KEPT_IF_SET and values[key] is not None else value
        return values

    def page(self, number: int = 1, size: int | None = None) -> dict[str, Any]:
        """GET /history's answer, from one read of the database: page `number` (from 1; the last
        one where there are fewer) of the plays, newest first, `size` (PAGE_SIZE) a page, each
        with its group of settings; how many there are; the totals, and each group's."""
        size = size or PAGE_SIZE
        with self._read_transaction() as db:
            rows = self._rows(db, "SELECT * FROM plays ORDER BY number DESC")
        reader = _Reader()
        plays = [reader.play(row) for row in rows]
        groups = _groups(plays)
        pages = max(1, -(-len(plays) // size))
        number = min(max(1, number), pages)
        shown = plays[(number - 1) * size : number * size]
        return {
            "plays": shown,
            "totals": _totals(plays),
            "groups": groups,
            "page": {
                "number": number,
                "pages": pages,
                "size": size,
                "count": len(plays),
                "first": (number - 1) * size + 1 if shown else 0,
                "last": (number - 1) * size + len(shown),
            },
        }

    def plays(self) -> list[dict[str, Any]]:
        """Every play, oldest first, as the page's history shows it; one that cannot be read is
        there with its number, the state "unreadable" and what of it cannot be read ("unreadable")."""
        plays: list[dict[str, Any]] = self.page(1, 1 << 62)["plays"]
        return plays[::-1]

    def totals(self) -> dict[str, Any]:
        """Plays, won, net; and what the exact odds at each start expected (over the plays that had them)."""
        totals: dict[str, Any] = self.page(1, 1)["totals"]
        return totals

    def files_of(self, number: int) -> dict[str, str] | None:
        """The files that play `number`'s wind-up wrote (kind -> name in its folder), also of a
        cleared play, or None when the history holds no such play (none where they cannot be read)."""
        with self._read_transaction() as db:
            rows = self._rows(db, "SELECT number, files FROM plays WHERE number = ?", number)
            if not rows:
                rows = self._rows(db, "SELECT number, files FROM cleared_files WHERE number = ?", number)
        if not rows:
            return None
        try:
            return _files(rows[0]["files"])
        except READ_FAULTS:
            return {}

    def export_chunks(self, batch: int = EXPORT_BATCH) -> Iterator[bytes]:
        """The export as it is read, oldest play first: its columns, then the plays `batch` at a
        time, each batch one short read (no read held open while the export is sent); a play
        that cannot be read with its number, its mark and what of it cannot be read in the last
        column."""
        yield (BOM + csv_rules.rows_text([list(EXPORT_HEADINGS.values())])).encode("utf-8")
        last, reader = 0, _Reader()
        while True:
            with self._read_transaction() as db:
                rows = self._rows(db, "SELECT * FROM plays WHERE number > ? ORDER BY number LIMIT ?", last, batch)
            if not rows:
                return
            yield csv_rules.rows_text(reader.cells(row) for row in rows).encode("utf-8")
            last = rows[-1]["number"]

    def export_rows(self) -> list[list[Any]]:
        """The export whole: its columns, then one row per play."""
        with self._read_transaction() as db:
            rows = self._rows(db, "SELECT * FROM plays ORDER BY number")
        reader = _Reader()
        return [list(EXPORT_HEADINGS.values()), *(reader.cells(row) for row in rows)]


def _is_count(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= LARGEST


def _totals(plays: list[dict[str, Any]]) -> dict[str, Any]:
    """Plays, won, net; and what the exact odds at each start expected (over the plays that had them)."""
    ended = [p for p in plays if p["state"] == "done"]
    with_odds = [p for p in ended if p["chance_at_start"] is not None]
    expected = [p["expected_result"] for p in with_odds if p["expected_result"] is not None]
    currencies = sorted({str(p["settings"]["currency"]) for p in ended})
    one_currency = len(currencies) <= 1  # money of several currencies is not added up
    return {
        "plays": len(plays),
        "unreadable": sum(1 for p in plays if p["state"] == "unreadable"),  # in none of the figures below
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


def _groups(plays: list[dict[str, Any]]) -> list[dict[str, Any]]:
    """The plays' settings, one group for each (the casino, the table and everything the play
    played), numbered from 1 in the order of each one's first play; each play is given its
    group's number ("group"), and each group its totals.  Newest group first (by its latest
    play); unreadable plays are in none."""
    members: dict[tuple[str, str, str], list[dict[str, Any]]] = {}
    for play in reversed(plays):  # oldest first: the numbers stay as plays are added
        if play["state"] != "unreadable":
            s = play["settings"]
            members.setdefault((str(s["casino"]), str(s["table"]), play["configuration"]), []).append(play)
    groups = []
    for n, ((casino, table, configuration), group) in enumerate(members.items(), start=1):
        for play in group:
            play["group"] = n
        groups.append(
            {
                "group": n,
                "casino": casino,
                "table": table,
                "configuration": configuration,
                "latest": group[-1]["play"],
                **_totals(group),
            }
        )
    return sorted(groups, key=lambda g: -g["latest"])


# What reading a stored value may raise where the value is not what the history wrote.
READ_FAULTS = (ValueError, LookupError, TypeError, RecursionError, ArithmeticError)
# The largest number the history stores or reads: its amounts are the settings check's (at most a
# billion), its counts spins; a number beyond, or one that is not finite, is not the history's own.
LARGEST = 1e15


def _storable(value: Any) -> Any:
    """`value` as it is stored: NotStorable where it is a number that is not finite or beyond LARGEST."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        _finite(value)
    return value


Number = TypeVar("Number", int, float)


def _finite(value: Number) -> Number:
    try:
        good = math.isfinite(value) and abs(value) <= LARGEST
    except OverflowError:  # an int beyond any float
        good = False
    if not good:
        raise NotStorable(
            f"{value if isinstance(value, float) else 'an integer'} is not a finite number of at most {LARGEST:g}"
        )
    return value


def _dumps(value: Any) -> str:
    """A stored JSON text: NotStorable where `value` holds a number the history does not store."""

    def check(item: Any) -> None:
        if isinstance(item, dict):
            for inner in item.values():
                check(inner)
        elif isinstance(item, (list, tuple)):
            for inner in item:
                check(inner)
        else:
            _storable(item)

    check(value)
    return json.dumps(value, allow_nan=False)


def _refuse(constant: str) -> Any:
    raise NotStorable(f"{constant} is not a finite number")


def _loads(value: Any) -> Any:
    """A stored JSON text read: NotStorable for a number that the history does not store."""
    return json.loads(
        _stored_text(value),
        parse_constant=_refuse,
        parse_float=lambda text: _finite(float(text)),
        parse_int=lambda text: _finite(int(text)),
    )


SETTING_TEXTS = ("casino", "table", "currency")
SETTING_AMOUNTS = ("base_unit", "initial_balance", "goal", "max_loss")
OPTION_LENGTHS = {"mode 1": 6, "mode 2": 5}  # the option list of each mode, as the strategy reads it


def _text(data: bytes) -> str | bytes:
    """A stored text as a string, or its bytes where they are not UTF-8 (which no reading accepts)."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data


def _text_or_none(value: Any) -> str | None:
    return None if value is None else _stored_text(value)


def _stored_text(value: Any) -> str:
    if not isinstance(value, str):  # bytes: a blob, or a text that is not UTF-8
        raise TypeError("not text")
    return value


def _number(value: Any) -> float | None:
    if value is not None and (isinstance(value, bool) or not isinstance(value, (int, float))):
        raise TypeError("not a number")
    return None if value is None else _finite(value)


def _count(value: Any) -> int:
    if value is not None and (isinstance(value, bool) or not isinstance(value, int)):
        raise TypeError("not a count")
    return _finite(value or 0)


def _settings(value: Any) -> dict[str, Any]:
    settings = _loads(value)
    if not isinstance(settings, dict):
        raise TypeError("not an object")
    for key in SETTING_TEXTS:
        _stored_text(settings[key])
    for key in SETTING_AMOUNTS:
        if _number(settings[key]) is None:
            raise TypeError(f"{key}: not a number")
    return settings


def _options(value: Any) -> list[Any]:
    options = _loads(value)
    if not isinstance(options, list) or not options or OPTION_LENGTHS.get(options[0]) != len(options):
        raise ValueError("not an option list")
    return options


def _files(value: Any) -> dict[str, str]:
    files = _loads(value)
    if not isinstance(files, dict) or not all(isinstance(name, str) for name in files.values()):
        raise TypeError("not an object of names")
    for name in files.values():
        if not out_folder.below(name):
            raise ValueError(f"{name!r} is not a name below the play's folder")
    return files


def _strategy_cells(options: list[Any]) -> list[Any]:
    """The export's mode, target, progression, wait and reset of an option list."""
    mode1 = options[0] == "mode 1"
    return [
        options[0],
        f"{options[1]} {options[3]}" if mode1 else options[2],
        " ".join(amount_text(e) for e in (options[2] if mode1 else options[1])),
        options[-2],
        options[-1],
    ]


# How each of a play's plain stored values is read.
READERS: dict[str, Callable[[Any], Any]] = {
    "state": _stored_text,
    "started": _stored_text,
    "chance_at_start": _number,
    "expected_result": _number,
    "outcome": _text_or_none,
    "reason": _text_or_none,
    "final_balance": _number,
    "net": _number,
    "spins": _count,
    "table_time": _text_or_none,
    "error": _text_or_none,
}


class _Unreadable(Exception):
    """A stored value of a play that the history cannot read; the message names it."""


@contextlib.contextmanager
def _reading(name: str) -> Iterator[None]:
    """Read the stored `name` of a play: a fault of the value is an _Unreadable naming it."""
    try:
        yield
    except READ_FAULTS as e:
        raise _Unreadable(f"stored {name}: {type(e).__name__}: {e}") from None


class _Reader:
    """Reads stored plays; the settings and option lists that many plays share are read once."""

    def __init__(self) -> None:
        self.read: dict[tuple[Any, Any], tuple[Any, ...] | _Unreadable] = {}

    def play(self, row: Row) -> dict[str, Any]:
        return _read(row, self)[0]

    def cells(self, row: Row) -> list[Any]:
        return _read(row, self)[1]

    def strategy(self, row: Row) -> tuple[Any, ...]:
        """A play's settings, options, description, configuration and strategy cells (_Unreadable)."""
        key = (row["settings"], row["options"])
        try:
            known = self.read.get(key)
        except TypeError:  # a value that is not hashable is not one the database gives
            known = None
        if known is None:
            try:
                known = _strategy(row)
            except _Unreadable as e:
                known = e
            self.read[key] = known
        if isinstance(known, _Unreadable):
            raise known
        return known


def _strategy(row: Row) -> tuple[Any, ...]:
    with _reading("settings"):
        settings = _settings(row["settings"])
    with _reading("options"):
        options = _options(row["options"])
        description = words.describe(options)
        configuration = words.configuration(settings, options)
        strategy = _strategy_cells(options)
    return settings, options, description, configuration, strategy


def _read(row: Row, reader: _Reader) -> tuple[dict[str, Any], list[Any]]:
    """A stored play as the page's history shows it, and its row of the export."""
    number = row["number"]
    try:
        settings, options, description, configuration, strategy = reader.strategy(row)
        with _reading("files"):
            files = _files(row["files"])
        values = {}
        for name, read in READERS.items():
            with _reading(name):
                values[name] = read(row[name])
    except _Unreadable as e:
        return _unreadable(row, str(e))
    play = {
        "play": number,
        **values,
        "settings": settings,
        "options": options,
        "description": description,
        "configuration": configuration,
        "files": _links(number, files),
    }
    if "record" in files:
        play["record_page"] = f"/plays/{number}/record"
    cells = [
        number,
        values["state"],
        values["started"],
        *(settings[key] for key in ("casino", "table", "currency", *SETTING_AMOUNTS)),
        *strategy,
        *(values[key] for key in ("outcome", "reason", "final_balance", "net", "spins", "table_time")),
        values["chance_at_start"],
        values["expected_result"],
        "",
    ]
    return play, [_two_places(value) if i in TWO_PLACES else value for i, value in enumerate(cells)]


TWO_PLACES = {EXPORT_COLUMNS.index(name) for name in (*MONEY_COLUMNS, *PERCENT_COLUMNS)}


def _two_places(value: Any) -> Any:
    """An amount or a percentage of the export: to two places, still a number (a Decimal)."""
    if value is None or isinstance(value, bool) or not isinstance(value, (int, float)):
        return value
    rounded = decimal.Decimal(f"{value:.2f}")
    return rounded if rounded else decimal.Decimal("0.00")  # never "-0.00"


def _unreadable(row: Row, fault: str) -> tuple[dict[str, Any], list[Any]]:
    """A play of which a stored value cannot be read: its number, its start and its files where
    those can be read, and what cannot be; nothing else of it is shown or counted."""
    number = row["number"]
    started = _or_none(row, "started", _stored_text)
    files = _or_none(row, "files", _files) or {}
    play: dict[str, Any] = dict.fromkeys(("play", *READERS, "settings", "options", "description", "configuration"))
    play.update(
        play=number, state="unreadable", started=started, spins=0, files=_links(number, files), unreadable=fault
    )
    if "record" in files:
        play["record_page"] = f"/plays/{number}/record"
    cells = [number, "unreadable", started, *[None] * (len(EXPORT_COLUMNS) - 4), fault]
    return play, cells


def _or_none(row: Row, name: str, read: Callable[[Any], Any]) -> Any:
    try:
        return read(row[name])
    except READ_FAULTS:
        return None


def _links(number: int, files: Mapping[str, str]) -> dict[str, str]:
    return {kind: f"/plays/{number}/{name}" for kind, name in files.items()}


# --- the page's requests ------------------------------------------------------------------------------
def history_answer(history: History, page: int = 1) -> dict[str, Any]:
    """GET /history?page=N: a page of the plays, newest first, how many there are, and the totals."""
    return history.page(page)


def export_answer(history: History) -> bytes:
    """GET /history/export.csv whole: one CSV of every play, by the CSV rules of the page server."""
    return b"".join(history.export_chunks())


EXPORT_HEADERS = {"Content-Type": "text/csv; charset=utf-8", "Content-Disposition": 'attachment; filename="plays.csv"'}


def clear_answer(history: History, values: dict[str, Any]) -> dict[str, Any]:
    """POST /history/clear (its body, one JSON object, asks for nothing more): the history, now
    without its ended plays, and how many were forgotten ("cleared")."""
    del values
    cleared = history.clear()
    return {**history_answer(history), "cleared": cleared}
