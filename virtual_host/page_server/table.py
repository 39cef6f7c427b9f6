"""The page server's play control: one play at a time at the virtual table, its live view,
Stop, and the files its wind-up wrote.

A submit writes the form to the form-data file and starts one Verrow_Strategy call with
`number` 0, which reads and empties the file.  Stop closes the table: it takes no stake
and a round without chips shows no number, which a waiting play counts as a miss, so
within `wait` rounds every play has a stake due that its own limit check refuses, and its
wind-up runs as at any other end; the rounds after Stop pass without real-time pacing.
Should a play still run STOP_SECONDS after Stop, the table's clock raises PlayStopped in
it, and the server writes the play's record itself with the outcome "Stopped".  What ended a
play (its `cause`, and `reason` in words: Wheelhand.END_HEADINGS) is the first stop test that
held, as the virtual table saw it (Wheelhand.end_cause), or the Stop or bound that closed it.

A play is bounded to MAX_SPINS spins: at its bound the table closes as at Stop, and the play
ends with a reason of its own.  Its points are kept compactly (arrays of numbers) once it
ends, and the live view sends them, each with its live chance, MAX_POINTS_PER_ANSWER at a time.

Its length: the table's one lock and the play it guards: start, the live view, Stop, the wind-
up's files and the plays kept in memory all read and change that state under the lock.
"""

from __future__ import annotations

import collections
import ctypes
import datetime as _dt
import gc
import json
import os
import sys
import tempfile
import threading
import time as real_time
import types
from array import array
from collections.abc import Callable, Mapping, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from pathlib import Path
from typing import Any

import Live_Graph
import Wheelhand
from history import store
from host import out_folder, virtual_clock
from page_server import served_files
from plays import words
from plays.live_chance import LiveChance
from plays.settings import TableSettings, play_settings

SECONDS_PER_SPIN = 30.0  # virtual seconds of one betting window and spin of the virtual table
STOP_SECONDS = 5.0  # real seconds that a stopped play has for its own wind-up
STOPPED_BY_YOU = "stop"  # why a play that the player's Stop ended ended (a key of Wheelhand.END_HEADINGS)
MAX_SPINS = 100_000  # the longest play, in spins of the table: about 35 days of table time
MAX_PLAYS_KEPT = 100  # the plays of this server kept in memory (and listed by /plays), the latest
MAX_POINTS_PER_ANSWER = 5000  # points of the balance curve in one answer of the live view
PROGRESS_SECONDS = 1.0  # real seconds between two writes of the running play's latest spin to the history
RUNNING = ("playing", "stopping")


class Busy(Exception):
    """The table cannot do that now."""


class PlayStopped(Exception):
    """Raised in a play that did not end within STOP_SECONDS of its Stop."""


class StartFailed(Exception):
    """A play that could not start (the table is as it was); the message says what failed."""


def form_file() -> Path:
    folder = Path(os.environ["APPDATA"]) / "Norvale_Roulette"
    folder.mkdir(parents=True, exist_ok=True)
    return folder / "form_data.txt"


def write_form(values: Mapping[str, Any]) -> None:
    """Replace the form-data file in one step, so a play never reads half a form."""
    target = form_file()
    fd, tmp = tempfile.mkstemp(dir=target.parent, prefix=".form_data.", suffix=".tmp")
    try:
        with os.fdopen(fd, "w") as f:
            json.dump(values, f)
        os.replace(tmp, target)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise


