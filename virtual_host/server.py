"""./run ui: the patched virtual host page on localhost, playing at the virtual table.

The page is a fresh copy of the virtual host's UI patched by Verrowpatch.  Its form
holds the table's settings (casino, table, currency, base unit, starting balance, goal,
loss limit) and the strategy form.  A submit POSTs one JSON object; when the settings
are sound (play_settings), the server writes it to "form_data.txt" in the Norvale_Roulette
folder under APPDATA (a folder of the project, per port, when APPDATA is unset) and starts
one Verrow_Strategy call with `number` 0 and the table's settings, which reads and empties
that file and plays at the virtual table on the virtual clock (play_control).  One play
runs at a time.

Endpoints: GET (and HEAD) of the page's files, of /play (the current play, for the page's
live view), of /plays (every play of this server, for the page's history), of
/plays/N/FILE (the chart, record, mail and balances that play N's wind-up wrote;
served_files) and of /plays/N/record (its record as a table; play_pages); POST /form
(start a play), POST /stop (end the play through its own wind-up) and POST /estimate (the
simulated model's chance to reach the goal and best base unit, and the configured
strategy's exact odds, in a worker process under a time limit; estimates). What every
request must carry, and how a refusal is answered, is in page_requests; no CORS
permission is ever granted.
"""

from __future__ import annotations

import argparse
import os
import sys
from http import HTTPStatus
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import out_folder  # noqa: E402
import play_pages  # noqa: E402
import served_files  # noqa: E402
import virtual_clock  # noqa: E402
from estimate_workers import ESTIMATE_SECONDS, EstimateRefused, Estimates  # noqa: E402
from page_requests import CLIENT_SECONDS, CheckedHandler, PageServer, Refused  # noqa: E402
from play_control import Busy, Table, form_file, write_form  # noqa: E402
from play_settings import BadSettings, table_settings  # noqa: E402


