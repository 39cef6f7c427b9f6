"""Shared fixtures: the module, its test switches, a scripted host, the virtual table's output and
the page servers; the helpers they use are in support/."""

from __future__ import annotations

import pytest

from support.interpreters import run_fresh
from support.scripted_host import ScriptedHost


@pytest.fixture
def fresh():
    return run_fresh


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
    import Wheelhand
    from host import virtual_clock

    monkeypatch.setattr(Wheelhand, "OUTPUT_DIR", str(tmp_path))
    monkeypatch.setattr(Wheelhand, "OUTPUT_BASE", None)
    monkeypatch.setattr(Wheelhand, "OPENING", None)
    monkeypatch.setattr(Live_Graph, "OUTPUT_DIR", str(tmp_path))
    monkeypatch.setattr(verrow, "time", virtual_clock)
    for name in ("saved_balances", "saved_records", "sent_mails"):
        monkeypatch.setattr(Wheelhand, name, [])
    return tmp_path


# The page-server tests' shared servers (imported when used).
@pytest.fixture
def slow_server(tmp_path):
    from support.page_server import Server

    s = Server(tmp_path, "--spin-seconds", "0.02")
    yield s
    s.stop()


@pytest.fixture(scope="module")
def idle_server(tmp_path_factory):
    """A server that the tests using it never get to play."""
    from support.page_server import Server

    s = Server(tmp_path_factory.mktemp("idle"))
    yield s
    s.stop()
