"""The page server under faults and hostile input: Stop ends every play, estimates are bounded,
the output folder is the server's own, every request is checked and answered, and a burst of
connections or slow clients does not stop it.

Its length: one server under every kind of fault, each section (Stop, estimates, the output
folder, requests, connections, the history) on the server fixtures here; most cases are rows of
parametrized tables of hostile inputs."""

from __future__ import annotations

import csv
import json
import os
import re
import select
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import threading
import time
import types
from pathlib import Path

import pytest

from support.interpreters import SERVER, VIRTUAL_HOST, host_env
from support.page_server import (
    CHECKED_TABLE,
    MODE1,
    TABLE,
    Server,
    assert_refused_at_its_field,
    assert_wound_up,
    ended,
    raw_request,
)

MODE2 = {"strategy": "Verrow", "vr_mode": "mode 2", "vr_pair": "d1c1", "vr_progression": "1,2,3", "vr_reset": ""}
# Hours of play at the table's pace: only Stop ends it within the test.
ENDLESS = {"initial_balance": "200000", "goal": "100000", "max_loss": "100000"}
# An estimate of millions of spins per simulated play.
LONG_ESTIMATE = {**TABLE, "base_unit": "0.1", "initial_balance": "1000000", "goal": "100000", "max_loss": "100000"}
# Far longer than the 3 s limit below on any machine (its Verrow_Percentage alone is ten of
# LONG_ESTIMATE's), while 3 s leave the next estimate its worker's imports on a loaded one.
LONGER_ESTIMATE = {**TABLE, "base_unit": "0.1", "initial_balance": "10000000", "goal": "1000000", "max_loss": "1000000"}


# --- Stop ---------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "form",
    [
        {**TABLE, **MODE1, **ENDLESS, "wait": "20"},  # waits for 20 misses in a row
        {**TABLE, **MODE1, **ENDLESS, "wait": "20", "vr_reset": "1"},  # and waits again after each loss
        {**TABLE, **MODE2, **ENDLESS, "wait": "20"},
        {**TABLE, **MODE1, **ENDLESS, "vr_play": "first", "vr_family": "columns"},
    ],
    ids=["mode1-wait", "mode1-wait-reset", "mode2-wait", "mode1-staking"],
)
def test_stop_ends_every_play_through_its_wind_up(slow_server, form):
    s = slow_server
    assert s.post("/form", form)[0] == 202
    s.wait_for_view(lambda v: v["spins"] >= 2)
    assert s.post("/stop", {})[0] == 200
    view = s.wait_for_view(ended, timeout=60)
    assert_wound_up(s, view)
    assert s.post("/form", {**form, "goal": "1"})[0] == 202  # the table is free again


class EndlessVerrow(types.SimpleNamespace):
    """A strategy whose play no closed table ends: it only waits on the host's clock."""

    def process_verrow_data(self, values):
        return ["mode 1", "dozens", [1.0], "ftw", 0, 0]

    def Verrow_Strategy(self, *args):
        while True:
            self.time.sleep(1)
            time.sleep(0.01)


def test_a_play_that_stop_cannot_end_gets_its_record_from_the_server(tmp_path, monkeypatch):
    import Live_Graph
    import Wheelhand
    from host import virtual_clock
    from page_server import table as page_table

    monkeypatch.setattr(virtual_clock, "_now", virtual_clock._now)
    monkeypatch.setattr(page_table, "STOP_SECONDS", 0.2)
    for name in ("OUTPUT_DIR", "OUTPUT_BASE", "OPENING"):  # the table sets them for its plays
        monkeypatch.setattr(Wheelhand, name, getattr(Wheelhand, name))
    monkeypatch.setattr(Live_Graph, "OUTPUT_DIR", Live_Graph.OUTPUT_DIR)
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    table = page_table.Table(EndlessVerrow(), tmp_path / "out", 1, 0.0)
    play = table.start({**TABLE, **MODE1})
    table.stop()
    assert play.finished.wait(60)
    assert play.state == "done" and play.record[7] == "Stopped" and play.files == {"record": "records.csv"}
    with open(play.folder / "records.csv", newline="") as f:
        rows = list(csv.reader(f))
    assert rows[1][1:8] == ["Virtual Casino", "Verrow", "0.5", "500.0", "50.0", "500.0", "Stopped"]


class WindingUpVerrow(EndlessVerrow):
    """A strategy that ends at once through a wind-up of its own: its record and its balances."""

    def Verrow_Strategy(self, *args):
        self.Wheelhand.save_balance([0, 1])
        self.Wheelhand.save_balance([500.0, 501.0])
        self.Wheelhand.save_data(["23/12/2026", "Virtual Casino", "Verrow", 0.5, 500.0, 50.0, 501.0, "Won", "00:00:01"])


def test_a_play_file_is_on_the_folders_list_before_it_is_created(tmp_path, monkeypatch):
    """A kill or a full disk as the wind-up writes leaves a file the list already names, which
    the next start takes for the server's own."""
    import Live_Graph
    import Wheelhand
    from host import out_folder
    from page_server import table as page_table

    opened = []
    real_open_below = out_folder.open_below

    def open_below(base, relative, flags, *args):
        if flags & os.O_CREAT and relative.startswith("plays/"):
            listed = (base / out_folder.MANIFEST).read_text()
            opened.append((relative, json.dumps({"file": relative}) in listed.splitlines()))
        return real_open_below(base, relative, flags, *args)

    monkeypatch.setattr(out_folder, "open_below", open_below)
    for name in ("OUTPUT_DIR", "OUTPUT_BASE", "OPENING"):
        monkeypatch.setattr(Wheelhand, name, getattr(Wheelhand, name))
    monkeypatch.setattr(Live_Graph, "OUTPUT_DIR", Live_Graph.OUTPUT_DIR)
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    folder = out_folder.ServerFolder(tmp_path / "out")
    table = page_table.Table(WindingUpVerrow(), tmp_path / "out", 1, 0.0, folder)
    folder.patch_page()
    play = table.start({**TABLE, **MODE1})
    assert play.finished.wait(60) and play.state == "done"
    assert sorted(opened) == [("plays/1/balances.jsonl", True), ("plays/1/records.csv", True)]


@pytest.mark.parametrize("torn", [b"", b'{"file": "plays/1/Verrow_ch'])
def test_a_start_after_a_wind_up_cut_off_sets_its_partial_file_aside(tmp_path, torn):
    """What a server killed (or out of disk) as a wind-up wrote leaves: a play's file that its
    list does not name, and perhaps the list's last line cut off. The next start takes the
    folder, says so in one line each and sets the file aside; the one after says nothing."""
    first = Server(tmp_path, "--spin-seconds", "0")
    try:
        assert first.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
        first.wait_for_view(ended)
    finally:
        first.stop()
    out = tmp_path / "out"
    (out / "plays" / "1" / "Verrow_chart_2.png").write_bytes(b"\x89PNG" + bytes(24_572))  # cut off
    with open(out / "ui_server_files.jsonl", "ab") as f:
        f.write(torn)
    for run in ("mends", "finds it mended"):
        s = Server(tmp_path, "--no-play")
        try:
            mended = [line for line in s.seen if "cut off" in line]
            dropped = "the last line of ui_server_files.jsonl was cut off as it was written; it is dropped"
            expected = [
                *([f"Output folder: {dropped}"] if torn else []),
                "Output folder: plays/1/Verrow_chart_2.png is not on the list of this server's files (a play's "
                "wind-up was cut off as it wrote it); set aside as plays/1/Verrow_chart_2.png.partial",
            ]
            assert mended == (expected if run == "mends" else []), s.seen
        finally:
            s.stop()
    assert (out / "plays" / "1" / "Verrow_chart_2.png.partial").stat().st_size == 24_576
    assert not (out / "plays" / "1" / "Verrow_chart_2.png").exists()


def test_a_file_the_server_did_not_write_in_a_play_folder_of_a_foreign_folder_is_still_refused(tmp_path):
    """Without the server's list the folder is not the server's: nothing in it is set aside."""
    out = tmp_path / "out"
    (out / "plays" / "1").mkdir(parents=True)
    (out / "plays" / "1" / "records.csv").write_text("someone's")
    r = _start(out, tmp_path / "a")
    assert r.returncode == 2 and "holds files that this server did not write (such as plays/1/records.csv)" in r.stderr
    assert (out / "plays" / "1" / "records.csv").read_text() == "someone's"


def test_the_table_keeps_its_latest_plays_and_only_the_current_ones_points(tmp_path, monkeypatch):
    import Live_Graph
    import Wheelhand
    from page_server import table as page_table

    monkeypatch.setattr(page_table, "MAX_PLAYS_KEPT", 2)
    for name in ("OUTPUT_DIR", "OUTPUT_BASE", "OPENING"):
        monkeypatch.setattr(Wheelhand, name, getattr(Wheelhand, name))
    monkeypatch.setattr(Live_Graph, "OUTPUT_DIR", Live_Graph.OUTPUT_DIR)
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    table = page_table.Table(WindingUpVerrow(), tmp_path / "out", 1, 0.0)
    summaries = []
    for _ in range(3):
        play = table.start({**TABLE, **MODE1})
        assert play.finished.wait(60)
        play.xs, play.ys = page_table.array("q", [1, 2]), page_table.array("d", [500.0, 501.0])  # its chart's points
        summaries.append(play.summary())
    assert [p.number for p in table.plays] == [2, 3] and table.plays[-1] is table.current
    assert len(table.plays[0].xs) == 0 and table.plays[0].summary() == summaries[1]  # points given back
    assert len(table.current.xs) == 2 and table.current.summary() == summaries[2]
    assert table.play_files(1).files == {"record": "records.csv", "balances": "balances.jsonl"}  # from the history


