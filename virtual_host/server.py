"""./run ui: the patched virtual host page on localhost, with a play waiting for its form.

The page is a fresh copy of the virtual host's UI patched by Verrowpatch.  Submitting
its form POSTs one JSON object, which is written to "form_data.txt" in the
Norvale_Roulette folder under APPDATA (a folder of the project when APPDATA is
unset).  Meanwhile a Verrow_Strategy call with `number` 0 waits for that file, then
plays at the virtual table on the virtual clock; when it ends, the next one waits.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import sys
import tempfile
import threading
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import Live_Graph  # noqa: E402
import virtual_clock  # noqa: E402
import Wheelhand  # noqa: E402

CASINO, TABLE, CURRENCY = "Virtual Casino", "Table 1", "EUR"
PAGE_FILES = {"/": "index.html", "/index.html": "index.html", "/scripts.js": "scripts.js", "/styles.css": "styles.css"}
CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".css": "text/css; charset=utf-8"}
MAX_FORM_BYTES = 64 * 1024


def form_file() -> Path:
    folder = Path(os.environ["APPDATA"]) / "Norvale_Roulette"
    folder.mkdir(parents=True, exist_ok=True)
    return folder / "form_data.txt"


def write_form(values: dict) -> None:
    """Replace the form-data file in one step, so a waiting play never reads half a form."""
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


class PageHandler(BaseHTTPRequestHandler):
    ui: Path

    def log_message(self, format, *args):  # noqa: A002  (quiet: the console shows plays)
        pass

    def do_GET(self):
        name = PAGE_FILES.get(self.path.split("?", 1)[0])
        if name is None:
            self.send_error(HTTPStatus.NOT_FOUND)
            return
        body = (self.ui / name).read_bytes()
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", CONTENT_TYPES[Path(name).suffix])
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        if self.path != "/form":
            self.send_error(HTTPStatus.NOT_FOUND)
            return
        length = int(self.headers.get("Content-Length") or 0)
        if not 0 < length <= MAX_FORM_BYTES:
            self.send_error(HTTPStatus.REQUEST_ENTITY_TOO_LARGE if length else HTTPStatus.LENGTH_REQUIRED)
            return
        try:
            values = json.loads(self.rfile.read(length))
        except ValueError:
            values = None
        if not isinstance(values, dict):
            self.send_error(HTTPStatus.BAD_REQUEST, "expected one JSON object")
            return
        write_form(values)
        print(f"form: {json.dumps(values, sort_keys=True)}", flush=True)
        self.send_response(HTTPStatus.NO_CONTENT)
        self.end_headers()


def play_forever(args, verrow) -> None:
    used: list = []
    original = verrow.process_verrow_data

    def recording(data):  # the module looks the name up at each use
        options = original(data)
        used.append(options)
        return options

    verrow.process_verrow_data = recording
    while True:
        table = Wheelhand.open_table(CASINO, TABLE, seed=args.seed, balance_cents=round(args.balance * 100))
        try:
            verrow.Verrow_Strategy(CASINO, TABLE, CURRENCY, args.base_unit, args.balance, args.goal, args.max_loss,
                                   0, "player@example.org", "ui", True)
        except Exception as e:  # a bad form ends that play; the next one waits
            print(f"play failed: {type(e).__name__}: {e}", flush=True)
            continue
        record = Wheelhand.saved_records[-1]
        print(f"play: options={json.dumps(used[-1])} outcome={record[7]} final={record[6]:.2f} "
              f"spins={table.spins_played} chart={Live_Graph.last_graph.output_path}", flush=True)


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=8765, help="0 picks a free port")
    p.add_argument("--out", default=str(ROOT / "out" / "ui_server"))
    p.add_argument("--seed", type=int, default=2026)
    p.add_argument("--base-unit", type=float, default=0.5)
    p.add_argument("--balance", type=float, default=500.0)
    p.add_argument("--goal", type=float, default=50.0)
    p.add_argument("--max-loss", type=float, default=200.0)
    p.add_argument("--no-play", action="store_true", help="only serve the page and store the form")
    args = p.parse_args(argv)

    os.environ.setdefault("APPDATA", str(ROOT / "appdata"))
    out = Path(args.out)
    shutil.rmtree(out, ignore_errors=True)
    ui = out / "ui"
    shutil.copytree(HERE / "ui", ui)
    Wheelhand.OUTPUT_DIR = Live_Graph.OUTPUT_DIR = str(out)
    sys._MEIPASS = str(ui)
    import Verrowpatch  # noqa: F401  (importing patches the page)
    del sys._MEIPASS

    form = form_file()
    if not form.exists():
        form.write_text("")
    print(f"Form data folder: {form.parent}", flush=True)

    if not args.no_play:
        import Verrow
        virtual_clock.real_below = 0.03  # the form poll waits for real; the table's pauses do not
        Verrow.time = virtual_clock
        threading.Thread(target=play_forever, args=(args, Verrow), daemon=True).start()

    PageHandler.ui = ui
    server = ThreadingHTTPServer(("127.0.0.1", args.port), PageHandler)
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