class PageHandler(CheckedHandler):
    ui: Path
    table: Table | None
    estimates: Estimates | None

    def __getattr__(self, name: str):
        if name.startswith("do_"):  # any other method: the Host check, then 405
            return self.other_method
        raise AttributeError(name)

    def answer(self, route) -> None:
        """Run one route; a refusal or a fault of the server is answered, never dropped."""
        try:
            self.check_host()
            route()
        except Refused as e:
            self.refuse(e)
        except (TimeoutError, ConnectionError):
            raise
        except Exception as e:  # a fault of the server: said on the console and in the answer
            print(f"server error on {self.command} {self.path!r}: {type(e).__name__}: {e}", flush=True)
            self.send_error(HTTPStatus.INTERNAL_SERVER_ERROR, f"server: {type(e).__name__}")

    def other_method(self) -> None:
        def refuse():
            raise Refused(HTTPStatus.METHOD_NOT_ALLOWED, f"method: {self.command} is not served; GET, HEAD or POST")
        self.answer(refuse)

    # --- GET and HEAD ---------------------------------------------------------------------------
    def do_GET(self):
        self.answer(self.get)

    do_HEAD = do_GET

    def get(self) -> None:
        url = urlsplit(self.path)
        if url.path in served_files.PAGE_FILES:
            name = served_files.PAGE_FILES[url.path]
            self.send_body(HTTPStatus.OK, (self.ui / name).read_bytes(), served_files.content_type(name))
        elif url.path == "/play":
            play = self.table.current if self.table else None
            since = parse_qs(url.query).get("since", ["0"])[0]
            since = self.count_of("since", since)
            self.send_json(HTTPStatus.OK, play.view(since) if play else {"play": None, "state": "idle"})
        elif url.path == "/plays":
            plays = self.table.plays if self.table else []
            self.send_json(HTTPStatus.OK, {"plays": [play.summary() for play in plays]})
        elif url.path.startswith("/plays/"):
            self.send_play_file(url.path[len("/plays/"):])
        else:
            raise Refused(HTTPStatus.NOT_FOUND, "path: no such page")

    def send_play_file(self, rest: str) -> None:
        number, _, name = rest.partition("/")
        plays = self.table.plays if self.table else []
        index = self.count_of("play", number) if number else 0
        play = plays[index - 1] if 0 < index <= len(plays) else None
        if play is not None and name == "record" and "record" in play.files:
            self.send_record_page(play)
            return
        if play is None or name not in play.files.values():  # only the files its wind-up wrote
            raise Refused(HTTPStatus.NOT_FOUND, "path: no such file of a play")
        try:
            body = served_files.read_own(play.folder, name)
        except served_files.NotServed:
            raise Refused(HTTPStatus.NOT_FOUND, "path: the play's file is no longer there as it wrote it") from None
        self.send_body(HTTPStatus.OK, body, served_files.content_type(name))

    def send_record_page(self, play) -> None:
        """The play's record in the browser: records.csv as an HTML table."""
        name = play.files["record"]
        try:
            text = served_files.read_own(play.folder, name).decode("utf-8")
        except served_files.NotServed:
            raise Refused(HTTPStatus.NOT_FOUND, "path: the play's file is no longer there as it wrote it") from None
        page = play_pages.record_page(play.number, text, f"/plays/{play.number}/{name}")
        self.send_body(HTTPStatus.OK, page.encode(), served_files.content_type("record.html"))

    # --- POST -----------------------------------------------------------------------------------
    def do_POST(self):
        self.answer(self.post)

    def post(self) -> None:
        actions = {"/form": self.post_form, "/stop": self.post_stop, "/estimate": self.post_estimate}
        action = actions.get(urlsplit(self.path).path)
        if action is None:
            raise Refused(HTTPStatus.NOT_FOUND, "path: no such action")
        self.check_change()
        values = self.json_body()
        if self.table is None:  # --no-play: the form is only stored
            if action != self.post_form:
                raise Refused(HTTPStatus.SERVICE_UNAVAILABLE, "server: this server does not play")
            write_form(values)
            self.send_response(HTTPStatus.NO_CONTENT)
            self.end_headers()
            return
        try:
            action(values)
        except BadSettings as e:
            self.send_json(HTTPStatus.BAD_REQUEST, {"error": str(e), "field": e.field})
        except Busy as e:
            self.send_json(HTTPStatus.CONFLICT, {"error": str(e)})

    def post_form(self, values):
        play = self.table.start(values)
        self.send_json(HTTPStatus.ACCEPTED, play.view())

    def post_stop(self, values):
        play = self.table.stop()
        self.send_json(HTTPStatus.OK, play.view())

    def post_estimate(self, values):
        settings = table_settings(values)
        try:
            answer = self.estimates.run(settings, self.client_gone, values)
        except EstimateRefused as e:
            if e.status == 499:  # nobody to answer
                self.close_connection = True
                return
            raise Refused(e.status, str(e), limit="estimate") from None
        self.send_json(HTTPStatus.OK, answer)


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=8765, help="port on 127.0.0.1 (default 8765; 0 picks a free one)")
    p.add_argument("--out", help="folder for the page, charts, records and mail; an earlier run's files there are "
                   "replaced, nothing else is touched (default out/ui_server_PORT)")
    p.add_argument("--seed", type=int, default=2026, help="seed of the first play's wheel (default 2026)")
    p.add_argument("--spin-seconds", type=float, default=0.05,
                   help="real seconds that one spin of the virtual table takes (default 0.05)")
    p.add_argument("--estimate-seconds", type=float, default=ESTIMATE_SECONDS,
                   help=f"real seconds that one estimate may take (default {ESTIMATE_SECONDS:g})")
    p.add_argument("--client-seconds", type=float, default=CLIENT_SECONDS,
                   help=f"seconds a client has for each read of its request before it is dropped "
                   f"(default {CLIENT_SECONDS:g})")
    p.add_argument("--no-play", action="store_true", help="only serve the page and store the form")
    args = p.parse_args(argv)
    # first the port: a server already on it keeps its page and plays
    try:
        server = PageServer(("127.0.0.1", args.port), PageHandler)
    except OSError as e:
        p.error(f"argument --port: 127.0.0.1:{args.port}: {e.strerror or e}")
    port = server.server_port

    # then the folders, each locked before anything in it is touched
    os.environ.setdefault("APPDATA", str(ROOT / "appdata" / f"ui_server_{port}"))
    out = Path(args.out) if args.out else ROOT / "out" / f"ui_server_{port}"
    try:
        if out.exists() and not out.is_dir():
            raise out_folder.NotAFolder(f"{out} is not a folder")
        out.mkdir(parents=True, exist_ok=True)
        out_lock = out_folder.FolderLock(out)
    except (out_folder.NotAFolder, out_folder.InUse) as e:
        p.error(f"argument --out: {e}")
    form = form_file()
    try:
        form_lock = out_folder.FolderLock(form.parent)
    except (out_folder.NotAFolder, out_folder.InUse) as e:
        p.error(f"form-data folder (APPDATA): {e}")
    try:
        out_folder.clear(out, out_folder.SERVER_FILES)
        ui = out_folder.patch_page(out).parent
    except out_folder.NotAFolder as e:
        p.error(f"argument --out: {e}")

    if not form.exists():
        form.write_text("")
    print(f"Output folder: {out}", flush=True)
    print(f"Form data folder: {form.parent}", flush=True)

    PageHandler.ui = ui
    PageHandler.table = None
    PageHandler.timeout = args.client_seconds
    PageHandler.estimates = None
    if not args.no_play:
        PageHandler.estimates = Estimates(args.estimate_seconds)
        import Verrow
        virtual_clock.real_below = 0.03  # a form poll waits for real; the table's pauses do not
        PageHandler.table = Table(Verrow, out, args.seed, args.spin_seconds)

    try:
        # inside the try: a Ctrl-C that comes as soon as the address is out is answered too
        print(f"Serving http://127.0.0.1:{port}/", flush=True)
        server.serve_forever()
    except KeyboardInterrupt:
        table = PageHandler.table
        cut = table.running if table is not None else None
        print("Server stopped (Ctrl-C); " + (f"play {cut.number} was cut off before its end" if cut is not None
                                             else "no play was running"), flush=True)
        if cut is not None:
            # The play's thread is inside Verrow_Strategy: the interpreter's shutdown would end
            # that thread by unwinding its native frames without the interpreter's lock, which
            # crashes, so the process ends here, its files and folders closed.
            server.server_close()
            if PageHandler.estimates is not None:
                PageHandler.estimates.close()
            out_lock.release()
            form_lock.release()
            sys.stderr.flush()
            os._exit(0)
    finally:
        server.server_close()
        if PageHandler.estimates is not None:
            PageHandler.estimates.close()
        out_lock.release()
        form_lock.release()
    return 0


if __name__ == "__main__":
    sys.exit(main())