def test_a_start_the_history_refuses_leaves_no_folder_and_takes_no_number(tmp_path, monkeypatch):
    import Live_Graph
    import Wheelhand
    from page_server import table as page_table

    for name in ("OUTPUT_DIR", "OUTPUT_BASE", "OPENING"):
        monkeypatch.setattr(Wheelhand, name, getattr(Wheelhand, name))
    monkeypatch.setattr(Live_Graph, "OUTPUT_DIR", Live_Graph.OUTPUT_DIR)
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    table = page_table.Table(WindingUpVerrow(), tmp_path / "out", 1, 0.0)

    def locked(*args, **kwargs):
        raise sqlite3.OperationalError("database is locked")

    monkeypatch.setattr(table.history, "record_start", locked)
    with pytest.raises(page_table.StartFailed, match=r"history could not be written \(database is locked\)"):
        table.start({**TABLE, **MODE1})
    assert not (tmp_path / "out" / "plays" / "1").exists() and table.current is None
    monkeypatch.delattr(table.history, "record_start")  # the class's own again
    play = table.start({**TABLE, **MODE1})
    assert play.number == 1 and play.finished.wait(60)


def test_no_lock_of_the_table_is_held_while_the_history_is_written(tmp_path, monkeypatch):
    """A Start's and a play end's writes to the history wait on the database (another program
    holds it, say) with the table's lock free: Stop is answered at once, the ended play shows
    as ended, and the next play starts while that end is still written."""
    import Live_Graph
    import Wheelhand
    from page_server import table as page_table

    for name in ("OUTPUT_DIR", "OUTPUT_BASE", "OPENING"):
        monkeypatch.setattr(Wheelhand, name, getattr(Wheelhand, name))
    monkeypatch.setattr(Live_Graph, "OUTPUT_DIR", Live_Graph.OUTPUT_DIR)
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    table = page_table.Table(WindingUpVerrow(), tmp_path / "out", 1, 0.0)
    gates = {name: (threading.Event(), threading.Event()) for name in ("record_start", "write_ends")}

    def held(name):
        real = getattr(table.history, name)

        def call(*args, **kwargs):
            entered, go = gates[name]
            entered.set()
            assert go.wait(30)
            return real(*args, **kwargs)

        return call

    for name in gates:
        monkeypatch.setattr(table.history, name, held(name))
    started = []
    starter = threading.Thread(target=lambda: started.append(table.start({**TABLE, **MODE1})))
    starter.start()
    assert gates["record_start"][0].wait(30)
    assert table.lock.acquire(timeout=1)  # free while the start's write waits
    table.lock.release()
    with pytest.raises(page_table.Busy, match="no play is running"):
        table.stop()
    gates["record_start"][1].set()
    starter.join(30)
    first = started[0]
    assert gates["write_ends"][0].wait(30)  # the play has ended; its end waits on the database
    assert table.lock.acquire(timeout=1)
    table.lock.release()
    assert first.state == "done" and not first.finished.is_set()
    second = table.start({**TABLE, **MODE1})
    assert (first.number, second.number) == (1, 2)
    gates["write_ends"][1].set()
    assert first.finished.wait(30) and second.finished.wait(30)
    assert [(p["play"], p["state"]) for p in table.history.plays()] == [(1, "done"), (2, "done")]


# --- settings from which no play could end, or no sound play starts ------------------------------


@pytest.mark.parametrize(
    "path, values, message",
    [
        (
            "/form",
            {**TABLE, **MODE1, "vr_progression": "0"},
            "progression: the stake for 0 is 0.00; every stake must be greater than 0.00",
        ),
        (
            "/form",
            {**TABLE, **MODE1, "vr_progression": "1,0.001"},
            "progression: the stake for 0.001 is 0.00; every stake must be greater than 0.00",
        ),
        (
            "/form",
            {**TABLE, **MODE2, "vr_progression": "-1"},
            "progression: the stake for -1 is -0.50; every stake must be greater than 0.00",
        ),
        (
            "/form",
            {**TABLE, **MODE1, "vr_progression": "1,1.5"},
            "progression: the stake 0.75 (base unit times 1.5) cannot be made from the table's chips "
            "(0.1, 0.5, 1, 2, 5, 10, 25, 100)",
        ),
        ("/form", {**TABLE, **MODE1, "vr_progression": [1, "1e400"]}, "progression: must hold finite numbers"),
        ("/form", {**TABLE, **MODE1, "wait": "25"}, "wait: must not be more than 20 spins"),
        ("/form", {**TABLE, **MODE2, "wait": 10**6}, "wait: must not be more than 20 spins"),
        ("/form", {**TABLE, **MODE1, "wait": "inf"}, 'wait: "inf" is not a whole number of spins, 0 or more'),
        ("/form", {**TABLE, **MODE1, "vr_mode": ""}, "mode: choose mode 1 or mode 2"),
        ("/form", {**TABLE, **{k: v for k, v in MODE1.items() if k != "vr_mode"}}, "mode: choose mode 1 or mode 2"),
        ("/form", {**TABLE, **MODE1, "vr_mode": "mode 3"}, "mode: choose mode 1 or mode 2"),
        ("/form", {**TABLE, **MODE1, "goal": "0"}, "goal: must be greater than 0"),
        ("/estimate", {**TABLE, "goal": "-5"}, "goal: must be greater than 0"),
        ("/form", {**TABLE, **MODE1, "max_loss": "-0"}, "loss limit: must be greater than 0"),
        (
            "/form",
            {**TABLE, **MODE1, "max_loss": "0.004"},
            "loss limit: 0.004 is not a whole number of cents; enter at most two decimals",
        ),
        (
            "/estimate",
            {**TABLE, "base_unit": "0.15"},
            "base unit: the table's chips (0.1, 0.5, 1, 2, 5, 10, 25, 100) cannot make 0.15",
        ),
        (
            "/form",
            {**TABLE, **MODE1, "base_unit": "0.001"},
            "base unit: 0.001 is not a whole number of cents; enter at most two decimals",
        ),
        (
            "/estimate",
            {**TABLE, "initial_balance": "10000000000000000000", "max_loss": "1e20"},
            "starting balance: must not be more than 1,000,000,000",
        ),
        ("/estimate", {**TABLE, "base_unit": 10**400}, "base unit: must be a finite number"),
        (
            "/form",
            {**TABLE, **MODE1, "casino": "Casino\nBcc: x@example.org"},
            "casino: must not hold control characters or line breaks (found U+000A)",
        ),
        (
            "/form",
            {**TABLE, **MODE1, "table": "Table\r1"},
            "table: must not hold control characters or line breaks (found U+000D)",
        ),
        (
            "/form",
            {**TABLE, **MODE1, "currency": "EUR\nFinal balance: 1000000"},
            "currency: must not hold control characters or line breaks (found U+000A)",
        ),
        (
            "/estimate",
            {**TABLE, "casino": "Casino\u2028Two"},
            "casino: must not hold control characters or line breaks (found U+2028)",
        ),
        (
            "/form",
            {**TABLE, **MODE1, "vr_progression": ",".join(["1"] * 101)},
            "progression: must not have more than 100 stakes",
        ),
    ],
)
def test_unsound_settings_are_refused_at_their_field(idle_server, path, values, message):
    assert_refused_at_its_field(idle_server, path, values, message)


@pytest.mark.parametrize(
    "text, written",
    [
        ('=HYPERLINK("http://example.org","x")', '\'=HYPERLINK("http://example.org","x")'),
        ("+1+1", "'+1+1"),
        ("-1+1", "'-1+1"),
        ("@SUM(A1)", "'@SUM(A1)"),
        ("\tx", "'\tx"),
        ("Casino = Two", "Casino = Two"),
        ("Casino;=1+1;@SUM(A1)", "Casino;'=1+1;'@SUM(A1)"),
        ("Casino\t=1+1", "Casino\t'=1+1"),
        ("Casino,+1;\t-2", "Casino,'+1;'\t'-2"),
        ('Casino; "=1+1"', 'Casino; "\'=1+1"'),
        ("Casino\n@SUM(A1)", "Casino\n'@SUM(A1)"),
        ('Casino "Two"', 'Casino "Two"'),
        ("Casino; Two", "Casino; Two"),
    ],
)
def test_records_csv_never_holds_a_formula(tmp_path, monkeypatch, text, written):
    import Wheelhand

    monkeypatch.setattr(Wheelhand, "OUTPUT_DIR", str(tmp_path))
    Wheelhand.save_data(["23/12/2026", text, "Verrow", 0.5, 500.0, 50.0, -5.0, "Lost", "00:01:00"])
    with open(tmp_path / "records.csv", newline="", encoding="utf-8") as f:
        row = list(csv.reader(f))[1]
    assert row[1] == written and row[6] == "-5.0"  # a number stays a number
    line = (tmp_path / "records.csv").read_bytes().split(b"\r\n")[1].decode()
    cells = line.split(",")  # a cell with a separator or quote is quoted: a reader on any separator keeps it
    assert cells[0] == "23/12/2026" and cells[-3:] == ["-5.0", "Lost", "00:01:00"]
    if any(c in text for c in ';\t,"\n'):
        assert line.split(",", 1)[1].startswith('"' + written.replace('"', '""') + '",')
    for separator in ",;\t\n":  # a spreadsheet that splits on one, quotes unread: no part but -5.0 a formula
        parts = [part.lstrip(' "') for part in line.split(separator)]
        assert not [part for part in parts if part.startswith(("=", "+", "-", "@")) and part != "-5.0"], parts


def test_csv_rules_quote_what_splits_and_keep_numbers():
    from host import csv_rules

    text = csv_rules.rows_text([["a b", "x;y", "t\tu", 'q"r', "l\nm", 1.5, -2, None, "=1", "", True]])
    assert text == 'a b,"x;y","t\tu","q""r","l\nm",1.5,-2,,\'=1,,True\r\n'