class PacedClock:
    """The virtual clock, with each pause also taking a fraction of its length in real time,
    so that a play is watchable: one spin of the table takes `seconds_per_spin` real seconds.
    After a Stop the pauses pass at once, and after its deadline they raise PlayStopped."""

    def __init__(self, seconds_per_spin: float) -> None:
        self.paced = seconds_per_spin / SECONDS_PER_SPIN
        self.factor = self.paced
        self.deadline: float | None = None

    def time(self) -> float:
        return virtual_clock.time()

    def sleep(self, seconds: float) -> None:
        if self.deadline is not None and real_time.monotonic() > self.deadline:
            raise PlayStopped("the play did not end after Stop")
        virtual_clock.sleep(seconds)
        if self.factor > 0 and seconds > 0:
            real_time.sleep(seconds * self.factor)

    def play(self) -> None:
        self.factor, self.deadline = self.paced, None

    def stop(self) -> None:
        self.factor = 0.0
        if self.deadline is None:  # the first Stop's: another Stop does not put it off
            self.deadline = real_time.monotonic() + STOP_SECONDS


class Play:
    """One play at the table: its settings, the live view the page polls, and its files."""

    def __init__(self, number: int, settings: TableSettings, options: list[Any], folder: Path) -> None:
        self.number = number
        self.settings = settings
        self.options = options
        self.folder = folder
        self.state = "playing"  # then "stopping", "done" or "failed"
        # the play's own chart lists (spins, balances), once its chart is open; arrays at its end
        self.xs: list[int] | array[int] = []
        self.ys: list[Any] | array[float] = []
        self.spin_bound = MAX_SPINS  # the longest the play may run, in spins
        self.spin_bound_reached = False
        self.stake = 0
        self.table: Wheelhand.VirtualTable | None = None
        self.record: list[Any] | None = None  # the strategy's record, once it saved one
        self.error: str | None = None
        self.written: dict[str, str] = {}  # kind -> file name in the folder, as the wind-up wrote it
        self.files: dict[str, str] = {}  # the same, once the play has ended
        self.started = 0.0  # the table's clock at the start
        self.finished = threading.Event()
        self.description = words.describe(options)
        self.configuration: str | None = None  # everything it plays in words, once the table has started it
        self.stop_reason: str | None = None  # why it was stopped: "stop" (the player) or "server_stop"
        self.cause: str | None = None  # what ended it: a key of Wheelhand.END_HEADINGS, once it ended
        self.reason: str | None = None  # the same in words: "Stopped at the loss limit"
        self.last_result: int | None = None
        self.live = LiveChance(settings, options)  # the exact chance from the play's state, per point
        self._summary: dict[str, Any] | None = None  # once its points are given back (forget_points)

    def ended_by(self, cause: str | None) -> None:
        """The play ended by `cause` (a key of Wheelhand.END_HEADINGS): its reason in words."""
        self.cause = cause
        self.reason = Wheelhand.end_heading(cause, self.spin_bound)

    def end_reason(self) -> None:
        """Why the play ended, from its final balance and the last test it made at the table
        (the stop tests of the play, in their order: the room above the loss floor, the goal,
        the table's limit, a closed table's among them; then the closing check)."""
        assert self.record is not None and self.table is not None  # the strategy saved its record at its table
        s = self.settings
        self.ended_by(Wheelhand.end_cause(self.table, s["initial_balance"], s["goal"], self.record[6]))

    def end_words(self) -> str:
        """The end in words, its recorded word as such: "Stopped at the loss limit: lost 3.00 EUR
        (recorded as Table Limit)"."""
        assert self.record is not None and self.reason is not None
        net = float(self.record[6]) - round(self.settings["initial_balance"], 2)
        return Wheelhand.end_text(self.reason, net, self.settings["currency"], str(self.record[7]))

    def wrote(self, path: str | None) -> None:
        """A service of the wind-up wrote the file at `path` (in this play's folder)."""
        if path:
            name = Path(os.path.relpath(path, self.folder)).as_posix()
            self.written[served_files.FILE_KINDS[Path(name).suffix]] = name

    def compact(self) -> None:
        """The play has ended: its points as arrays of numbers, and nothing of its table kept
        but its last result."""
        n = min(len(self.xs), len(self.ys))
        self.xs, self.ys = array("q", self.xs[:n]), array("d", (float(y) for y in self.ys[:n]))
        if self.table is not None:
            self.last_result = self.table.history[-1] if n and self.xs[n - 1] else None
            self.table = None
        self.live.finish()

    def forget_points(self) -> None:
        """Another play is the table's now, whose points the page shows: this one keeps its
        summary (its line of /plays and of the history) and gives its points back."""
        self._summary = self.summary()
        self.xs, self.ys = array("q"), array("d")
        self.live.forget_points()

    def view(self, since: int = 0) -> dict[str, Any]:
        xs, ys = self.xs, self.ys
        n = min(len(xs), len(ys))
        table = self.table
        spins = xs[n - 1] if n else 0
        # the table's newest result once the play has read one of its own (the warm-up's
        # reads are the table's results from before the play)
        last = (table.history[-1] if spins else None) if table is not None else self.last_result
        since = min(since, n)
        stop = min(n, since + MAX_POINTS_PER_ANSWER)
        view: dict[str, Any] = {
            "play": self.number,
            "state": self.state,
            "options": self.options,
            "description": self.description,
            "configuration": self.configuration or self.description,
            "settings": self.settings,
            "spins": spins,
            "balance": float(ys[n - 1]) if n else self.settings["initial_balance"],
            "last_result": last,
            "stake": float(self.stake),
            "points_from": since,
            "spin_bound": self.spin_bound,
        }
        end = self.record[7] if self.record is not None else self.error  # the chance once ended: 100 or 0
        chances = self.live.chances(since, stop, end)
        view["points"] = [[xs[i], float(ys[i]), c] for i, c in zip(range(since, stop), chances)]
        view.update(self.live.fields(end))
        if self.record is not None:
            final = float(self.record[6])
            view.update(
                outcome=self.record[7],
                final_balance=final,
                table_time=self.record[8],
                cause=self.cause,
                reason=self.reason,
                net=round(final - round(self.settings["initial_balance"], 2), 2),
            )
        if self.error is not None:
            view["error"] = self.error
        if self.files:
            view["files"] = {kind: f"/plays/{self.number}/{name}" for kind, name in self.files.items()}
            if "record" in self.files:
                view["record_page"] = f"/plays/{self.number}/record"
        return view

    def summary(self) -> dict[str, Any]:
        """The play's line of the history: the view without its points."""
        if self._summary is not None:
            return self._summary
        view = self.view(since=1 << 62)
        del view["points"], view["points_from"]
        return view


