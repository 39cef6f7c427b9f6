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


# What a call of the history raises when it cannot do its work: the database's faults, the
# system's, and a database or companion that is a link or not a regular file (refused).
ERRORS = (sqlite3.Error, OSError, out_folder.NotAFolder, NotStorable)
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
    "unreadable",  # empty, or what of a play's stored values cannot be read
]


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
        self.pending_lock = threading.Lock()  # one writer of the kept ends at a time (any thread calls)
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
        self.pending = self._kept_ends(say)
        self._write_pending()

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
        if self.pending:
            self._write_pending()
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
        if self.pending:
            self._write_pending()
        with self._transaction() as db:
            db.execute(
                "INSERT OR REPLACE INTO plays (number, state, started, settings, options, chance_at_start, "
                "expected_result) VALUES (?, 'playing', ?, ?, ?, ?, ?)",
                (
                    number,
                    _dt.datetime.now().isoformat(timespec="seconds"),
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
        values = [
            *(_storable(view.get(key)) for key in END_COLUMNS[:8]),
            _dumps(files),
            _storable(view.get("chance_at_start")),
            _storable(expected_result),
        ]
        with self.pending_lock:
            self.pending[number] = dict(zip(END_COLUMNS, values, strict=True))
        self._write_pending(raising=True)

    def _write_pending(self, raising: bool = False) -> None:
        """Write the ends kept so far, oldest first; those the database refuses stay kept (and
        the first refusal is raised where `raising`)."""
        with self.pending_lock:
            self._write_kept(raising)

    def _write_kept(self, raising: bool) -> None:
        try:
            for number, end in sorted(self.pending.items()):
                with self._transaction() as db:
                    db.execute(
                        "UPDATE plays SET "
                        + ", ".join(
                            f"{key} = COALESCE({key}, ?)" if key in KEPT_IF_SET else f"{key} = ?" for key in END_COLUMNS
                        )
                        + " WHERE number = ?",
                        (*end.values(), number),
                    )
                self.pending.pop(number, None)
        except ERRORS:
            if raising:
                raise
        finally:
            self._keep_ends()

    def _keep_ends(self) -> None:
        """PENDING as the kept ends are: written anew (through a temporary file), or gone when none
        is left.  Where it cannot be written they are kept in memory only."""
        target = self.out / PENDING
        try:
            if not self.pending:
                if os.path.lexists(target):
                    os.unlink(target)
                return
            temporary = f"{PENDING}.tmp"
            fd = out_folder.open_below(self.out, temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump({str(n): end for n, end in self.pending.items()}, f, allow_nan=False)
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

    def clear(self) -> None:
        """Forget every play that has ended (their folders stay; a later play is numbered after
        the last one); the play under way stays, so that its end is recorded."""
        if self.pending:
            self._write_pending()
        with self._transaction() as db:
            db.execute(
                "INSERT INTO counters SELECT 'last_play', COALESCE(MAX(number), 0) FROM plays WHERE true "
                "ON CONFLICT(name) DO UPDATE SET value = MAX(value, excluded.value)"
            )
            db.execute(f"DELETE FROM plays WHERE state NOT IN {RUNNING}")

    # --- what the page reads -------------------------------------------------------------------
    def _rows(self, number: int | None = None) -> list[Row]:
        """The stored plays (only play `number`, where given), in their order, each with its
        kept end where the database has not taken it yet."""
        if self.pending:
            self._write_pending()
        with self._transaction() as db:
            db.row_factory = sqlite3.Row
            db.text_factory = _text  # a text that is not UTF-8 spoils its own play, not the whole read
            if number is None:
                rows = db.execute("SELECT * FROM plays ORDER BY number").fetchall()
            else:
                rows = db.execute("SELECT * FROM plays WHERE number = ?", (number,)).fetchall()
        return [self._with_kept_end(row) for row in rows]

    def _with_kept_end(self, row: sqlite3.Row) -> Row:
        end = self.pending.get(row["number"])
        if end is None:
            return row
        values = {key: row[key] for key in row.keys()}
        for key, value in end.items():
            values[key] = values[key] if key in KEPT_IF_SET and values[key] is not None else value
        return values

    def _read(self) -> list[tuple[dict[str, Any], list[Any]]]:
        return [_read(row) for row in self._rows()]

    def plays(self) -> list[dict[str, Any]]:
        """Every play, as the page's history shows it; one that cannot be read is there with its
        number, the state "unreadable" and what of it cannot be read ("unreadable")."""
        return [play for play, _ in self._read()]

    def files_of(self, number: int) -> dict[str, str] | None:
        """The files that play `number`'s wind-up wrote (kind -> name in its folder), or None
        when the history holds no such play (none where they cannot be read)."""
        rows = self._rows(number)
        if not rows:
            return None
        try:
            return _files(rows[0]["files"])
        except READ_FAULTS:
            return {}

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

    def export_rows(self) -> list[list[Any]]:
        """The export: its columns, then one row per play (one that cannot be read with its
        number, its mark and what of it cannot be read in the last column)."""
        return [EXPORT_COLUMNS, *(cells for _, cells in self._read())]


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


def _read(row: Row) -> tuple[dict[str, Any], list[Any]]:
    """A stored play as the page's history shows it, and its row of the export."""
    number = row["number"]
    try:
        with _reading("settings"):
            settings = _settings(row["settings"])
        with _reading("options"):
            options = _options(row["options"])
            description = words.describe(options)
            configuration = words.configuration(settings, options)
            strategy = _strategy_cells(options)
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
    return play, cells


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