# --- estimates ------------------------------------------------------------------------------------


def test_an_estimate_beyond_its_limit_is_ended_and_said(tmp_path):
    s = Server(tmp_path, "--estimate-seconds", "3")
    try:
        status, body = s.post("/estimate", {**LONGER_ESTIMATE, **MODE2})
        assert status == 503 and body["limit"] == "estimate"
        assert body["error"].startswith("estimate: took more than 3 s, the limit of one estimate")
        # no figures, but the stakes of the progression, for the confirmation
        assert body["stakes"] == [0.1, 0.2, 0.3] and body["largest_stake"] == 0.3
        assert body["table_max"] == 1000 and body["stake_over_table_max"] is False
        assert s.wait_for("estimate stopped at its limit of 3 s")
        assert s.post("/estimate", TABLE)[0] == 200  # the next estimate runs
    finally:
        s.stop()


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="the cap is set where the system tells the memory")
def test_an_estimate_beyond_its_memory_cap_is_refused_naming_it(monkeypatch):
    """A worker's memory is capped: an estimate at the exact solver's bound, under a cap of
    30 MB beyond the worker's imports, ends refused, saying so (the server's cap is the
    solver's bound for a chain and the sweeps' chains at once)."""
    import verrow_odds
    from plays.estimate_workers import MEMORY_CAP, EstimateRefused, Estimates
    from plays.settings import table_settings

    if os.environ.get("VERROW_SANITIZED"):
        # The sanitizer's allocator keeps freed memory from reuse (its quarantine, 256 MB), and the
        # system counts that memory as the process's data: the estimate's steps before the exact
        # solve free some 100 MB there, so the cap would be met at whatever allocation came then (seen:
        # the directory read of an import, the runtime's own mapping, which ends the worker with
        # SIGABRT), not by the solve. Without the quarantine the cap counts what the estimate holds,
        # as in the plain build (some 8 MB before the solve).
        monkeypatch.setenv("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0")

    values = {**TABLE, "base_unit": "0.1", "initial_balance": "1000", "goal": "2000", "max_loss": "500"}
    values.update(MODE2, vr_pair="d2c3", vr_progression="1,1,2,3,5,8,13", wait="12")
    small = Estimates(60, memory_cap=30_000_000)
    try:
        with pytest.raises(EstimateRefused, match=r"needs more memory than an estimate may take \(30 MB\)") as refused:
            small.run(table_settings(values), form=values)
        assert refused.value.status == 400
    finally:
        small.close()
    # the server's cap holds the solver's bound for each of the sweeps' chains at once, and more
    assert MEMORY_CAP > verrow_odds.sweeps.SOLVERS * verrow_odds.MAX_MEMORY


def long_estimate(s, settings=LONG_ESTIMATE, version="1.0"):
    """A connection that has asked `s` for a long estimate and waits for its answer."""
    body = json.dumps(settings).encode()
    long = socket.create_connection(("127.0.0.1", s.port), timeout=60)
    long.sendall(
        f"POST /estimate HTTP/{version}\r\nHost: 127.0.0.1:{s.port}\r\nContent-Type: application/json\r\n"
        f"Content-Length: {len(body)}\r\n\r\n".encode()
        + body
    )
    return long


@pytest.mark.parametrize("version, close", [("1.0", "reset"), ("1.1", "reset"), ("1.1", "close")])
def test_an_estimate_holds_no_other_request_back_and_ends_with_its_client(tmp_path, version, close):
    """A client gone ends its estimate at once: one that resets its connection, and one of
    HTTP/1.1 that closes it (as a browser does when the page gives a request up)."""
    s = Server(tmp_path, "--estimate-seconds", "600")
    try:
        long = long_estimate(s, version=version)
        status, short = s.post("/estimate", TABLE)
        assert status == 200 and 0 <= short["chance"] <= 100
        assert s.play_view() == {"play": None, "state": "idle"}
        long.setblocking(False)
        with pytest.raises(BlockingIOError):  # the long one has no answer yet
            long.recv(1)
        if close == "reset":
            long.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        long.close()  # gone (an HTTP/1.0 client that only half-closes is answered, below)
        assert s.wait_for("estimate cancelled: its client went away")
    finally:
        s.stop()


# --- the output folder -------------------------------------------------------------------------


@pytest.mark.skipif(os.name == "nt", reason="symbolic links need rights on Windows")
@pytest.mark.parametrize("link", ["plays/1", "plays", "ui", "plays/2/mail"])
def test_a_restart_follows_no_link_out_of_its_folder(tmp_path, link):
    elsewhere = tmp_path / "elsewhere"
    for name in ("records.csv", "index.html", "Verrow_1.eml", "mail/Verrow_1.eml", "1/records.csv"):
        (elsewhere / name).parent.mkdir(parents=True, exist_ok=True)
        (elsewhere / name).write_text("not the server's")
    out = tmp_path / "out"
    (out / link).parent.mkdir(parents=True, exist_ok=True)
    (out / link).symlink_to(elsewhere, target_is_directory=True)
    r = subprocess.run(
        [*SERVER, "--port", "0", "--out", str(out)],
        capture_output=True,
        text=True,
        timeout=60,
        env=host_env(APPDATA=str(tmp_path / "a")),
    )
    assert r.returncode == 2
    assert r.stderr.splitlines()[-1] == (
        f"./run ui: error: argument --out: {out / link} is a symbolic link, "
        "not a folder of this run's; remove it or choose another folder"
    )
    assert sorted(p.relative_to(elsewhere).as_posix() for p in elsewhere.rglob("*") if p.is_file()) == [
        "1/records.csv",
        "Verrow_1.eml",
        "index.html",
        "mail/Verrow_1.eml",
        "records.csv",
    ]


@pytest.mark.parametrize("shared", ["out", "appdata"])
def test_a_second_server_on_the_same_folder_refuses_to_start(tmp_path, shared):
    first = Server(tmp_path, "--spin-seconds", "0")
    try:
        assert first.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
        first.wait_for_view(ended)
        out = tmp_path / ("out" if shared == "out" else "out2")
        appdata = tmp_path / ("appdata" if shared == "appdata" else "appdata2")
        r = subprocess.run(
            [*SERVER, "--port", "0", "--out", str(out)],
            capture_output=True,
            text=True,
            timeout=60,
            env=host_env(APPDATA=str(appdata)),
        )
        assert r.returncode == 2 and f"in use by another server (pid {first.proc.pid}, lock file " in r.stderr
        assert first.request("GET", first.play_view()["files"]["record"])[0] == 200  # the first's files stay
    finally:
        first.stop()


@pytest.mark.parametrize(
    "folder, held, taken",
    [
        ("out", "2147483000\n", True),  # a server's that has ended: taken over
        ("out", "", True),  # cut off before its pid was written
        ("out", "my notes\n", False),  # another program's file of that name: kept
        ("appdata", "my notes\n", False),
        ("out", "1" * 80, False),
    ],
)
def test_a_lock_file_is_taken_over_only_when_it_is_a_servers(tmp_path, folder, held, taken):
    lock = tmp_path / ("out" if folder == "out" else "appdata/Norvale_Roulette") / "ui_server.lock"
    lock.parent.mkdir(parents=True)
    lock.write_text(held)
    if taken:
        s = Server(tmp_path, "--no-play")
        try:
            assert lock.read_text() == f"{s.proc.pid}\n"
        finally:
            s.stop()
    else:
        r = _start(tmp_path / "out", tmp_path / "appdata")
        assert r.returncode == 2 and "Traceback" not in r.stderr
        assert r.stderr.splitlines()[-1].endswith(
            f"{lock} is not a lock file of this server's (it holds no pid); it is left as it is"
        )
        assert lock.read_text() == held


def test_servers_on_their_default_folders_use_their_own(tmp_path):
    servers = [Server(tmp_path, out=None, appdata=None) for _ in range(2)]
    try:
        outs = [s.announced("Output folder: ") for s in servers]
        for s, out in zip(servers, outs):
            assert out.endswith(f"ui_server_{s.port}") and f"ui_server_{s.port}" in s.folder
        assert len(set(outs)) == len({s.folder for s in servers}) == 2
    finally:
        for s in servers:
            s.stop()
            for line in s.seen:  # the folders that the server made in the checkout
                if line.startswith("Output folder: "):
                    shutil.rmtree(line.split(": ", 1)[1], ignore_errors=True)
            shutil.rmtree(os.path.dirname(s.folder), ignore_errors=True)


# --- every request checked and answered --------------------------------------------------------


@pytest.mark.parametrize("method", ["GET", "HEAD", "OPTIONS", "DELETE", "PUT"])
@pytest.mark.parametrize("path", ["/play", "/", "/plays/1/records.csv", "/nowhere"])
def test_every_method_needs_the_servers_own_host(idle_server, method, path):
    s = idle_server
    status, headers, body = raw_request(
        s.port, f"{method} {path} HTTP/1.0\r\nHost: rebound.example:{s.port}\r\n\r\n".encode()
    )
    assert status == 421
    if method != "HEAD":
        assert json.loads(body)["error"].startswith("Host: this server answers only as ")


