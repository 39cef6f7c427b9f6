"""./run ui: the patched virtual host page on localhost, playing at the virtual table.

The page is a fresh copy of the virtual host's UI patched by Verrowpatch.  Its form
holds the table's settings (casino, table, currency, base unit, starting balance, goal,
loss limit) and the strategy form.  A submit POSTs one JSON object; when the settings
are sound (plays.settings), the server writes it to "form_data.txt" in the Norvale_Roulette
folder under APPDATA (a folder of the project, per port, when APPDATA is unset) and starts
one Verrow_Strategy call with `number` 0 and the table's settings, which reads and empties
that file and plays at the virtual table on the virtual clock (page_server.table).  One play
runs at a time.

Routes (ROUTES below, one line each): GET (and HEAD) of the page's files, of /play (the
current play, for the page's live view), of /plays (every play of this server), of
/plays/N/FILE (the chart, record, mail and balances that play N's wind-up wrote, also a
play of an earlier server on the same --out; page_server.served_files) and of
/plays/N/record (its record as a table; plays.words), of /history?page=N and
/history/export.csv (a page of the plays kept in --out, newest first, with the totals and
each group of settings; and one CSV of them all, sent as it is read; history.store); POST
/history/clear (forget them); POST /form (start a play), POST /stop (end the play through
its own wind-up) and POST /estimate (the simulated model's chance to reach the goal and
best base unit, and the configured strategy's exact odds, in a worker process under a time
limit; plays.estimate_workers), with the strategy simulated, and POST /estimate/simulation
(that simulation again with more plays).  What every request must carry, and how a refusal is
answered, is in page_server.requests; the connections' limits are in
page_server.connections.  No CORS permission is ever granted.

SIGTERM winds a running play up as Stop does (record, chart, mail) within a bound, then
ends the server; Ctrl-C ends it at once.  Each says so in one line.
"""

from __future__ import annotations

import argparse
import asyncio
import os
import re
import signal
import sys
import types
from collections.abc import Callable
from http import HTTPStatus
from pathlib import Path
from types import SimpleNamespace
from typing import Any

import Wheelhand
from history import store
from host import out_folder, virtual_clock
from page_server import connections, console, served_files
from page_server.requests import CLIENT_SECONDS, Answer, Dispatcher, Dropped, PageRequest, Refused, Routes, json_answer
from page_server.table import MAX_SPINS, STOP_SECONDS, Busy, Play, StartFailed, Table, form_file, write_form
from plays import estimates, words
from plays.estimate_workers import ESTIMATE_SECONDS, MAX_RUNNING, EstimateRefused, Estimates
from plays.estimates import RERUN_PLAYS
from plays.settings import BadSettings, form_settings

ROOT = Path(__file__).resolve().parents[2]

# The longest a SIGTERM waits for the running play's wind-up: its own, then the server's record.
WIND_UP_SECONDS = STOP_SECONDS + 5.0


class Page:
    """The server's state, which the routes read and change."""

    out: Path  # --out: every file served is opened from there down, through no link
    table: Table | None = None
    estimates: Estimates | None = None


# --- GET and HEAD -------------------------------------------------------------------------------
def page_file(request: PageRequest) -> Answer:
    name = served_files.PAGE_FILES[request.path]
    try:
        data = served_files.read_own(Page.out, f"ui/{name}")
    except served_files.NotServed:
        raise Refused(HTTPStatus.NOT_FOUND, "path: the page's file is no longer there as the server wrote it") from None
    return Answer(HTTPStatus.OK, data, served_files.content_type(name))


def current_play(request: PageRequest) -> dict[str, Any]:
    play = Page.table.current if Page.table else None
    since = request.count("since", request.query.get("since", ["0"])[0])
    return play.view(since) if play else {"play": None, "state": "idle"}


def all_plays(request: PageRequest) -> dict[str, Any]:
    plays = Page.table.plays if Page.table else []
    return {"plays": [play.summary() for play in plays]}


