"""Shared fixtures: a fresh interpreter runner and a scripted host."""

from __future__ import annotations

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import types
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
VIRTUAL_HOST = ROOT / "virtual_host"
if str(VIRTUAL_HOST) not in sys.path:
    sys.path.insert(0, str(VIRTUAL_HOST))  # the host modules import by name, as in the host


# Entries of the caller's PYTHONPATH other than the virtual host (a sanitizer build, say).
CALLER_PATH = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep)
               if p and Path(p).resolve() != VIRTUAL_HOST]


def run_fresh(code: str, *, pythonpath: list[str] | None = None, cwd: str | None = None,
              env: dict | None = None) -> subprocess.CompletedProcess:
    """Run `code` in a new interpreter; the virtual host is importable unless `pythonpath` says otherwise."""
    full_env = dict(os.environ)
    paths = [str(VIRTUAL_HOST)] if pythonpath is None else pythonpath
    full_env["PYTHONPATH"] = os.pathsep.join(paths + CALLER_PATH)
    full_env.update(env or {})
    # Not measured by ./run test's coverage: these runs test importing and the modules' frame, and
    # coverage started in them would start in their sub-interpreters too, where it crashes at exit.
    full_env.pop("COVERAGE_PROCESS_CONFIG", None)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, cwd=cwd, env=full_env, timeout=120)


@pytest.fixture
def fresh():
    return run_fresh


def fresh_ui(folder: Path) -> Path:
    """A copy of the virtual host's page (index.html, scripts.js, styles.css) in `folder`."""
    shutil.copytree(VIRTUAL_HOST / "ui", folder)
    return folder


def patched_ui(folder: Path) -> Path:
    """A copy of the page in `folder`, patched by importing Verrowpatch in a new interpreter
    that sees it as its bundle; the import prints nothing."""
    r = run_fresh(f"import sys; sys._MEIPASS = {str(fresh_ui(folder))!r}; import Verrowpatch")
    assert r.returncode == 0 and r.stdout == "", r.stdout + r.stderr
    return folder


_mypy_cache: list[str] = []


def mypy_report(script: Path) -> str:
    """What mypy prints for `script`, run in a new interpreter from the script's folder.  The
    runs of one session share mypy's cache (of numpy's and scipy's stubs, mostly): a cache
    changes no report, and a cold one costs each run seconds."""
    if not _mypy_cache:
        _mypy_cache.append(tempfile.mkdtemp(prefix="verrow-mypy-cache-"))
        atexit.register(shutil.rmtree, _mypy_cache[0], True)
    args = [str(script), "--cache-dir", _mypy_cache[0]]
    return run_fresh(f"from mypy import api; out = api.run({args!r}); print(out[0])",
                     cwd=str(script.parent)).stdout


def run_with_host(code: str) -> subprocess.CompletedProcess:
    """Run `code` in a new interpreter that has imported Verrow, ScriptedHost and ScriptEnd, with
    `monkeypatch` (a pytest.MonkeyPatch) to install hosts: a crash shows as a failed exit, not as a
    lost test run."""
    prelude = (f"import sys; sys.path.insert(0, {str(Path(__file__).resolve().parent)!r})\n"
               "import pytest, Verrow\nfrom conftest import ScriptedHost, ScriptEnd\n"
               "monkeypatch = pytest.MonkeyPatch()\n")
    return run_fresh(prelude + textwrap.dedent(code))


class ScriptEnd(Exception):
    """The scripted table has no more results to show."""


SERVICES = ("is_light", "mute", "speak_message", "bet_time_closed", "can_I_bet", "result_check", "max_bets",
            "find_best_combination", "click_at_base_unit", "click_on_twelve", "click_on_column", "click_on_black",
            "click_at_undo", "get_base_units", "format_time", "save_balance", "save_data", "send_email")