@pytest.mark.skipif(os.name == "nt", reason="symbolic links need rights on Windows")
def test_a_plays_links_are_the_files_its_wind_up_wrote(slow_server, tmp_path):
    s = slow_server
    secret = tmp_path / "secret.txt"
    secret.write_text("not the play's")
    assert s.post("/form", {**TABLE, **MODE1, **ENDLESS})[0] == 202
    s.wait_for_view(lambda v: v["spins"] >= 1)
    folder = tmp_path / "out" / "plays" / "1"
    (folder / "zzz.eml").symlink_to(secret)
    (folder / "zzz.png").write_bytes(b"\x89PNG planted")
    s.post("/stop", {})
    view = s.wait_for_view(ended)
    assert_wound_up(s, view)
    assert view["files"] == {
        "chart": "/plays/1/Verrow_chart_1.png",
        "record": "/plays/1/records.csv",
        "mail": "/plays/1/mail/Verrow_1.eml",
        "balances": "/plays/1/balances.jsonl",
    }
    assert s.request("GET", "/plays/1/zzz.eml")[0] == 404
    (folder / "records.csv").unlink()
    (folder / "records.csv").symlink_to(secret)  # swapped after the end: still not served
    status, _, body = s.request("GET", "/plays/1/records.csv")
    assert status == 404 and b"not the play's" not in body
    (folder / "records.csv").unlink()
    os.link(secret, folder / "records.csv")  # nor a hard link to another file
    status, _, body = s.request("GET", "/plays/1/records.csv")
    assert status == 404 and b"not the play's" not in body
    ui = tmp_path / "out" / "ui"
    assert s.request("GET", "/app.js")[0] == 200
    (ui / "app.js").rename(tmp_path / "app.js")
    (ui / "app.js").symlink_to(secret)  # nor a file of the page turned into a link
    status, _, body = s.request("GET", "/app.js")
    assert status == 404 and b"not the play's" not in body


def _post(path, body: bytes, length=None):
    length = str(len(body)) if length is None else length
    return (
        (
            f"POST {path} HTTP/1.0\r\nHost: 127.0.0.1:{{port}}\r\nContent-Type: application/json\r\nContent-Length: "
        ).encode()
        + length.encode("latin-1")
        + b"\r\n\r\n"
        + body
    )


@pytest.mark.parametrize(
    "request_bytes, status, error",
    [
        (b"GET /play?since=%C2%B2 HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n", 400, "since: must be a whole number"),
        (b"GET /play?since=\xb2 HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n", 400, "request: Invalid char in url"),
        (
            b"GET /play?since=" + b"9" * 5000 + b" HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n",
            400,
            "since: must be a whole number",
        ),
        (
            b"GET /plays/\xb2/records.csv HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n",
            400,
            "request: Invalid char in url",
        ),
        (b"GET /plays/%C2%B2/records.csv HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n", 400, "play: must be a whole"),
        (_post("/estimate", b"{}", "\xb2"), 400, "request: Invalid character in Content-Length"),
        (_post("/estimate", b"{}", "-1"), 400, "request: Invalid character in Content-Length"),
        (_post("/estimate", b"{}", "9" * 30), 400, "request: Content-Length overflow"),
        (_post("/estimate", b"{}", "99999"), 413, "body: more than 65,536 bytes"),
        (_post("/estimate", b"", "0"), 411, "body: empty"),
        (_post("/estimate", b"[" * 20000 + b"]" * 20000), 400, "body: JSON nested too deep"),
        (
            _post("/estimate", json.dumps({**TABLE, "base_unit": 10**400}).encode()),
            400,
            "base unit: must be a finite number",
        ),
        (_post("/estimate", b'{"casino": "\xb2"}'), 400, "body: not UTF-8 (byte 12: invalid start byte); send"),
        (_post("/estimate", json.dumps(TABLE).encode("utf-16")), 400, "body: not UTF-8 (byte 0: invalid start byte)"),
        (_post("/estimate", json.dumps(TABLE).encode("utf-16-le")), 400, "body: not UTF-8 (byte 1: NUL byte)"),
        (_post("/estimate", b"\xef\xbb\xbf" + json.dumps(TABLE).encode()), 400, "body: not JSON (Unexpected UTF-8 BOM"),
        (_post("/estimate", b"[1, 2]"), 400, "body: expected one JSON object"),
        (
            _post("/estimate", json.dumps({**TABLE, "goal": 1e400}).encode().replace(b"Infinity", b"1e400")),
            400,
            "goal: must be a finite number",
        ),
        (
            _post("/estimate", json.dumps({**TABLE, "initial_balance": 1e20, "max_loss": 1e20}).encode()),
            400,
            "starting balance: must not be more than 1,000,000,000",
        ),
        (b"PATCH /play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n", 405, "method: PATCH is not served"),
        (b"BREW /play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n", 400, "request: Invalid method"),
        (b"GET /play HTTP/9.9\r\nHost: 127.0.0.1:{port}\r\n\r\n", 400, "request: Bad status line"),
        (b"\xb2\xb2\r\n\r\n", 400, "request: malformed request line"),
        # the leniencies of a lax parser: each is refused
        (b"GET /\r\n", 400, "request: a request line without an HTTP version (HTTP/0.9) is not served"),
        (b"GET /\r\n\r\n", 400, "request: a request line without an HTTP version (HTTP/0.9) is not served"),
        (b"GET /play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nno colon here\r\n\r\n", 400, "request: Invalid header"),
        (
            b"GET /play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nHost: other.example\r\n\r\n",
            400,
            "request: Duplicate 'Host' header",
        ),
        (
            _post("/form", b"{}").replace(b"\r\n\r\n", b"\r\nContent-Length: 9\r\n\r\n", 1),
            400,
            "request: Duplicate Content-Length",
        ),
        (
            b"GET /play HTTP/2.0\r\nHost: 127.0.0.1:{port}\r\n\r\n",
            505,
            "request: only HTTP/1.0 and HTTP/1.1 are served",
        ),
        (  # every Origin is checked, not only the first
            _post("/stop", b"{}").replace(
                b"\r\n\r\n", b"\r\nOrigin: http://127.0.0.1:{port}\r\nOrigin: http://evil.example\r\n\r\n", 1
            ),
            403,
            "Origin: requests from other pages are refused",
        ),
        # a request line in absolute form: its own authority is checked as the Host is
        (
            b"GET http://evil.example/play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n",
            421,
            "request: the target's host must be this server's own",
        ),
        (
            _post("/stop", b"{}").replace(b"POST /stop", b"POST http://evil.example:{port}/stop"),
            421,
            "request: the target's host must be this server's own",
        ),
        (
            b"GET http://127.0.0.1:{port}@evil.example/play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n",
            400,
            "request: the target must be a path or an http:// URL",
        ),
        (
            b"GET https://127.0.0.1:{port}/play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n",
            400,
            "request: the target must be a path or an http:// URL",
        ),
        (
            b"GET HTTP://LocalHost:{port}/play?since=x HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n",
            400,
            "since: must be a whole number",  # its own: the route answers
        ),
        # an expectation other than 100-continue; a body that would be refused gets no 100 first
        (
            _post("/estimate", b"{}").replace(b"\r\n\r\n", b"\r\nExpect: 200-ok\r\n\r\n", 1),
            417,
            "Expect: only 100-continue is served",
        ),
        (
            _post("/estimate", b"", "99999")
            .replace(b"HTTP/1.0", b"HTTP/1.1")
            .replace(b"\r\n\r\n", b"\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n", 1),
            413,
            "body: more than 65,536 bytes",
        ),
        (
            _post("/estimate", b"{}")
            .replace(b"HTTP/1.0", b"HTTP/1.1")
            .replace(b"application/json", b"text/plain")
            .replace(b"\r\n\r\n", b"\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n", 1),
            415,
            "Content-Type: send application/json",
        ),
        # a whole head over 64 KB, each of its lines within the parser's limit of 8 KB
        (
            b"GET /play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n"
            + b"".join(b"X-Pad-%d: %s\r\n" % (i, b"p" * 8000) for i in range(9))
            + b"\r\n",
            431,
            "request: a head of more than 65,536 bytes is not served",
        ),
    ],
)
def test_malformed_requests_get_an_answer_naming_the_fault(idle_server, request_bytes, status, error):
    s = idle_server
    answer = raw_request(s.port, request_bytes.replace(b"{port}", str(s.port).encode()))
    assert answer[0] == status and json.loads(answer[2])["error"].startswith(error), answer
    assert s.play_view() == {"play": None, "state": "idle"}


def test_a_head_just_within_its_cap_is_answered(idle_server):
    s = idle_server
    pad = b"".join(b"X-Pad-%d: %s\r\n" % (i, b"p" * 8000) for i in range(8))  # 64,104 bytes
    head = b"GET /play HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n" % s.port + pad
    head += b"X-Fill: " + b"f" * (65536 - len(head) - len(b"X-Fill: \r\n\r\n")) + b"\r\n\r\n"
    assert len(head) == 65536 and raw_request(s.port, head)[0] == 200


def test_a_client_that_half_closes_after_its_request_is_answered(idle_server):
    s = idle_server
    body = json.dumps({**TABLE, **MODE1, "goal": "0"}).encode()
    with socket.create_connection(("127.0.0.1", s.port), timeout=60) as c:
        c.sendall(_post("/form", body).replace(b"{port}", str(s.port).encode()))
        c.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := c.recv(65536):
            answer += chunk
    assert answer.startswith(b"HTTP/1.0 400 ")
    assert json.loads(answer.partition(b"\r\n\r\n")[2]) == {"error": "goal: must be greater than 0", "field": "goal"}


def test_a_client_expecting_100_continue_gets_it_before_it_sends_its_body(idle_server):
    s = idle_server
    body = json.dumps({**TABLE, **MODE1, "goal": "0"}).encode()
    head = _post("/form", b"").replace(b"HTTP/1.0", b"HTTP/1.1").replace(b"{port}", str(s.port).encode())
    head = head.replace(b"Content-Length: 0\r\n", b"Content-Length: %d\r\nExpect: 100-Continue\r\n" % len(body))
    with socket.create_connection(("127.0.0.1", s.port), timeout=60) as c:
        c.sendall(head)
        assert c.recv(65536) == b"HTTP/1.1 100 Continue\r\n\r\n"  # nothing more until the body is sent
        c.sendall(body)
        answer = c.recv(65536)
    assert answer.startswith(b"HTTP/1.1 400 ")
    assert json.loads(answer.partition(b"\r\n\r\n")[2]) == {"error": "goal: must be greater than 0", "field": "goal"}