def play_file(request: PageRequest) -> Answer:
    number, _, name = request.rest.partition("/")
    index = request.count("play", number) if number else 0
    play = Page.table.play_files(index) if Page.table else None
    if play is not None and name == "record" and "record" in play.files:
        return record_page(play)
    if play is None or name not in play.files.values():  # only the files its wind-up wrote
        raise Refused(HTTPStatus.NOT_FOUND, "path: no such file of a play")
    return Answer(HTTPStatus.OK, own_bytes(play, name), served_files.content_type(name))


def record_page(play: Play | SimpleNamespace) -> Answer:
    """The play's record in the browser: records.csv as an HTML table."""
    name = play.files["record"]
    text = own_bytes(play, name).decode("utf-8")
    page = words.record_page(play.number, text, f"/plays/{play.number}/{name}")
    return Answer(HTTPStatus.OK, page.encode(), served_files.content_type("record.html"))


def own_bytes(play: Play | SimpleNamespace, name: str) -> bytes:
    try:
        return served_files.read_own(Page.out, f"plays/{play.number}/{name}")
    except served_files.NotServed:
        raise Refused(HTTPStatus.NOT_FOUND, "path: the play's file is no longer there as it wrote it") from None


def naming_the_history(route: Callable[[PageRequest], Any]) -> Callable[[PageRequest], Any]:
    """A route that reads or changes the history: a fault of it answered 500 naming its cause."""

    def answer(request: PageRequest) -> Any:
        try:
            return route(request)
        except store.ERRORS as e:
            cause = getattr(e, "strerror", None) or str(e) or type(e).__name__
            raise Refused(
                HTTPStatus.INTERNAL_SERVER_ERROR, f"history: it could not be read or written ({cause})"
            ) from None

    answer.__name__ = route.__name__
    return answer


def play_history(request: PageRequest) -> dict[str, Any]:
    """GET /history?page=N (from 1; the first by default): a page of the plays, newest first."""
    page = request.count("page", request.query.get("page", ["1"])[0])
    if Page.table is None:
        return {"plays": [], "totals": {"plays": 0}, "groups": [], "page": {"number": 1, "pages": 1, "count": 0}}
    return store.history_answer(Page.table.history, page)


def history_export(request: PageRequest) -> Answer:
    """GET /history/export.csv, sent as it is read: the first plays are read before the answer
    starts (a history that cannot be read is answered 500), the others as it is sent."""
    if Page.table is None:
        raise Refused(HTTPStatus.NOT_FOUND, "path: this server keeps no history")
    disposition = {"Content-Disposition": store.EXPORT_HEADERS["Content-Disposition"]}  # saved as plays.csv
    chunks = Page.table.history.export_chunks()
    first = next(chunks) + next(chunks, b"")
    return Answer(HTTPStatus.OK, first, served_files.content_type("plays.csv"), disposition, chunks=chunks)


# --- POST -----------------------------------------------------------------------------------------
Action = Callable[[dict[str, Any], PageRequest], "Answer | dict[str, Any]"]


def playing(action: Action) -> Callable[[PageRequest], Answer | dict[str, Any]]:
    """A route of a server that plays; settings refused at their field, a busy table as 409."""

    def route(request: PageRequest) -> Answer | dict[str, Any]:
        try:
            if Page.table is None:
                raise Refused(HTTPStatus.SERVICE_UNAVAILABLE, "server: this server does not play")
            return action(request.values, request)
        except BadSettings as e:
            return json_answer({"error": str(e), "field": e.field}, HTTPStatus.BAD_REQUEST)
        except Busy as e:
            return json_answer({"error": str(e)}, HTTPStatus.CONFLICT)
        except StartFailed as e:
            console.say(str(e))
            return json_answer({"error": str(e)}, HTTPStatus.INTERNAL_SERVER_ERROR)

    route.__name__ = action.__name__
    return route


