"""./run ui: the patched virtual host page on localhost, playing at the virtual table.

The page is a fresh copy of the virtual host's UI patched by Verrowpatch.  Its form
holds the table's settings (casino, table, currency, base unit, starting balance, goal,
loss limit) and the strategy form.  A submit POSTs one JSON object; when the settings
are sound, the server writes it to "form_data.txt" in the Norvale_Roulette folder under
APPDATA (a folder of the project when APPDATA is unset) and starts one Verrow_Strategy
call with `number` 0 and the table's settings, which reads and empties that file and
plays at the virtual table on the virtual clock.  One play runs at a time.

Endpoints: GET of the page's files, of /play (the current play, for the page's live
view), of /plays (every play of this server, for the page's history), of /plays/N/FILE
(a play's chart, record and mail) and of /plays/N/record (its record as a table); POST /form (start a play),
POST /stop (close the table to new stakes, so the play's own stop rule ends it) and
POST /estimate (chance to reach the goal and the best base unit).  A POST is taken only
with `Content-Type: application/json`, a `Host` of this server's own address and, when
it carries an `Origin`, this server's own origin; no CORS permission is ever granted.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import tempfile
import threading
import time as real_time
import types
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import Live_Graph  # noqa: E402
import out_folder  # noqa: E402
import play_pages  # noqa: E402
import virtual_clock  # noqa: E402
import Wheelhand  # noqa: E402

PAGE_FILES = {"/": "index.html", "/index.html": "index.html", "/scripts.js": "scripts.js", "/styles.css": "styles.css"}
CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".css": "text/css; charset=utf-8", ".png": "image/png", ".csv": "text/csv; charset=utf-8",
                 ".jsonl": "text/plain; charset=utf-8", ".eml": "text/plain; charset=utf-8"}
# What a play leaves in its folder, by the file's suffix.
FILE_KINDS = {".png": "chart", ".csv": "record", ".eml": "mail", ".jsonl": "balances"}
MAX_BODY_BYTES = 64 * 1024
SECONDS_PER_SPIN = 30.0  # virtual seconds of one betting window and spin of the virtual table
STRATEGY = "Verrow"
MAX_EXACT_STATES = 2_000_000  # about a second of the exact chance's work

# The table's fields of the form: key, shown name, kind.
TABLE_FIELDS = [("casino", "casino", str), ("table", "table", str), ("currency", "currency", str),
                ("base_unit", "base unit", float), ("initial_balance", "starting balance", float),
                ("goal", "goal", float), ("max_loss", "loss limit", float)]


class BadSettings(ValueError):
    """Settings that no play can start from; the message names the field."""


def number_error(message: str) -> str:
    """The interpreter's float conversion error, in the player's words."""
    prefix = "could not convert string to float: "
    if message.startswith(prefix):
        return f"could not convert {message[len(prefix):]} to a number"
    return message


def table_settings(values: dict) -> dict:
    settings = {}
    for key, name, kind in TABLE_FIELDS:
        raw = values.get(key, "")
        if not isinstance(raw, (str, int, float)) or isinstance(raw, bool):
            raise BadSettings(f"{name}: expected text or a number")
        if kind is str:
            text = str(raw).strip()
            if not text:
                raise BadSettings(f"{name}: must not be empty")
            settings[key] = text
            continue
        try:
            amount = float(raw)
        except ValueError as e:
            raise BadSettings(f"{name}: {number_error(str(e))}") from None
        if not math.isfinite(amount):
            raise BadSettings(f"{name}: must be a finite number")
        settings[key] = amount
    if settings["base_unit"] <= 0:
        raise BadSettings("base unit: must be greater than 0")
    # The table takes no stake that its balance cannot cover; within this limit no stake needs more.
    if round(settings["max_loss"], 2) > round(settings["initial_balance"], 2):
        raise BadSettings("loss limit: must not be more than the starting balance")
    return settings


def strategy_options(verrow, values: dict) -> list:
    if values.get("strategy") != STRATEGY:
        raise BadSettings(f"strategy: the virtual table plays only {STRATEGY}; choose {STRATEGY} in the list")
    try:
        return verrow.process_verrow_data(values)
    except (ValueError, TypeError) as e:  # the normaliser fails only on the progression
        raise BadSettings(f"progression: {number_error(str(e))}") from None


def form_file() -> Path:
    folder = Path(os.environ["APPDATA"]) / "Norvale_Roulette"
    folder.mkdir(parents=True, exist_ok=True)
    return folder / "form_data.txt"


def write_form(values: dict) -> None:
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
    so that a play is watchable: one spin of the table takes `seconds_per_spin` real seconds."""

    def __init__(self, seconds_per_spin: float) -> None:
        self.factor = seconds_per_spin / SECONDS_PER_SPIN

    def time(self) -> float:
        return virtual_clock.time()

    def sleep(self, seconds: float) -> None:
        virtual_clock.sleep(seconds)
        if self.factor > 0 and seconds > 0:
            real_time.sleep(seconds * self.factor)