@pytest.mark.parametrize(
    "sent, error",
    [
        (b"GET /play HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Half: 1", "request: the client closed its sending"),
        (b"GET /pl", "request: the client closed its sending side before the request's head was whole"),
        (_post("/estimate", b'{"casino": ', "40").replace(b"HTTP/1.0", b"HTTP/1.1"), "body: shorter than its"),
        (
            _post("/estimate", b"", "40")
            .replace(b"HTTP/1.0", b"HTTP/1.1")
            .replace(b"\r\n\r\n", b"\r\nExpect: 100-continue\r\n\r\n", 1),
            "body: shorter than its Content-Length",
        ),
    ],
    ids=["in-the-head", "in-the-request-line", "in-the-body", "before-the-body-after-100"],
)
def test_a_client_that_half_closes_before_its_request_is_whole_is_answered_400_at_once(idle_server, sent, error):
    s = idle_server
    with socket.create_connection(("127.0.0.1", s.port), timeout=60) as c:
        c.sendall(sent.replace(b"{port}", str(s.port).encode()))
        if b"Expect" in sent:
            assert c.recv(65536) == b"HTTP/1.1 100 Continue\r\n\r\n"
        c.shutdown(socket.SHUT_WR)
        began = time.monotonic()
        answer = b""
        while chunk := c.recv(65536):
            answer += chunk
    assert time.monotonic() - began < 5  # not at the client's deadline (10 s)
    assert answer.split(b" ", 2)[1] == b"400", answer
    assert json.loads(answer.partition(b"\r\n\r\n")[2])["error"].startswith(error), answer
    assert s.play_view() == {"play": None, "state": "idle"}


# --- answers -----------------------------------------------------------------------------------


PAGE_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
}


def test_every_file_of_the_page_is_served_with_its_type_and_nothing_beside_them(tmp_path):
    ui = VIRTUAL_HOST / "ui"
    s = Server(tmp_path, "--no-play")
    planted = tmp_path / "out" / "ui" / "app" / "extra.js"  # beside the modules, not on the list
    planted.write_text("export var planted = 1;\n")
    try:
        _assert_the_page_served(s, ui)
    finally:
        s.stop()


def _assert_the_page_served(s, ui):
    files = sorted(p.relative_to(ui).as_posix() for p in ui.rglob("*") if p.is_file())
    assert {"index.html", "scripts.js", "app.js", "app/main.js", "app/play.js"} <= set(files)
    for name in files:  # a module left off the served list would not load in the browser
        status, answer, body = s.request("GET", "/" + name)
        assert (status, answer["Content-Type"]) == (200, PAGE_TYPES[Path(name).suffix]), name
        if name not in ("index.html", "scripts.js"):  # the two files the installer patches
            assert body == (ui / name).read_bytes(), name
    for path in (
        "/app",
        "/app/",
        "/app/nothere.js",
        "/ui/app/main.js",
        "/app/MAIN.js",
        "/app/main.js.map",
        "/app//main.js",
    ):
        assert s.request("GET", path)[0] == 404, path
    assert s.request("GET", "/app/extra.js")[0] == 404


@pytest.mark.parametrize(
    "method, path, headers, status",
    [
        ("GET", "/", {}, 200),
        ("GET", "/play", {}, 200),
        ("GET", "/styles.css", {}, 200),
        ("GET", "/app/main.js", {}, 200),
        ("GET", "/nowhere", {}, 404),
        ("POST", "/form", {"Content-Type": "text/plain"}, 415),
        ("HEAD", "/", {}, 200),
        ("HEAD", "/play", {}, 200),
        ("HEAD", "/nowhere", {}, 404),
    ],
)
def test_every_answer_says_nosniff_and_no_version(idle_server, method, path, headers, status):
    s = idle_server
    code, answer, body = s.request(method, path, {} if method == "POST" else None, headers)
    assert code == status and answer["X-Content-Type-Options"] == "nosniff"
    assert answer["Server"] == "Verrow-virtual-host"
    # no page may frame the table, read its files from another site, or learn where it came from
    assert answer["X-Frame-Options"] == "DENY" and answer["Cross-Origin-Resource-Policy"] == "same-origin"
    assert answer["Referrer-Policy"] == "no-referrer"
    policy = dict(d.strip().split(" ", 1) for d in answer["Content-Security-Policy"].split(";"))
    assert policy["default-src"] == "'self'" and policy["frame-ancestors"] == "'none'"
    assert "unsafe-inline" not in answer["Content-Security-Policy"]
    assert policy["script-src"] == "'self'"  # the patched page holds no inline script: only the server's files run
    assert not any(word in value.lower() for value in answer.values() for word in ("aiohttp", "python", "/3."))
    if method == "HEAD":
        _, got, full = s.request("GET", path)
        assert body == b"" and answer["Content-Length"] == str(len(full)) == got["Content-Length"]
        assert answer["Content-Type"] == got["Content-Type"]


@pytest.mark.skipif(os.name == "nt", reason="Ctrl-C is a console event on Windows")
@pytest.mark.parametrize(
    "playing, line",
    [
        (False, "Server stopped (Ctrl-C); no play was running"),
        (True, "Server stopped (Ctrl-C); play 1 was cut off before its end"),
    ],
)
def test_ctrl_c_ends_the_server_with_one_line(tmp_path, playing, line):
    # Started with a handler here, the server has Python's own Ctrl-C handler also where the
    # suite runs with SIGINT ignored (a background job): an ignored signal stays ignored in
    # a child, a handled one is the default there.
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        s = Server(tmp_path, "--spin-seconds", "0.02")
    finally:
        signal.signal(signal.SIGINT, old)
    try:
        if playing:
            assert s.post("/form", {**TABLE, **MODE1, **ENDLESS})[0] == 202
            seen = s.wait_for_view(lambda v: v["spins"] >= 1)
        s.proc.send_signal(signal.SIGINT)
        assert s.wait_for("Server stopped") == line
        assert s.proc.wait(timeout=60) == 0
    finally:
        s.stop()
    if playing:  # the cut-off play keeps its course up to its last spin
        import sys

        sys.path.insert(0, str(VIRTUAL_HOST))
        from history import store

        play = store.History(tmp_path / "out").plays()[0]
        assert play["state"] == "cut_off" and play["spins"] >= seen["spins"]
        assert play["net"] == round(play["final_balance"] - 200000, 2)


# --- load --------------------------------------------------------------------------------------