def post_form(request: PageRequest) -> Answer | dict[str, Any]:
    if Page.table is None:  # --no-play: the form is only stored
        write_form(request.values)
        return Answer(HTTPStatus.NO_CONTENT, b"", "application/json")
    return playing(start)(request)


def start(values: dict[str, Any], request: PageRequest) -> Answer:
    assert Page.table is not None
    return json_answer(Page.table.start(values).view(), HTTPStatus.ACCEPTED)


def stop(values: dict[str, Any], request: PageRequest) -> dict[str, Any]:
    assert Page.table is not None
    return Page.table.stop().view()


def estimate(values: dict[str, Any], request: PageRequest) -> dict[str, Any]:
    assert Page.estimates is not None and Page.table is not None
    settings = form_settings(Page.table.verrow, values)  # a strategy's fields refused before any figure
    try:
        # the simulation cuts its plays at the server's bound
        answer = Page.estimates.run(settings, request.client_gone, values, Page.table.max_spins)
    except EstimateRefused as e:
        if e.status == 499:  # nobody to answer
            raise Dropped() from None
        # no figures, but the stakes of the form's progression (the confirmation names them)
        # (the table's limits read beside the play: a call of the host's that no play's end counts)
        host = types.ModuleType("Wheelhand")
        vars(host).update(max_bets=Wheelhand.table_limits)
        stakes = estimates.typed_stakes(Page.table.verrow, host, values)
        raise Refused(e.status, str(e), limit="estimate", **stakes) from None
    answer["spin_bound"] = Page.table.max_spins  # the exact odds leave the server's bound on a play's length out
    return answer


def simulate(values: dict[str, Any], request: PageRequest) -> dict[str, Any]:
    """A later run of the strategy's simulation: the form's settings and "plays", one of RERUN_PLAYS."""
    assert Page.estimates is not None and Page.table is not None
    form = dict(values)
    plays = form.pop("plays", None)
    if isinstance(plays, bool) or not isinstance(plays, int) or plays not in RERUN_PLAYS:
        raise Refused(HTTPStatus.BAD_REQUEST, f"plays: {' or '.join(f'{p:,}' for p in RERUN_PLAYS)}")
    settings = form_settings(Page.table.verrow, form)
    try:
        return Page.estimates.run(settings, request.client_gone, form, Page.table.max_spins, plays)
    except EstimateRefused as e:
        if e.status == 499:
            raise Dropped() from None
        raise Refused(e.status, str(e), limit="estimate") from None


def clear_history(values: dict[str, Any], request: PageRequest) -> dict[str, Any]:
    assert Page.table is not None
    return store.clear_answer(Page.table.history, values)


# The routes' thread pools, each of its own: what waits on the database (the history's routes,
# a file of an earlier play, the export as it is sent), on the table (Start's settings check
# and its history write, Stop) or encodes a long answer (the live view's points, the plays of
# this server) never holds the loop, nor an estimate, nor one another's kind of work.
POOLS = {"estimates": MAX_RUNNING + 1, "history": 2, "table": 2, "views": 2}
ROUTES = Routes()
for path in served_files.PAGE_FILES:
    ROUTES.get(path, page_file)