class Play:
    """One play at the table: its settings, the live view the page polls, and its files."""

    def __init__(self, number: int, settings: dict, options: list, folder: Path) -> None:
        self.number = number
        self.settings = settings
        self.options = options
        self.folder = folder
        self.state = "playing"           # then "stopping", "done" or "failed"
        self.xs: list = []               # the play's own chart lists, once its chart is open
        self.ys: list = []
        self.stake = 0
        self.table: Wheelhand.VirtualTable | None = None
        self.record: list | None = None
        self.error: str | None = None
        self.files: dict[str, str] = {}
        self.finished = threading.Event()
        self.description = play_pages.describe(options)
        self.stopped_by_player = False
        # Whether the table's limit was the last thing the play asked before its end: the
        # limit test (max_bets) comes after the loss-floor and goal tests and before a stake.
        self.limit_asked_last = False
        self.reason: str | None = None

    def end_reason(self) -> str:
        """Why the play ended, from its final balance and the last test it made (the stop
        rules of the play, in their order: loss floor, goal, the table's limit)."""
        s, final = self.settings, float(self.record[6])
        if final >= round(s["initial_balance"], 2) + round(s["goal"], 2):
            return "goal reached"
        if final < round(s["initial_balance"], 2) - round(s["max_loss"], 2):
            return "the balance fell below the loss limit"
        if self.limit_asked_last:
            return "stopped by you" if self.stopped_by_player else "the next stake is above the table's limit"
        return "the next stake would pass the loss limit"

    def view(self, since: int = 0) -> dict:
        xs, ys = self.xs, self.ys
        n = min(len(xs), len(ys))
        table = self.table
        spins = xs[n - 1] if n else 0
        # the table's newest result once the play has read one of its own (the warm-up's
        # reads are the table's results from before the play)
        last = table.history[-1] if table is not None and spins else None
        view = {
            "play": self.number, "state": self.state, "options": self.options, "description": self.description,
            "settings": self.settings, "spins": spins,
            "balance": float(ys[n - 1]) if n else self.settings["initial_balance"],
            "last_result": last, "stake": float(self.stake), "points_from": min(since, n),
            "points": [[x, float(y)] for x, y in zip(xs[since:n], ys[since:n])],
        }
        if self.record is not None:
            final = float(self.record[6])
            view.update(outcome=self.record[7], final_balance=final, table_time=self.record[8], reason=self.reason,
                        net=round(final - round(self.settings["initial_balance"], 2), 2))
        if self.error is not None:
            view["error"] = self.error
        if self.files:
            view["files"] = {kind: f"/plays/{self.number}/{name}" for kind, name in self.files.items()}
            if "record" in self.files:
                view["record_page"] = f"/plays/{self.number}/record"
        return view

    def summary(self) -> dict:
        """The play's line of the history: the view without its points."""
        view = self.view(since=1 << 62)
        del view["points"], view["points_from"]
        return view