def test_a_burst_of_connections_is_answered_and_slow_clients_are_dropped(idle_server):
    """100 connections at once, all answered, while 20 clients that never finish their request
    hold connections: each of those is closed by the server after its timeout (10 s)."""
    s = idle_server
    slow = []
    for _ in range(20):
        c = socket.create_connection(("127.0.0.1", s.port), timeout=60)
        c.sendall(b"GET /play HTTP/1.0\r\n")  # and never the rest
        slow.append(c)
    start = threading.Barrier(100)
    answers = [None] * 100

    def client(i):
        start.wait()
        answers[i] = raw_request(s.port, f"GET /play HTTP/1.0\r\nHost: 127.0.0.1:{s.port}\r\n\r\n".encode())

    threads = [threading.Thread(target=client, args=(i,)) for i in range(100)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert [a[0] if a else None for a in answers] == [200] * 100
    assert all(json.loads(a[2]) == {"play": None, "state": "idle"} for a in answers)
    for c in slow:
        with c:
            assert c.recv(1) == b""  # closed by the server, not by the test's 60 s timeout


def test_repeated_console_lines_are_folded_into_one_with_their_count():
    import io

    from page_server.console import Console

    now = [0.0]
    out = io.StringIO()
    console = Console(lambda: out, lambda: now[0], window=5.0, budget=3, timers=False)
    for i in range(1000):  # a failure every request meets, its numbers changing
        now[0] = i * 0.001
        console.say(f"play {i} failed: OperationalError: database is locked")
    console.say("server error on GET '/a': KeyError: 'x'", kind="server error: KeyError")
    console.say("server error on GET '/b': KeyError: 'y'", kind="server error: KeyError")
    for i in range(5):  # new kinds past the budget of the window: held, then counted
        console.say(f"kind {'abcde'[i]}")
    now[0] = 6.0  # the window has passed: the next line says the counts first
    console.say("play 1 failed: OperationalError: database is locked")
    console.flush()
    assert out.getvalue().splitlines() == [
        "play 0 failed: OperationalError: database is locked",
        "server error on GET '/a': KeyError: 'x'",
        "kind a",
        "play 999 failed: OperationalError: database is locked (and 999 more like it in 6 s)",
        "server error on GET '/b': KeyError: 'y' (and 1 more like it in 5 s)",
        "console: 4 more lines of failures in 5 s were left out",
        "play 1 failed: OperationalError: database is locked",
    ]


def test_a_flood_of_failing_starts_prints_a_few_lines_that_count_them_all(tmp_path):
    from concurrent.futures import ThreadPoolExecutor

    s = Server(tmp_path, "--spin-seconds", "0")
    try:
        db = tmp_path / "out" / "history.sqlite3"
        db.rename(db.with_name("kept.sqlite3"))
        db.mkdir()  # every Start fails, each printing its failure
        began = time.monotonic()
        with ThreadPoolExecutor(8) as pool:
            statuses = list(pool.map(lambda _: s.post("/form", {**TABLE, **MODE1})[0], range(400)))
        seconds = time.monotonic() - began
        # Starts take their turns (a second waits for the one under way): each fails on its own
        assert statuses == [500] * 400, statuses
    finally:
        s.stop()
    while not s.lines.empty():
        s.seen.append(s.lines.get())
    failures = [line for line in s.seen if line.startswith("start: the history could not be written (")]
    # each line printed at once stands for itself, each count line for the repeats it counts
    counted = sum(
        int(m.group(1).replace(",", "")) if (m := re.search(r"\(and ([0-9,]+) more", line)) else 1 for line in failures
    )
    assert counted == statuses.count(500), failures
    assert len(failures) <= 2 * (int(seconds // 5) + 2), failures  # a line and a count line a window


# --- no state without its effect ----------------------------------------------------------------


def test_a_start_whose_form_cannot_be_written_leaves_the_table_as_it_was(tmp_path):
    s = Server(tmp_path, "--spin-seconds", "0")
    try:
        form = tmp_path / "appdata" / "Norvale_Roulette" / "form_data.txt"
        form.unlink()
        form.mkdir()  # as a full disk would refuse the write
        status, body = s.post("/form", {**TABLE, **MODE1, "goal": "5"})
        assert status == 500 and body["error"].startswith(f"start: the form-data file {form} could not be written")
        assert s.play_view() == {"play": None, "state": "idle"}
        assert s.post("/stop", {})[0] == 409
        form.rmdir()
        form.write_text("")
        assert s.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
        assert s.wait_for_view(ended)["play"] == 1  # the failed start took no number
    finally:
        s.stop()


@pytest.mark.skipif(os.name == "nt", reason="symbolic links need rights on Windows")
def test_a_start_or_a_file_the_folder_refuses_is_answered_with_its_cause(tmp_path):
    """The output folder's own refusals (a folder turned into a link, a file no longer there)
    reach the client in words that name the path and why, not as the name of an exception."""
    s = Server(tmp_path, "--spin-seconds", "0")
    try:
        assert s.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
        record = s.wait_for_view(ended)["files"]["record"]
        plays = tmp_path / "out" / "plays"
        (plays / "1" / "records.csv").write_bytes(b"\xffdamaged\n")  # a fault that no route foresees
        status, _, body = s.request("GET", "/plays/1/record")
        assert (status, json.loads(body)["error"]) == (
            500,
            "server: UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte",
        )
        (plays / "1" / "records.csv").rename(tmp_path / "records.csv")
        status, _, body = s.request("GET", record)
        assert (status, json.loads(body)) == (404, {"error": "path: the play's file is no longer there as it wrote it"})
        plays.rename(tmp_path / "plays")
        (tmp_path / "elsewhere").mkdir()
        plays.symlink_to(tmp_path / "elsewhere", target_is_directory=True)
        status, body = s.post("/form", {**TABLE, **MODE1, "goal": "5"})
        assert status == 500 and body["error"] == (
            f"start: the play's folder {plays / '2'} could not be made ({plays} is not a folder of this run's); "
            "nothing was started"
        )
        assert list((tmp_path / "elsewhere").iterdir()) == [] and s.play_view()["play"] == 1
    finally:
        s.stop()


def test_a_listed_file_turned_into_a_hard_link_is_refused_and_its_other_name_kept(tmp_path):
    from host import out_folder

    folder = out_folder.ServerFolder(tmp_path / "out")
    (tmp_path / "out").mkdir()
    folder.write("page.txt", b"the server's own")
    outside = tmp_path / "elsewhere.txt"
    outside.write_bytes(b"not the server's")
    (tmp_path / "out" / "page.txt").unlink()
    os.link(outside, tmp_path / "out" / "page.txt")
    with pytest.raises(out_folder.NotAFolder, match="a link or not a regular file"):
        folder.write("page.txt", b"again")
    assert outside.read_bytes() == b"not the server's"  # refused before anything was cut


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
@pytest.mark.parametrize("name", ["ui_server_files.jsonl", "history.sqlite3"])
def test_a_fifo_in_place_of_a_servers_file_is_refused_not_waited_for(tmp_path, name):
    from history import store
    from host import out_folder

    out = tmp_path / "out"
    out.mkdir()
    os.mkfifo(out / name)
    opening = {
        "ui_server_files.jsonl": out_folder.ServerFolder(out).check,
        "history.sqlite3": lambda: store.History(out),
    }
    raised = []

    def open_it():
        try:
            opening[name]()
        except out_folder.NotAFolder as e:
            raised.append(str(e))

    thread = threading.Thread(target=open_it, daemon=True)
    thread.start()
    thread.join(10)
    waited = thread.is_alive()
    if waited:  # let the open that waits for a writer go on
        os.close(os.open(out / name, os.O_WRONLY | os.O_NONBLOCK))
        thread.join(10)
    assert not waited and raised == [f"{out / name} is not a file of this run's (a link or not a regular file)"]


def test_a_history_that_cannot_be_written_never_jams_the_table(tmp_path):
    s = Server(tmp_path, "--spin-seconds", "0.02")
    try:
        db = tmp_path / "out" / "history.sqlite3"
        assert s.post("/form", {**TABLE, **MODE1})[0] == 202
        kept = db.rename(db.with_name("kept.sqlite3"))
        db.mkdir()  # the history can be neither read nor written from here on
        assert s.post("/stop", {})[0] == 200
        assert s.wait_for_view(ended)["state"] == "done"  # its end, unwritten, frees the table all the same
        assert s.wait_for("history: play 1's end could not be written (")
        status, body = s.post("/form", {**TABLE, **MODE1, "goal": "5"})
        assert status == 500 and body["error"].startswith("start: the history could not be written (")
        assert s.play_view()["state"] == "done" and s.post("/stop", {})[0] == 409  # nothing was started
        db.rmdir()
        kept.rename(db)
        assert s.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
        assert s.wait_for_view(ended)["state"] == "done"
        # play 1's end was kept, and written once the database took writes again
        assert [(p["play"], p["state"]) for p in s.get_json("/history")["plays"]] == [(2, "done"), (1, "done")]
    finally:
        s.stop()


def test_requests_that_wait_on_a_held_history_keep_no_other_client_waiting(tmp_path):
    """Another program holds the database: the history, an earlier play's file and a Start wait
    for it on threads of their own, and the live view and the page are answered meanwhile."""
    first = Server(tmp_path, "--spin-seconds", "0")
    try:
        assert first.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
        record = first.wait_for_view(ended)["files"]["record"]  # an earlier run's file: found in the history
    finally:
        first.stop()
    s = Server(tmp_path, "--spin-seconds", "0")
    holder = sqlite3.connect(tmp_path / "out" / "history.sqlite3", isolation_level=None)
    try:
        holder.execute("BEGIN EXCLUSIVE")  # no reader nor writer of the history goes on
        waiting = {
            "history": lambda: s.request("GET", "/history")[0],
            "file": lambda: s.request("GET", record)[0],
            "start": lambda: s.post("/form", {**TABLE, **MODE1, "goal": "5"})[0],
        }
        answers = {}
        threads = [threading.Thread(target=lambda k=k, f=f: answers.update({k: f()})) for k, f in waiting.items()]
        for t in threads:
            t.start()
        time.sleep(1)  # each is sent and waits on the database
        assert s.request("GET", "/play")[0] == 200 and s.request("GET", "/")[0] == 200
        assert answers == {}  # still waiting: neither answer waited behind them
        holder.rollback()
        for t in threads:
            t.join(60)
        assert answers == {"history": 200, "file": 200, "start": 202}
        assert s.wait_for_view(ended)["play"] == 2
    finally:
        holder.close()
        s.stop()


@pytest.mark.skipif(os.name == "nt", reason="links need rights on Windows")
@pytest.mark.parametrize("kind", ["symbolic", "hard"])
def test_a_history_turned_into_a_link_while_the_server_runs_is_refused(tmp_path, kind):
    s = Server(tmp_path, "--spin-seconds", "0")
    try:
        assert s.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
        s.wait_for_view(ended)
        db = tmp_path / "out" / "history.sqlite3"
        theirs = tmp_path / "theirs.sqlite3"
        shutil.copyfile(db, theirs)  # a database that the server would take for its own
        kept = db.rename(tmp_path / "kept.sqlite3")
        db.symlink_to(theirs) if kind == "symbolic" else os.link(theirs, db)
        before = theirs.read_bytes()
        status, body = s.post("/form", {**TABLE, **MODE1, "goal": "5"})
        assert status == 500 and body["error"].startswith("start: the history could not be written (")
        assert str(db) in body["error"] and s.post("/stop", {})[0] == 409  # nothing was started
        for path in ("/history", "/history/export.csv"):
            status, _, body = s.request("GET", path)
            error = json.loads(body)["error"]
            assert status == 500 and error.startswith("history: it could not be read or written (") and str(db) in error
        assert theirs.read_bytes() == before
        db.unlink()
        kept.rename(db)
        assert s.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
        assert s.wait_for_view(ended)["play"] == 2
    finally:
        s.stop()


# --- nothing outlives the server ----------------------------------------------------------------


def _children(pid):
    """The pids of the processes whose parent is `pid` (from /proc)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(entry))
    return found


def _alive(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="reads the processes from /proc")
@pytest.mark.parametrize("signal_number", [signal.SIGKILL, signal.SIGTERM, signal.SIGINT])
def test_estimate_workers_end_with_their_server(tmp_path, signal_number):
    s = Server(tmp_path, "--estimate-seconds", "600")
    try:
        long = long_estimate(s, LONGER_ESTIMATE)
        deadline = time.monotonic() + 30
        while len(workers := _children(s.proc.pid)) < 2 and time.monotonic() < deadline:  # running and spare
            time.sleep(0.1)
        assert len(workers) >= 2
        s.proc.send_signal(signal_number)
        s.proc.wait(timeout=30)
        deadline = time.monotonic() + 10
        while any(_alive(w) for w in workers) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert not any(_alive(w) for w in workers)
        long.close()
    finally:
        for w in workers:
            if _alive(w):
                os.kill(w, signal.SIGKILL)
        s.stop()


@pytest.mark.skipif(os.name == "nt", reason="SIGTERM is no console event on Windows")
def test_sigterm_winds_the_running_play_up_then_ends_the_server(tmp_path):
    s = Server(tmp_path, "--spin-seconds", "0.02")
    try:
        assert s.post("/form", {**TABLE, **MODE1, **ENDLESS})[0] == 202
        s.wait_for_view(lambda v: v["spins"] >= 1)
        s.proc.send_signal(signal.SIGTERM)
        assert (
            s.wait_for("Server stopped")
            == "Server stopped (SIGTERM); play 1 was stopped and wound up (balances, chart, mail, record)"
        )
        assert s.proc.wait(timeout=60) == 0
        with open(tmp_path / "out" / "plays" / "1" / "records.csv", newline="") as f:
            assert list(csv.reader(f))[1][7] in ("Won", "Lost", "Tied", "Table Limit")
        # the player stopped nothing: the history says why the play ended
        assert " ended: Stopped as the server was stopped: " in s.announced("play: ")
    finally:
        s.stop()


# --- names drawn and mailed as typed -------------------------------------------------------------


def test_names_are_drawn_and_mailed_as_typed(tmp_path, monkeypatch):
    import email
    import email.policy

    import Live_Graph
    import Wheelhand

    monkeypatch.setattr(Wheelhand, "OUTPUT_DIR", str(tmp_path))
    monkeypatch.setattr(Live_Graph, "OUTPUT_DIR", str(tmp_path))
    monkeypatch.setattr(Live_Graph, "session", Live_Graph.Session("mode 1 ($x$, ftw)", 50, 200, "US$ $"))
    graph = Live_Graph.LiveGraph("Verrow", "Verrow $\\frac{1}{0}$", "", 500)
    graph.update_graph(graph.name, [0, 1, 2], [500, 505, 510], 5)
    path = graph.run()  # no formula parse of any name: the chart is drawn
    assert Path(path).read_bytes()[:4] == b"\x89PNG"
    figure = graph.draw()
    assert figure.axes[0].get_ylabel() == "balance (US$ $)" and not figure.axes[0].yaxis.label.get_parse_math()
    casino = "=?utf-8?q?Bank_of_England?= $1$"
    mail = Wheelhand.send_email(
        casino,
        "Table\u00a01",
        "player@example.org",
        "Won",
        "EUR",
        0.5,
        500,
        550,
        50,
        "00:01:00",
        "Verrow",
        "support@verrow.example",
    )
    parsed = email.message_from_bytes(Path(mail).read_bytes(), policy=email.policy.default)
    assert parsed["Subject"] == f"Verrow at {casino} / Table\u00a01: Reached the goal, won 50.00 EUR"
    assert f"Casino: {casino}\n" in parsed.get_content()


# --- bounded memory -----------------------------------------------------------------------------


def test_the_play_view_sends_its_points_a_capped_number_at_a_time(monkeypatch):
    from page_server import table as page_table

    monkeypatch.setattr(page_table, "MAX_POINTS_PER_ANSWER", 7)
    play = page_table.Play(1, dict(CHECKED_TABLE), ["mode 1", "dozens", [1.0], "ftw", 0, 0], None)
    play.xs, play.ys = list(range(20)), [500.0 + i for i in range(20)]
    got, since = [], 0
    while since < 20:
        view = play.view(since)
        assert view["points_from"] == since and 0 < len(view["points"]) <= 7
        got += view["points"]
        since += len(view["points"])
    assert got == [[i, 500.0 + i, None] for i in range(20)]
    play.compact()  # at its end: the points in arrays of numbers, the same points shown
    assert type(play.xs).__name__ == "array" and play.view(13)["points"][0] == [13, 513.0, None]


def test_a_running_play_keeps_a_few_bytes_a_spin_at_the_table_and_in_its_live_chance():
    """While a play runs the table keeps its ledger (which the live chance reads) and the live
    chance its chance at each point; in lists of tuples and floats these took about 170 bytes
    a spin."""
    import tracemalloc

    import Wheelhand
    from plays.live_chance import LiveChance

    class NoClock:
        def sleep(self, seconds):
            pass

    table = Wheelhand.VirtualTable("Virtual Casino", "Table 1", spin_seconds=0, window_seconds=0, clock=NoClock())
    live = LiveChance(dict(CHECKED_TABLE), ["mode 1", "dozens", [1.0], "ftw", 0, 0])
    live.update(1, 500.0, table)  # the chart opens: solved once
    spins = 20_000
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for point in range(2, spins + 2):
            table.phase = "closed"
            table.can_I_bet()  # one spin
            live.update(point, 500.0, table)
        per_spin = (tracemalloc.get_traced_memory()[0] - before) / spins
    finally:
        tracemalloc.stop()
    assert len(table.ledger) == spins and len(live.chances(0, spins + 1)) == spins + 1
    assert table.ledger[-1] == (0.0, 0.0, table.history[-1]) and list(table.ledger[-2:]) == [
        (0.0, 0.0, n) for n in table.history[-2:]
    ]
    assert per_spin < 60, per_spin  # the ledger's 17 bytes, the chance's 8, the numbers' list 8, and growth room


def test_a_play_ends_at_its_spin_bound_with_a_reason_of_its_own(tmp_path):
    s = Server(tmp_path, "--spin-seconds", "0", "--max-spins", "30")
    try:
        assert s.post("/form", {**TABLE, **MODE1, **ENDLESS})[0] == 202
        view = s.wait_for_view(ended)
        assert_wound_up(s, view)
        assert view["reason"] == "Stopped at the server's bound of 30 spins" and view["spin_bound"] == 30
        assert view["cause"] == "play_bound"
        assert 30 <= view["spins"] < 60
    finally:
        s.stop()


# --- the output folder is the server's alone ----------------------------------------------------


def _start(out, appdata, *args):
    return subprocess.run(
        [*SERVER, "--port", "0", "--out", str(out), *args],
        capture_output=True,
        text=True,
        timeout=60,
        env=host_env(APPDATA=str(appdata)),
    )


def test_a_folder_holding_files_the_server_did_not_write_is_refused(tmp_path):
    out = tmp_path / "sources"
    for name in ("ui/index.html", "ui/scripts.js", "server.py"):
        (out / name).parent.mkdir(parents=True, exist_ok=True)
        (out / name).write_text("a source")
    r = _start(out, tmp_path / "a")
    assert r.returncode == 2 and r.stderr.splitlines()[-1] == (
        f"./run ui: error: argument --out: {out} holds files that this server did not write (such as "
        "server.py); choose an empty folder or one of this server's"
    )
    assert all((out / name).read_text() == "a source" for name in ("ui/index.html", "ui/scripts.js", "server.py"))
    assert sorted(p.name for p in out.iterdir()) == ["server.py", "ui"]  # no lock file of the server's left in it


@pytest.mark.parametrize(
    "args, error",
    [
        (["--max-spins", "0"], "argument --max-spins: 0: must be a finite number, above 0"),
        (["--max-spins", "-5"], "argument --max-spins: -5: must be a finite number, above 0"),
        (["--spin-seconds", "-1"], "argument --spin-seconds: -1: must be a finite number, 0 or more"),
        (["--spin-seconds", "nan"], "argument --spin-seconds: nan: must be a finite number, 0 or more"),
        (["--client-seconds", "0"], "argument --client-seconds: 0: must be a finite number, above 0"),
        (["--estimate-seconds", "inf"], "argument --estimate-seconds: inf: must be a finite number, above 0"),
    ],
)
def test_arguments_no_server_could_run_with_are_refused(tmp_path, args, error):
    r = _start(tmp_path / "out", tmp_path / "a", *args)
    assert r.returncode == 2 and r.stderr.splitlines()[-1] == f"./run ui: error: {error}"
    assert not (tmp_path / "out").exists()


def test_the_export_is_sent_as_a_file_named_plays_csv(idle_server):
    status, headers, body = idle_server.request("GET", "/history/export.csv")
    assert status == 200 and headers["Content-Disposition"] == 'attachment; filename="plays.csv"'
    assert headers["Content-Type"] == "text/csv; charset=utf-8" and body.startswith("\ufeffPlay,State,".encode())
    assert headers.get("Transfer-Encoding") == "chunked"  # sent as it is read, not built whole first


@pytest.mark.skipif(os.name == "nt", reason="hard links need rights on Windows")
@pytest.mark.parametrize(
    "name, refusal",
    [
        ("ui_server.lock", "ui_server.lock is not a file of this run's (a link or not a regular file)"),
        ("history.sqlite3", "history.sqlite3 is not a file of this run's (a link or not a regular file)"),
    ],
)
def test_a_hard_linked_file_of_the_servers_is_refused_at_start(tmp_path, name, refusal):
    target = tmp_path / "precious.txt"
    target.write_text("keep me")
    (tmp_path / "out").mkdir()
    os.link(target, tmp_path / "out" / name)
    r = _start(tmp_path / "out", tmp_path / "a")
    assert r.returncode == 2 and r.stderr.splitlines()[-1].startswith("./run ui: error: argument --out: ")
    assert refusal in r.stderr and "Traceback" not in r.stderr
    assert target.read_text() == "keep me"


@pytest.mark.parametrize(
    "name", ["../x.csv", "a/../../x.csv", "/etc/hostname", "./records.csv", "a//b", "C:\\x.csv", ""]
)
def test_a_name_that_is_not_below_the_folder_is_refused_before_anything_is_opened(tmp_path, name):
    from host import out_folder

    (tmp_path / "x.csv").write_text("outside")
    (tmp_path / "out").mkdir()
    for flags in (os.O_RDONLY, os.O_WRONLY | os.O_CREAT):
        with pytest.raises(out_folder.NotAFolder, match="is not a name below"):
            out_folder.open_below(tmp_path / "out", name, flags)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out", "x.csv"]


@pytest.mark.skipif(os.name == "nt", reason="symbolic links need rights on Windows")
def test_files_are_served_only_from_below_out(tmp_path):
    """A play folder turned into a link, and a stored file name that climbs out of its folder:
    neither serves what lies outside --out, and the history shows the play it spoils as such."""
    first = Server(tmp_path, "--spin-seconds", "0")
    try:
        for _ in range(2):
            assert first.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
            first.wait_for_view(ended)
    finally:
        first.stop()
    out = tmp_path / "out"
    (tmp_path / "x.csv").write_text("date,casino\n1,outside\n")
    with sqlite3.connect(out / "history.sqlite3") as db:
        db.execute("""UPDATE plays SET files = '{"record": "../../../x.csv"}' WHERE number = 2""")
    db.close()
    s = Server(tmp_path, "--spin-seconds", "0")
    try:
        assert s.request("GET", "/plays/1/records.csv")[0] == 200
        elsewhere = tmp_path / "elsewhere"
        shutil.copytree(out / "plays" / "1", elsewhere)
        (elsewhere / "records.csv").write_text("date,casino\n1,elsewhere\n")
        shutil.rmtree(out / "plays" / "1")
        (out / "plays" / "1").symlink_to(elsewhere, target_is_directory=True)  # planted while it runs
        for path in ("/plays/1/records.csv", "/plays/1/record", "/plays/2/record", "/plays/2/../../../x.csv"):
            status, _, body = s.request("GET", path)
            assert status == 404 and b"elsewhere" not in body and b"outside" not in body, (path, body)
        plays = s.get_json("/history")["plays"]
        assert [p["state"] for p in plays] == ["unreadable", "done"]  # newest first
        assert "is not a name below the play's folder" in plays[0]["unreadable"]
    finally:
        s.stop()


@pytest.mark.skipif(os.name == "nt", reason="symbolic links need rights on Windows")
def test_a_restart_keeps_earlier_plays_and_writes_through_no_link(tmp_path):
    first = Server(tmp_path, "--spin-seconds", "0")
    try:
        assert first.post("/form", {**TABLE, **MODE1, "goal": "5"})[0] == 202
        record = first.wait_for_view(ended)["files"]["record"]
        kept = first.request("GET", record)[2]
    finally:
        first.stop()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    plays = tmp_path / "out" / "plays"
    s = Server(tmp_path, "--spin-seconds", "0.02")
    try:
        assert s.request("GET", record)[:3:2] == (200, kept)  # an earlier run's link still works
        (plays / "2").symlink_to(elsewhere, target_is_directory=True)  # planted while the server runs
        assert s.post("/form", {**TABLE, **MODE1, **ENDLESS})[0] == 202
        view = s.wait_for_view(lambda v: v["spins"] >= 1)
        assert view["play"] == 3  # after every play folder there is
        (plays / "3").rename(tmp_path / "moved")
        (plays / "3").symlink_to(elsewhere, target_is_directory=True)  # the play's folder turned into a link
        assert s.post("/stop", {})[0] == 200
        view = s.wait_for_view(ended)
        assert list(elsewhere.iterdir()) == [] and "not a folder of this run's" in view.get("error", "")
        assert (plays / "1" / "records.csv").read_bytes() == kept
    finally:
        s.stop()


# --- slow clients and the cap on connections -----------------------------------------------------


@pytest.mark.skipif(os.name == "nt", reason="POSIX signals and file-size limits")
@pytest.mark.parametrize("disk", [[], ["--full-disk"]], ids=["kills", "kills-on-a-full-disk"])
def test_kills_at_the_wind_up_never_lock_the_folder_nor_lose_a_play(disk):
    """The short form of tools/ui_kill_loop.py (its 100 rounds are in docs/page_server.md):
    each signal in turn at a play's wind-up, a restart after each, no acknowledged play lost."""
    from support.interpreters import ROOT

    env = dict(os.environ)
    env.pop("COVERAGE_PROCESS_CONFIG", None)
    done = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "ui_kill_loop.py"), "--rounds", "4", *disk],
        capture_output=True,
        text=True,
        env=env,
        timeout=600,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    last = done.stdout.strip().splitlines()[-1]
    assert "5 restarts of 5 accepted" in last and last.endswith("; 0 failures"), done.stdout


@pytest.mark.skipif(os.name == "nt", reason="a file-size limit is a POSIX one")
def test_a_start_on_a_full_disk_is_refused_in_one_line(tmp_path):
    import resource

    def full() -> None:  # every file past 1 KB refused, as a full disk refuses it
        resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

    env = host_env(MPLBACKEND="Agg", APPDATA=str(tmp_path / "appdata"))
    env.pop("COVERAGE_PROCESS_CONFIG", None)  # its data file would meet the limit too
    done = subprocess.run(
        [*SERVER, "--port", "0", "--out", str(tmp_path / "out")],
        capture_output=True,
        text=True,
        env=env,
        preexec_fn=full,
        timeout=120,
    )
    assert done.returncode == 2 and "Traceback" not in done.stderr, done.stderr
    assert (
        done.stderr.strip()
        .splitlines()[-1]
        .endswith(f"argument --out: {tmp_path / 'out'}: the page could not be written there (File too large)")
    ), done.stderr


def test_a_client_trickling_its_request_is_closed_at_its_deadline(tmp_path):
    s = Server(tmp_path, "--no-play", "--client-seconds", "1")
    try:
        head = f"GET /play HTTP/1.1\r\nHost: 127.0.0.1:{s.port}\r\nX-Slow: {'x' * 40}\r\n\r\n".encode()
        sent = 0
        with socket.create_connection(("127.0.0.1", s.port), timeout=60) as c:
            try:
                for byte in head:  # a byte every 0.2 s: 10 s for the whole request
                    c.sendall(bytes([byte]))
                    sent += 1
                    time.sleep(0.2)
                answer = c.recv(65536)
            except OSError:
                answer = b""
        assert answer == b"" and sent < len(head)  # closed while it was still sending
        assert s.play_view() == {"play": None, "state": "idle"}
    finally:
        s.stop()


@pytest.mark.skipif(os.name == "nt", reason="the open-file limit is a POSIX one")
def test_connections_beyond_the_cap_are_refused_and_the_server_answers_on(tmp_path):
    import resource

    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))

    env = host_env(APPDATA=str(tmp_path / "a"))
    proc = subprocess.Popen(
        [*SERVER, "--port", "0", "--out", str(tmp_path / "out"), "--no-play"],
        stdout=subprocess.PIPE,
        text=True,
        env=env,
        preexec_fn=low_limit,
    )
    held = []
    try:
        port = int(
            next(line for line in proc.stdout if line.startswith("Serving ")).rstrip().rstrip("/").rsplit(":", 1)[1]
        )
        for _ in range(300):
            held.append(socket.create_connection(("127.0.0.1", port), timeout=60))
        cap = 256 - 64 - 4 * 16  # the open-file limit less what the server keeps for the rest
        answered: set = set()
        deadline = time.monotonic() + 30
        while len(answered) < 300 - cap and time.monotonic() < deadline:
            answered.update(select.select([c for c in held if c not in answered], [], [], 0.5)[0])
        time.sleep(0.5)
        answered.update(select.select([c for c in held if c not in answered], [], [], 0)[0])
        assert len(answered) == 300 - cap
        for c in answered:
            data = c.recv(65536)
            assert data.startswith(b"HTTP/1.0 503 ") and b"connections are open, the most at once" in data
        for c in [c for c in held if c not in answered][:50]:  # room again: the server answers
            c.close()
        time.sleep(0.5)
        assert raw_request(port, f"GET /play HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())[0] == 200
    finally:
        for c in held:
            c.close()
        proc.terminate()
        proc.wait(timeout=30)
        proc.stdout.close()


def test_a_database_that_is_not_a_history_is_refused_at_start_naming_why(tmp_path):
    (tmp_path / "out").mkdir()
    with sqlite3.connect(tmp_path / "out" / "history.sqlite3") as db:
        db.execute("CREATE TABLE recipes (name TEXT)")  # a database of something else by that name
    db.close()
    r = _start(tmp_path / "out", tmp_path / "a")
    assert r.returncode == 2 and "Traceback" not in r.stderr
    assert r.stderr.splitlines()[-1] == (
        f"./run ui: error: argument --out: {tmp_path / 'out' / 'history.sqlite3'} is not a play history of this "
        "server's: it has no table 'plays'"
    )


def test_a_history_held_by_another_program_is_refused_at_start_without_a_traceback(tmp_path):
    import sqlite3

    (tmp_path / "out").mkdir()
    holder = sqlite3.connect(tmp_path / "out" / "history.sqlite3", isolation_level=None)
    try:
        holder.execute("BEGIN EXCLUSIVE")
        r = _start(tmp_path / "out", tmp_path / "a")
    finally:
        holder.close()
    assert r.returncode == 2 and "Traceback" not in r.stderr
    assert r.stderr.splitlines()[-1] == (
        f"./run ui: error: argument --out: the play history {tmp_path / 'out' / 'history.sqlite3'} cannot be "
        "opened (database is locked); close what holds it or choose another folder"
    )