ROUTES.get("/play", current_play, pool="views")
ROUTES.get("/plays", all_plays, pool="views")
ROUTES.get("/plays/*", naming_the_history(play_file), pool="history")
ROUTES.post("/form", post_form, pool="table")
ROUTES.post("/stop", playing(stop), pool="table")
ROUTES.post("/estimate", playing(estimate), pool="estimates")
ROUTES.post("/estimate/simulation", playing(simulate), pool="estimates")
ROUTES.get("/history", naming_the_history(play_history), pool="history")
ROUTES.get("/history/export.csv", naming_the_history(history_export), pool="history")
ROUTES.post("/history/clear", naming_the_history(playing(clear_history)), pool="history")


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(
        prog="./run ui", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    p.add_argument("--port", type=int, default=8765, help="port on 127.0.0.1 (default 8765; 0 picks a free one)")
    p.add_argument(
        "--out",
        help="folder for the page, charts, records and mail: empty, or one of this server's "
        "(its earlier plays are kept; default out/ui_server_PORT)",
    )
    p.add_argument("--seed", type=int, default=2026, help="seed of the first play's wheel (default 2026)")
    p.add_argument(
        "--spin-seconds",
        type=float,
        default=0.05,
        help="real seconds that one spin of the virtual table takes (default 0.05)",
    )
    p.add_argument(
        "--estimate-seconds",
        type=float,
        default=ESTIMATE_SECONDS,
        help=f"real seconds that one estimate may take (default {ESTIMATE_SECONDS:g})",
    )
    p.add_argument(
        "--client-seconds",
        type=float,
        default=CLIENT_SECONDS,
        help=f"seconds a client has to send its whole request, and that it may stay idle, before it "
        f"is dropped (default {CLIENT_SECONDS:g})",
    )
    p.add_argument(
        "--max-spins",
        type=int,
        default=MAX_SPINS,
        help=f"the longest play, in spins of the table; a play that reaches it ends there, with that "
        f"reason (default {MAX_SPINS:,})",
    )
    p.add_argument("--no-play", action="store_true", help="only serve the page and store the form")
    args = p.parse_args(argv)
    for name, value, least in (
        ("--spin-seconds", args.spin_seconds, 0),
        ("--estimate-seconds", args.estimate_seconds, 1e-9),
        ("--client-seconds", args.client_seconds, 1e-9),
        ("--max-spins", args.max_spins, 1),
    ):
        if not value >= least or value == float("inf"):  # NaN too
            p.error(f"argument {name}: {value:g}: must be a finite number, {'0 or more' if least == 0 else 'above 0'}")
    # first the port: a server already on it keeps its page and plays
    try:
        sock = connections.listening_socket(args.port)
    except OSError as e:
        p.error(f"argument --port: 127.0.0.1:{args.port}: {e.strerror or e}")
    port = sock.getsockname()[1]

    # then the folders, each locked before anything in it is touched
    os.environ.setdefault("APPDATA", str(ROOT / "appdata" / f"ui_server_{port}"))
    out = Path(args.out) if args.out else ROOT / "out" / f"ui_server_{port}"
    try:
        if out.exists() and not out.is_dir():
            raise out_folder.NotAFolder(f"{out} is not a folder")
        out.mkdir(parents=True, exist_ok=True)
        if not os.path.lexists(out / out_folder.MANIFEST):  # not one of this server's: refused untouched
            out_folder.ServerFolder(out).check()  # (with no list of its files, the check only reads)
        out_lock = out_folder.FolderLock(out)
    except (out_folder.NotAFolder, out_folder.InUse) as e:
        p.error(f"argument --out: {e}")
    form = form_file()
    try:
        form_lock = out_folder.FolderLock(form.parent)
    except (out_folder.NotAFolder, out_folder.InUse) as e:
        p.error(f"form-data folder (APPDATA): {e}")
    folder = out_folder.ServerFolder(out)
    try:
        folder.check(say=lambda line: print(line, flush=True))
        ui = folder.patch_page().parent
    except out_folder.NotAFolder as e:
        p.error(f"argument --out: {e}")
    except OSError as e:  # a full disk, say: the page could not be written
        p.error(f"argument --out: {out}: the page could not be written there ({system_cause(e)})")

    if not form.exists():
        form.write_text("")
    print(f"Output folder: {out}", flush=True)
    print(f"Form data folder: {form.parent}", flush=True)

    Page.out = out
    if not args.no_play:
        Page.estimates = Estimates(args.estimate_seconds, say=console.say)
        import Verrow

        virtual_clock.real_below = 0.03  # a form poll waits for real; the table's pauses do not
        try:
            Page.table = Table(Verrow, out, args.seed, args.spin_seconds, folder, args.max_spins)
        except out_folder.NotAFolder as e:  # a history database that is a link
            Page.estimates.close()
            p.error(f"argument --out: {e}")
        except store.WrongSchema as e:  # a database by that name that is not a history this server reads
            Page.estimates.close()
            p.error(f"argument --out: {e}")
        except store.ERRORS as e:  # held by another program past its wait, no access, ...
            Page.estimates.close()
            cause = str(getattr(e, "strerror", None) or e)
            advice = "close what holds it or choose another folder" if "locked" in cause else "choose another folder"
            p.error(f"argument --out: the play history {out / store.FILE_NAME} cannot be opened ({cause}); {advice}")

    headers = served_files.answer_headers(ui / "index.html")
    limits = connections.Limits(args.client_seconds, connections.MAX_CONNECTIONS, headers)
    dispatcher = Dispatcher(ROUTES, limits, port, POOLS)
    why: list[str] = []
    try:
        asyncio.run(serve(sock, dispatcher, limits, port, why))
    except KeyboardInterrupt:  # where the loop has no signal handlers (Windows)
        why.append("Ctrl-C")
    finally:
        if Page.estimates is not None:
            Page.estimates.close()
    console.console.flush()  # the counts of repeated lines still held
    cut = end_play(why[0] if why else "Ctrl-C")
    out_lock.release()
    form_lock.release()
    if cut:
        # The play's thread is inside Verrow_Strategy: the interpreter's shutdown would end
        # that thread by unwinding its native frames without the interpreter's lock, which
        # crashes, so the process ends here, its files and folders closed.
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(0)
    return 0


def system_cause(e: OSError) -> str:
    """What the system said of a failed call ("No space left on device"), also of a copy's list of them."""
    if e.strerror:
        return e.strerror
    said = re.search(r"\[Errno [0-9]+\] ([^:'\"]+)", str(e))
    return said.group(1).strip() if said else type(e).__name__


async def serve(sock: Any, dispatcher: Dispatcher, limits: connections.Limits, port: int, why: list[str]) -> None:
    loop = asyncio.get_running_loop()
    stop_serving = asyncio.Event()

    def on(signal_name: str) -> None:
        if not why:
            why.append(signal_name)
        stop_serving.set()
        if Page.estimates is not None:  # the workers end first, however the play ends
            Page.estimates.close()

    for number, name in ((signal.SIGINT, "Ctrl-C"), (getattr(signal, "SIGTERM", None), "SIGTERM")):
        if number is not None:
            try:
                loop.add_signal_handler(number, on, name)
            except (NotImplementedError, RuntimeError):
                pass

    def listening() -> None:
        print(f"Serving http://127.0.0.1:{port}/", flush=True)

    await connections.serve(sock, dispatcher, limits, stop_serving, listening)


def end_play(why: str) -> bool:
    """The running play's end as the server ends (SIGTERM: wound up as by Stop, within
    WIND_UP_SECONDS), said in one line; whether a play was cut off inside the strategy."""
    table = Page.table
    play = table.running if table is not None else None
    if play is None:
        ending = table.current if table is not None else None
        if ending is not None:  # an ended play whose end the history is taking: written first
            ending.finished.wait(WIND_UP_SECONDS)
        print(f"Server stopped ({why}); no play was running", flush=True)
        return False
    if why != "SIGTERM":
        assert table is not None
        table.write_progress(play)  # its course up to its latest spin, which the history keeps
        print(f"Server stopped ({why}); play {play.number} was cut off before its end", flush=True)
        return True
    assert table is not None
    try:
        table.stop("server_stop")
    except Busy:  # it ended meanwhile
        pass
    if play.finished.wait(WIND_UP_SECONDS):
        print(
            f"Server stopped (SIGTERM); play {play.number} was stopped and wound up "
            f"({', '.join(sorted(play.files)) or 'no files'})",
            flush=True,
        )
        return False
    print(
        f"Server stopped (SIGTERM); play {play.number} did not end within {WIND_UP_SECONDS:g} s and was cut off",
        flush=True,
    )
    return True