class Table:
    """The virtual host's side of the table: starts plays, stops them, answers estimates."""

    def __init__(self, verrow, out: Path, seed: int, seconds_per_spin: float) -> None:
        self.verrow = verrow
        self.out = out
        self.seed = seed
        self.clock = PacedClock(seconds_per_spin)
        self.lock = threading.Lock()
        self.estimate_lock = threading.Lock()
        self.plays: list[Play] = []
        self.current: Play | None = None  # the play that the chart and the record belong to
        verrow.time = self.clock
        verrow.Live_Graph = types.SimpleNamespace(LiveGraph=self._chart_class())
        verrow.Wheelhand = self._services()

    def _chart_class(self):
        table = self

        class WatchedGraph(Live_Graph.LiveGraph):
            """The host's chart, whose points the page's live view also reads."""

            def update_graph(self, name, xs, ys, bet):
                super().update_graph(name, xs, ys, bet)
                play = table.current
                if play is not None:
                    play.xs, play.ys, play.stake = xs, ys, bet

        return WatchedGraph

    def _services(self):
        table = self
        services = types.ModuleType("Wheelhand")

        def save_data(record):
            play = table.current
            if play is not None:
                play.record = list(record)
                play.reason = play.end_reason()
            return Wheelhand.save_data(record)

        def max_bets(casino, name):
            if table.current is not None:
                table.current.limit_asked_last = True
            return Wheelhand.max_bets(casino, name)

        def can_I_bet(casino, name):
            if table.current is not None:
                table.current.limit_asked_last = False
            return Wheelhand.can_I_bet(casino, name)

        services.__getattr__ = lambda name: getattr(Wheelhand, name)  # every other service as it is
        services.save_data = save_data
        services.max_bets = max_bets
        services.can_I_bet = can_I_bet
        return services

    # --- plays ------------------------------------------------------------------------------
    def start(self, values: dict) -> Play:
        settings = table_settings(values)
        options = strategy_options(self.verrow, values)
        with self.lock:
            if self.current is not None and not self.current.finished.is_set():
                raise Busy("a play is already running at the table; stop it or wait for its end")
            number = len(self.plays) + 1
            play = Play(number, settings, options, self.out / "plays" / str(number))
            play.folder.mkdir(parents=True, exist_ok=True)
            Wheelhand.OUTPUT_DIR = Live_Graph.OUTPUT_DIR = str(play.folder)
            play.table = Wheelhand.open_table(settings["casino"], settings["table"], seed=self.seed + number - 1,
                                              clock=self.clock,
                                              balance_cents=round(settings["initial_balance"] * 100))
            self.plays.append(play)
            self.current = play
            # the chart of this play shows its settings: the goal and loss lines, mode and currency
            Live_Graph.session = Live_Graph.Session(play.description, settings["goal"], settings["max_loss"],
                                                    settings["currency"])
            # The play with `number` 0 reads this file first and empties it: one submit, one play.
            write_form(values)
            print(f"form: {json.dumps(values, sort_keys=True)}", flush=True)
            threading.Thread(target=self._play, args=(play,), daemon=True).start()
        return play

    def _play(self, play: Play) -> None:
        s = play.settings
        try:
            self.verrow.Verrow_Strategy(s["casino"], s["table"], s["currency"], s["base_unit"], s["initial_balance"],
                                        s["goal"], s["max_loss"], 0, "player@example.org", "ui", True)
        except Exception as e:  # the play ends without its wind-up; the page shows why
            play.error = f"{type(e).__name__}: {e}"
            print(f"play {play.number} failed: {play.error}", flush=True)
        else:
            print(f"play: options={json.dumps(play.options)} outcome={play.record[7]} ({play.reason}) "
                  f"final={float(play.record[6]):.2f} spins={play.xs[-1] if play.xs else 0} "
                  f"table time={play.record[8]}", flush=True)
        play.files = {FILE_KINDS[p.suffix]: p.relative_to(play.folder).as_posix()
                      for p in sorted(play.folder.rglob("*")) if p.is_file() and p.suffix in FILE_KINDS}
        with self.lock:  # last: a view that says done is complete, and a Stop sees it
            play.state = "failed" if play.error is not None else "done"
            play.finished.set()

    def stop(self) -> Play:
        with self.lock:
            play = self.current
            if play is None or play.finished.is_set():
                raise Busy("no play is running")
            # A closed table takes no stake: the play's own limit check ends it before its
            # next stake, and its wind-up (record, chart, mail) runs as at any other end.
            play.table.max_bets = tuple(0 for _ in play.table.max_bets)
            play.stopped_by_player = True
            if play.state == "playing":
                play.state = "stopping"
            return play

    # --- estimates ----------------------------------------------------------------------------
    def estimate(self, values: dict) -> dict:
        s = table_settings(values)
        amounts = (s["base_unit"], s["initial_balance"], s["goal"], s["max_loss"])
        with self.estimate_lock:
            t0 = real_time.perf_counter()
            chance = self.verrow.Verrow_Percentage(*amounts, "ui", True)
            t1 = real_time.perf_counter()
            best, best_chance = self.verrow.Verrow_Optimal_Base_Unit(s["casino"], s["table"], s["currency"],
                                                                    *amounts[1:], "ui")
            t2 = real_time.perf_counter()
        chips = Wheelhand.get_base_units(s["casino"], s["table"], s["currency"])
        return {"settings": s, "chance": chance, "chance_ms": (t1 - t0) * 1e3, "plays": 10000,
                "chips": chips, "best_base_unit": best, "best_chance": best_chance, "best_ms": (t2 - t1) * 1e3,
                **exact_figures(chance, amounts, chips)}