class ScriptedHost:
    """A host that answers from lists and records every call, in order, in `calls`.

    `closed` and `can_bet` script the answers of bet_time_closed and can_I_bet (then True);
    each true can_I_bet after a true bet_time_closed shows the next of `results`.
    `history` holds the results shown before the play, newest last.
    """

    def __init__(self, results=(), history=(), closed=(), can_bet=(), light=(), max_bet=1000,
                 chips=(0.1, 0.5, 1, 2, 5, 10, 25, 100), clock_start=1000.0):
        self.calls: list[tuple] = []
        self.results = list(results)
        self.history = list(history)
        self.closed = list(closed)
        self.can_bet = list(can_bet)
        self.light = list(light)
        self.max_bet_list = [100, 200, 300, 400, 600, max_bet, 2000]
        self.chips = list(chips)
        self.pending_spin = False
        self.now = clock_start
        self.failures: dict[str, BaseException] = {}
        self.graphs: list = []
        self.clock_readings: list[float] = []  # answers of time() before the running clock
        self.on_sleep = None                   # called with the pause after each sleep
        self.combination = None                # answer of find_best_combination, else {amount: 1}
        self.faults: dict[str, tuple] = {}     # service -> (call number, answer), see _with_faults
        self.counts: dict[str, int] = {}

    # --- plumbing -------------------------------------------------------------------
    def _call(self, name, *args, **kwargs):
        self.calls.append((name, *args) if not kwargs else (name, *args, kwargs))
        if name in self.failures:
            raise self.failures[name]

    def _with_faults(self, name, service):
        """The service, except that its call number k answers `faults[name] = (k, answer)`:
        an exception instance is raised, anything else is returned."""
        def faulty(*args, **kwargs):
            count = self.counts[name] = self.counts.get(name, 0) + 1
            fault = self.faults.get(name)
            if fault and fault[0] == count:
                self.calls.append((name, "FAULT"))
                if isinstance(fault[1], BaseException):
                    raise fault[1]
                return fault[1]
            return service(*args, **kwargs)
        return faulty

    def names(self):
        return [c[0] for c in self.calls]

    def of(self, name):
        return [c[1:] for c in self.calls if c[0] == name]

    def install(self, monkeypatch, module):
        wheelhand = types.ModuleType("Wheelhand")
        for name in SERVICES:
            setattr(wheelhand, name, self._with_faults(name, getattr(self, name)))
        graph_module = types.ModuleType("Live_Graph")
        host = self

        class LiveGraph:
            def __init__(self, *args):
                host._call("LiveGraph", *args)
                host.graphs.append(self)

            def update_graph(self, name, xs, ys, bet):
                host._call("update_graph", name, xs, ys, bet)

            def keep_alive(self):
                host._call("keep_alive")

            def run(self):
                host._call("run")

        graph_module.LiveGraph = LiveGraph
        clock = types.ModuleType("time")
        clock.time = self.time
        clock.sleep = self.sleep
        monkeypatch.setattr(module, "Wheelhand", wheelhand)
        monkeypatch.setattr(module, "Live_Graph", graph_module)
        monkeypatch.setattr(module, "time", clock)
        return self

    # --- clock ------------------------------------------------------------------------
    def time(self):
        return self.clock_readings.pop(0) if self.clock_readings else self.now

    def sleep(self, seconds):
        self._call("sleep", seconds)
        self.now += seconds
        if self.on_sleep:
            self.on_sleep(seconds)

    # --- table ------------------------------------------------------------------------
    def is_light(self, c, t):
        self._call("is_light", c, t)
        return self.light.pop(0) if self.light else False

    def mute(self, c, t):
        self._call("mute", c, t)

    def speak_message(self, *args):
        self._call("speak_message", *args)

    def bet_time_closed(self, c, t):
        self._call("bet_time_closed", c, t)
        answer = self.closed.pop(0) if self.closed else True
        if answer:
            self.pending_spin = True
        return answer

    def can_I_bet(self, c, t):
        self._call("can_I_bet", c, t)
        answer = self.can_bet.pop(0) if self.can_bet else True
        if answer and self.pending_spin:
            if not self.results:
                raise ScriptEnd("no more results")
            self.history.append(self.results.pop(0))
            self.pending_spin = False
        return answer

    def result_check(self, c, t, k):
        self._call("result_check", c, t, k)
        return self.history[-k]

    def max_bets(self, c, t):
        self._call("max_bets", c, t)
        return self.max_bet_list

    def find_best_combination(self, c, t, currency, amount, version):
        self._call("find_best_combination", c, t, currency, amount, version)
        return self.combination if self.combination is not None else {amount: 1}

    def click_at_base_unit(self, *args):
        self._call("click_at_base_unit", *args)

    def click_on_twelve(self, c, t, dozen):
        self._call("click_on_twelve", c, t, dozen)
        return "twelve"

    def click_on_column(self, c, t, column):
        self._call("click_on_column", c, t, column)
        return "column"

    def click_on_black(self, c, t):
        self._call("click_on_black", c, t)

    def click_at_undo(self, *args):
        self._call("click_at_undo", *args)

    def get_base_units(self, c, t, currency):
        self._call("get_base_units", c, t, currency)
        return self.chips

    def format_time(self, seconds):
        self._call("format_time", seconds)
        return f"T{seconds}"

    def save_balance(self, values):
        self._call("save_balance", values)

    def save_data(self, record):
        self._call("save_data", record)

    def send_email(self, *args, **kwargs):
        self._call("send_email", *args, **kwargs)


@pytest.fixture
def verrow():
    import Verrow

    return Verrow


@pytest.fixture
def test_switches(verrow, monkeypatch):
    """The module's switches for the tests, one dict set as Verrow._test_switches: "portable_draws"
    (the portable block code even where AVX2 runs) and "share_interval" (draws between two shares of
    the generator); where "portable_draws" is set, the module writes "block_code" into it."""
    switches = {}
    monkeypatch.setattr(verrow, "_test_switches", switches, raising=False)
    return switches


@pytest.fixture
def host_factory(monkeypatch, verrow):
    def make(**script):
        return ScriptedHost(**script).install(monkeypatch, verrow)

    return make


@pytest.fixture
def table_out(tmp_path, monkeypatch, verrow):
    """The virtual table's records, charts and mail go to tmp_path, and the play runs on the virtual clock."""
    import Live_Graph
    import virtual_clock
    import Wheelhand

    monkeypatch.setattr(Wheelhand, "OUTPUT_DIR", str(tmp_path))
    monkeypatch.setattr(Live_Graph, "OUTPUT_DIR", str(tmp_path))
    monkeypatch.setattr(verrow, "time", virtual_clock)
    for name in ("saved_balances", "saved_records", "sent_mails"):
        monkeypatch.setattr(Wheelhand, name, [])
    return tmp_path


# The page-server tests' shared servers (page_server imports this file: imported when used).
@pytest.fixture
def slow_server(tmp_path):
    from page_server import Server

    s = Server(tmp_path, "--spin-seconds", "0.02")
    yield s
    s.stop()


@pytest.fixture(scope="module")
def idle_server(tmp_path_factory):
    """A server that the tests using it never get to play."""
    from page_server import Server

    s = Server(tmp_path_factory.mktemp("idle"))
    yield s
    s.stop()