def give_back_memory() -> None:
    """Hand the memory an ended play freed back to the system: the C library keeps freed
    blocks for the process (the play's thread's own arena among them) unless told (glibc)."""
    gc.collect()
    if sys.platform.startswith("linux"):
        try:
            ctypes.CDLL(None).malloc_trim(0)
        except (OSError, AttributeError):  # another C library: nothing to tell
            pass


class Table:
    """The virtual host's side of the table: starts plays and stops them."""

    def __init__(
        self,
        verrow: types.ModuleType,
        out: Path,
        seed: int,
        seconds_per_spin: float,
        folder: out_folder.ServerFolder | None = None,
        max_spins: int = MAX_SPINS,
    ) -> None:
        self.verrow = verrow
        self.max_spins = max_spins
        self.out = out
        self.folder = folder or out_folder.ServerFolder(out)
        out.mkdir(parents=True, exist_ok=True)
        self.seed = seed
        self.clock = PacedClock(seconds_per_spin)
        self.lock = threading.Lock()
        self.plays: list[Play] = []
        self.current: Play | None = None  # the play that the chart and the record belong to
        self.history = store.History(out)
        # Play numbers are given here, from memory: the highest the history has recorded, then
        # each start's; a Start under way (start_lock) is the only one, so none is given twice.
        self.last_number = self.history.last_number()
        self.start_lock = threading.Lock()  # one Start at a time: a second waits, then finds the table as it is
        # The running play's latest spin, written to the history off the play's thread, one write at a time.
        self.progress_pool = ThreadPoolExecutor(max_workers=1, thread_name_prefix="history-progress")
        self.progress: Future[None] | None = None
        self.progress_due = 0.0
        # the host's modules, bound by name in the strategy's module
        vars(verrow).update(
            time=self.clock,
            Live_Graph=types.SimpleNamespace(LiveGraph=self._chart_class()),
            Wheelhand=self._services(),
        )

    def _chart_class(self) -> type[Live_Graph.LiveGraph]:
        table = self

        class WatchedGraph(Live_Graph.LiveGraph):
            """The host's chart, whose points the page's live view also reads."""

            def update_graph(self, name: str, xs: list[int], ys: list[Any], bet: Any) -> None:
                super().update_graph(name, xs, ys, bet)
                self.bets = self.bets[-1:]  # the chart draws the balances only
                play = table.current
                if play is not None:
                    assert play.table is not None  # opened before the strategy starts, dropped after its end
                    play.live.update(len(xs), ys[-1], play.table)
                    play.xs, play.ys, play.stake = xs, ys, bet
                    if xs and xs[-1] >= play.spin_bound:  # the table closes at the play's next limit test
                        play.spin_bound_reached = True
                    table.note_progress(play)

            def run(self) -> str:
                path = super().run()
                if table.current is not None:
                    table.current.wrote(path)
                return path

        return WatchedGraph

    def _services(self) -> types.ModuleType:
        table = self
        services = types.ModuleType("Wheelhand")

        def current() -> Play:
            """The play whose wind-up writes: the services are called only while one runs."""
            play = table.current
            if play is None:
                raise RuntimeError("no play is running at the table")
            return play

        def save_data(record: Sequence[Any]) -> str:
            if table.current is not None:
                table.current.record = list(record)
                table.current.end_reason()
            path = Wheelhand.save_data(record)
            current().wrote(path)
            return path

        def writer(service: Callable[..., str | None]) -> Callable[..., str | None]:
            def write(*args: Any, **kwargs: Any) -> str | None:
                path = service(*args, **kwargs)
                current().wrote(path)
                return path

            return write

        def max_bets(casino: str, name: str) -> list[float]:
            play = table.current
            if play is not None:
                if play.spin_bound_reached and play.table is not None and not play.table.closed:
                    table.close_table(play)
            return Wheelhand.max_bets(casino, name)

        vars(services).update(
            __getattr__=lambda name: getattr(Wheelhand, name),  # every other service as it is
            save_data=save_data,
            max_bets=max_bets,
            save_balance=writer(Wheelhand.save_balance),
            send_email=writer(Wheelhand.send_email),
        )
        return services

    def _opening(self, path: str) -> None:
        """A service of the host is about to open `path`: on the folder's list first."""
        self.folder.wrote(Path(os.path.relpath(path, self.out)).as_posix())

    def play_files(self, number: int) -> Play | types.SimpleNamespace | None:
        """Play `number`'s number, folder and the files its wind-up wrote: a play of this server,
        or one of an earlier server on the same output folder, as the history keeps it."""
        play = next((p for p in self.plays if p.number == number), None)
        if play is not None:
            return play
        files = self.history.files_of(number) if number > 0 else None
        if files is None:
            return None
        return types.SimpleNamespace(number=number, folder=self.out / "plays" / str(number), files=files)

    @property
    def running(self) -> Play | None:
        """The play under way (its strategy plays or winds up); not one that has ended and is
        writing its end to the history."""
        play = self.current
        return play if play is not None and play.state in RUNNING else None

    def note_progress(self, play: Play) -> None:
        """The play recorded a spin: every PROGRESS_SECONDS its latest is written to the history
        (off the play's thread, never two writes waiting), so that a play cut off keeps its course."""
        now = real_time.monotonic()
        if not play.xs or now < self.progress_due or (self.progress is not None and not self.progress.done()):
            return
        self.progress_due = now + PROGRESS_SECONDS
        self.progress = self.progress_pool.submit(self.write_progress, play)

    def write_progress(self, play: Play) -> None:
        """Play's spins, balance and net as of its latest recorded spin, in the history (a fault
        of the history only costs a cut-off play that spin)."""
        xs, ys = play.xs, play.ys
        n = min(len(xs), len(ys))
        if not n or play.state not in RUNNING:
            return
        balance = float(ys[n - 1])
        net = round(balance - round(play.settings["initial_balance"], 2), 2)
        try:
            self.history.record_progress(play.number, xs[n - 1], balance, net)
        except store.ERRORS:
            pass

    # --- plays ------------------------------------------------------------------------------
    def start(self, values: Mapping[str, Any]) -> Play:
        """Start a play: first its form is written and its folder made, then it is the table's.
        A busy table is said before the settings are checked, and again after (a play may have
        started meanwhile).  The table's lock is held only to change what it guards, never
        while the history is written; Starts take their turns under start_lock, which
        nothing else takes (Stop, the live view and a play's end never wait for a Start)."""
        busy = "a play is already running at the table; stop it or wait for its end"
        current = self.current
        if current is not None and current.state in RUNNING:
            raise Busy(busy)
        settings, options = play_settings(self.verrow, values)
        with self.start_lock:
            with self.lock:
                if self.running is not None:
                    raise Busy(busy)
            return self._begin(values, settings, options)

    def _begin(self, values: Mapping[str, Any], settings: TableSettings, options: list[Any]) -> Play:
        # a new folder, numbered after every play there was and every play folder there is
        number = max([len(self.plays), self.last_number, *self.folder.play_numbers()]) + 1
        play = Play(number, settings, options, self.out / "plays" / str(number))
        play.spin_bound = self.max_spins
        try:
            out_folder.make_own(self.out, "plays")
            play.folder.mkdir()
        except (OSError, out_folder.NotAFolder) as e:
            raise StartFailed(
                f"start: the play's folder {play.folder} could not be made "
                f"({getattr(e, 'strerror', None) or e}); nothing was started"
            ) from None
        try:
            # The play with `number` 0 reads this file first and empties it: one submit, one play.
            write_form(values)
        except OSError as e:
            play.folder.rmdir()
            raise StartFailed(
                f"start: the form-data file {form_file()} could not be written ({e.strerror or e}); nothing was started"
            ) from None
        try:  # before the play is current: a history that cannot be written starts nothing
            self.history.record_start(number, settings, options)
        except store.ERRORS as e:
            play.folder.rmdir()  # empty still: the next Start takes its number
            raise StartFailed(f"start: the history could not be written ({e}); nothing was started") from None
        with self.lock:
            self.last_number = number
            Wheelhand.OUTPUT_BASE = str(self.out)
            Wheelhand.OUTPUT_DIR = Live_Graph.OUTPUT_DIR = str(play.folder)
            Wheelhand.OPENING = self._opening
            play.table = Wheelhand.open_table(
                settings["casino"],
                settings["table"],
                seed=self.seed + number - 1,
                clock=self.clock,
                balance_cents=round(settings["initial_balance"] * 100),
                max_loss=settings["max_loss"],
                spin_bound=play.spin_bound,
            )
            play.table.calls = collections.deque(maxlen=64)  # the table's log of calls: only the latest
            play.started = self.clock.time()
            self.clock.play()
            if self.current is not None:
                self.current.forget_points()
            self.plays.append(play)
            del self.plays[:-MAX_PLAYS_KEPT]  # earlier ones: their files through the history
            self.current = play
            play.configuration = words.configuration(settings, options)
            # the chart of this play shows its settings: the goal and loss lines, mode and currency
            Live_Graph.session = Live_Graph.Session(
                play.description, settings["goal"], settings["max_loss"], settings["currency"]
            )
            print(f"form: {json.dumps(values, sort_keys=True)}", flush=True)
            threading.Thread(target=self._play, args=(play,), daemon=True).start()
        return play

    def _play(self, play: Play) -> None:
        s = play.settings
        try:
            self.verrow.Verrow_Strategy(
                s["casino"],
                s["table"],
                s["currency"],
                s["base_unit"],
                s["initial_balance"],
                s["goal"],
                s["max_loss"],
                0,
                "player@example.org",
                "ui",
                True,
            )
        except PlayStopped:
            self._record_stopped(play)
            print(
                f"play {play.number} stopped: it did not end within {STOP_SECONDS:g} s of Stop; "
                f"record written by the server",
                flush=True,
            )
        except Exception as e:  # the play ends without its wind-up; the page shows why
            play.error = f"{type(e).__name__}: {e}"
            print(f"play {play.number} failed: {play.error}", flush=True)
        else:
            assert play.record is not None  # the strategy's wind-up saved it
            print(
                f"play: options={json.dumps(play.options)} ended: {play.end_words()}; "
                f"final={float(play.record[6]):.2f} spins={play.xs[-1] if play.xs else 0} "
                f"table time={play.record[8]}",
                flush=True,
            )
        with self.lock:  # last: a view that says done is complete, and a Stop sees it
            play.files = dict(play.written)
            play.compact()
            # the host's lists of what it wrote, each of the play's own lists held for good otherwise
            Wheelhand.saved_balances.clear()
            Wheelhand.saved_records.clear()
            Wheelhand.sent_mails.clear()
            Live_Graph.last_graph = None  # its lists are the strategy's own, the whole play's
            play.state = "failed" if play.error is not None else "done"
            try:  # in memory: every read of the history shows the end from here on
                self.history.keep_end(play.number, play.summary(), play.files, play.live.expected_result_at_start)
                kept = True
            except store.ERRORS as e:
                kept = False
                print(f"history: play {play.number}'s end could not be kept ({e})", flush=True)
        try:  # the table is free again meanwhile: no lock of it waits on the database
            if kept:
                self.history.write_ends()
        except store.ERRORS as e:  # the play has ended all the same
            print(
                f"history: play {play.number}'s end could not be written ({e}); it is kept, and written "
                "with the history's next change or read, or at the next start",
                flush=True,
            )
        finally:
            play.finished.set()
        give_back_memory()

    def _record_stopped(self, play: Play) -> None:
        """The record of a play that Stop could end only by an error of the host."""
        s = play.settings
        balance = play.table.balance if play.table is not None else s["initial_balance"]
        table_time = Wheelhand.format_time(self.clock.time() - play.started)
        date = _dt.datetime.now().strftime("%d/%m/%Y")
        play.record = [
            date,
            s["casino"],
            "Verrow",
            s["base_unit"],
            s["initial_balance"],
            s["goal"],
            balance,
            "Stopped",
            table_time,
        ]
        play.ended_by("play_bound" if play.spin_bound_reached else play.stop_reason or STOPPED_BY_YOU)
        play.wrote(Wheelhand.save_data(play.record))

    def stop(self, reason: str = STOPPED_BY_YOU) -> Play:
        """End the running play at its next stake; `reason` is why it ended (a key of
        Wheelhand.END_HEADINGS: "stop", "server_stop"), as its history says."""
        with self.lock:
            play = self.running
            if play is None:
                raise Busy("no play is running")
            play.stop_reason = play.stop_reason or reason  # the first Stop's
            self.close_table(play)
            return play

    def close_table(self, play: Play) -> None:
        """End the play at its next stake: a closed table takes no stake, the play's own limit
        check ends it there, and its wind-up (record, chart, mail) runs as at any other end."""
        if play.table is not None:
            play.table.close("play_bound" if play.spin_bound_reached else play.stop_reason or STOPPED_BY_YOU)
        self.clock.stop()
        if play.state == "playing":
            play.state = "stopping"