def exact_figures(chance: float, amounts: tuple, chips: list) -> dict:
    """Beside the estimates: the 95% interval of the true chance behind the estimate, and
    the exact chance of the simulated play and the exact best chip, where amounts allow."""
    import verrow_odds

    low, high = verrow_odds.estimate_interval(chance, 10000)
    figures: dict = {"interval": [low, high]}
    base_unit, goal = amounts[0], amounts[2]
    if goal / min([base_unit, *chips]) > MAX_EXACT_STATES:  # its work and memory grow with goal / unit
        figures.update(exact=None, exact_best=None,
                       exact_note=f"no exact chance: more than {MAX_EXACT_STATES} base units up to the goal")
        return figures
    try:
        figures["exact"] = verrow_odds.exact_chance(*amounts)
        figures["exact_best"] = list(verrow_odds.exact_optimal_base_unit(chips, *amounts[1:]))
    except ValueError as e:  # amounts that are not whole cents
        figures.update(exact=None, exact_best=None, exact_note=f"no exact chance: {e}")
    return figures


class Busy(Exception):
    """The table cannot do that now."""


class PageHandler(BaseHTTPRequestHandler):
    ui: Path
    table: Table | None

    def log_message(self, format, *args):  # noqa: A002  (quiet: the console shows plays)
        pass

    # --- answers --------------------------------------------------------------------------------
    def send_body(self, status, body: bytes, content_type: str) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def send_json(self, status, value) -> None:
        self.send_body(status, json.dumps(value).encode(), "application/json")

    # --- GET ------------------------------------------------------------------------------------
    def do_GET(self):
        url = urlsplit(self.path)
        if url.path in PAGE_FILES:
            name = PAGE_FILES[url.path]
            self.send_body(HTTPStatus.OK, (self.ui / name).read_bytes(), CONTENT_TYPES[Path(name).suffix])
        elif url.path == "/play":
            play = self.table.current if self.table else None
            if play is None:
                self.send_json(HTTPStatus.OK, {"play": None, "state": "idle"})
                return
            since = parse_qs(url.query).get("since", ["0"])[0]
            self.send_json(HTTPStatus.OK, play.view(int(since) if since.isdigit() else 0))
        elif url.path == "/plays":
            plays = self.table.plays if self.table else []
            self.send_json(HTTPStatus.OK, {"plays": [play.summary() for play in plays]})
        elif url.path.startswith("/plays/"):
            self.send_play_file(url.path[len("/plays/"):])
        else:
            self.send_error(HTTPStatus.NOT_FOUND)

    def send_play_file(self, rest: str) -> None:
        number, _, name = rest.partition("/")
        plays = self.table.plays if self.table else []
        play = plays[int(number) - 1] if number.isdigit() and 0 < int(number) <= len(plays) else None
        if play is not None and name == "record" and "record" in play.files:
            record = play.folder / play.files["record"]
            page = play_pages.record_page(play.number, record.read_text(encoding="utf-8"),
                                          f"/plays/{play.number}/{play.files['record']}")
            self.send_body(HTTPStatus.OK, page.encode(), CONTENT_TYPES[".html"])
            return
        if play is None or name not in play.files.values():  # only the files the play left
            self.send_error(HTTPStatus.NOT_FOUND)
            return
        path = play.folder / name
        self.send_body(HTTPStatus.OK, path.read_bytes(), CONTENT_TYPES[path.suffix])

    # --- POST -----------------------------------------------------------------------------------
    def refusal(self) -> tuple[HTTPStatus, str] | None:
        """Why this request may not change anything, or None when it may."""
        port = self.server.server_address[1]
        own = {f"127.0.0.1:{port}", f"localhost:{port}"}
        host = (self.headers.get("Host") or "").strip().lower()
        if host not in own:
            return HTTPStatus.MISDIRECTED_REQUEST, "this server answers only as " + " or ".join(sorted(own))
        origin = self.headers.get("Origin")
        if origin is not None and origin.strip().lower() != f"http://{host}":
            return HTTPStatus.FORBIDDEN, "requests from other pages are refused"
        media_type = (self.headers.get("Content-Type") or "").split(";", 1)[0].strip().lower()
        if media_type != "application/json":
            return HTTPStatus.UNSUPPORTED_MEDIA_TYPE, "send Content-Type: application/json"
        return None

    def do_POST(self):
        actions = {"/form": self.post_form, "/stop": self.post_stop, "/estimate": self.post_estimate}
        action = actions.get(self.path)
        if action is None:
            self.send_error(HTTPStatus.NOT_FOUND)
            return
        refused = self.refusal()
        if refused:
            self.send_error(*refused)
            return
        length_text = self.headers.get("Content-Length") or "0"
        length = int(length_text) if length_text.isdigit() else 0
        if not 0 < length <= MAX_BODY_BYTES:
            self.send_error(HTTPStatus.REQUEST_ENTITY_TOO_LARGE if length else HTTPStatus.LENGTH_REQUIRED)
            return
        try:
            values = json.loads(self.rfile.read(length))
        except ValueError:
            values = None
        if not isinstance(values, dict):
            self.send_error(HTTPStatus.BAD_REQUEST, "expected one JSON object")
            return
        if self.table is None:  # --no-play: the form is only stored
            if self.path != "/form":
                self.send_json(HTTPStatus.SERVICE_UNAVAILABLE, {"error": "this server does not play"})
                return
            write_form(values)
            self.send_response(HTTPStatus.NO_CONTENT)
            self.end_headers()
            return
        try:
            action(values)
        except BadSettings as e:
            self.send_json(HTTPStatus.BAD_REQUEST, {"error": str(e), "field": str(e).split(":", 1)[0]})
        except Busy as e:
            self.send_json(HTTPStatus.CONFLICT, {"error": str(e)})

    def post_form(self, values):
        play = self.table.start(values)
        self.send_json(HTTPStatus.ACCEPTED, play.view())

    def post_stop(self, values):
        play = self.table.stop()
        self.send_json(HTTPStatus.OK, play.view())

    def post_estimate(self, values):
        self.send_json(HTTPStatus.OK, self.table.estimate(values))


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=8765, help="port on 127.0.0.1 (default 8765; 0 picks a free one)")
    p.add_argument("--out", default=str(ROOT / "out" / "ui_server"),
                   help="folder for the page, charts, records and mail; an earlier run's files there are "
                   "replaced, nothing else is touched (default out/ui_server)")
    p.add_argument("--seed", type=int, default=2026, help="seed of the first play's wheel (default 2026)")
    p.add_argument("--spin-seconds", type=float, default=0.05,
                   help="real seconds that one spin of the virtual table takes (default 0.05)")
    p.add_argument("--no-play", action="store_true", help="only serve the page and store the form")
    args = p.parse_args(argv)
    # first the port: a server already on it keeps its page and plays
    try:
        server = ThreadingHTTPServer(("127.0.0.1", args.port), PageHandler)
    except OSError as e:
        p.error(f"argument --port: 127.0.0.1:{args.port}: {e.strerror or e}")

    os.environ.setdefault("APPDATA", str(ROOT / "appdata"))
    out = Path(args.out)
    try:
        out_folder.clear(out, out_folder.SERVER_FILES)
    except out_folder.NotAFolder as e:
        p.error(f"argument --out: {e}")
    ui = out_folder.patch_page(out).parent

    form = form_file()
    if not form.exists():
        form.write_text("")
    print(f"Form data folder: {form.parent}", flush=True)

    PageHandler.ui = ui
    PageHandler.table = None
    if not args.no_play:
        import Verrow
        virtual_clock.real_below = 0.03  # a form poll waits for real; the table's pauses do not
        PageHandler.table = Table(Verrow, out, args.seed, args.spin_seconds)

    server.daemon_threads = True
    print(f"Serving http://127.0.0.1:{server.server_port}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
